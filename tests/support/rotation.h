#pragma once

#include <cmath>

#include "math/quat.h"

namespace halvorn {
namespace testing {

// Unit quaternion of a rotation by `angle` radians about `axis` (normalised here).
inline Quat QuatAbout(const Vec3& axis, float angle) {
  const Vec3 n = Normalized(axis);
  const float s = std::sin(0.5f * angle);
  return Quat(n.x * s, n.y * s, n.z * s, std::cos(0.5f * angle));
}

// Rotation matrix by `angle` radians about `axis` (normalised here).
inline Mat3 RotationAbout(const Vec3& axis, float angle) {
  return RotationFromQuat(QuatAbout(axis, angle));
}

}  // namespace testing
}  // namespace halvorn
