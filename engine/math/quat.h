#pragma once

#include "math/mat3.h"

namespace halvorn {

// Unit quaternion with the scalar part last; the identity is (0, 0, 0, 1).
struct Quat {
  float x, y, z, w;

  Quat() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
  Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  static Quat Identity() { return Quat(); }

  // No guard: a quaternion is never zero by construction.
  void Normalize() {
    const float inv = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
  }

  // Quaternion of a rotation matrix, w >= 0, normalised.
  void SetFromMat3(const Mat3& m);
};

static_assert(sizeof(Quat) == 16, "Quat is four floats");
static_assert(offsetof(Quat, w) == 12, "Quat keeps its scalar last");

// Hamilton product a⊗b.
inline Quat operator*(const Quat& a, const Quat& b) {
  return Quat(
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

// Time derivative of orientation q under the world-space angular velocity omega:
// ½·(omega, 0)⊗q.
inline Quat Rate(const Quat& q, const Vec3& omega) {
  const Quat r = Quat(omega.x, omega.y, omega.z, 0.0f) * q;
  return Quat(0.5f * r.x, 0.5f * r.y, 0.5f * r.z, 0.5f * r.w);
}

inline void Mat3::SetFromQuat(const Quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  col[0] = Vec3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y));
  col[1] = Vec3(2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x));
  col[2] = Vec3(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y));
}

inline Mat3 RotationFromQuat(const Quat& q) {
  Mat3 m;
  m.SetFromQuat(q);
  return m;
}

inline void Quat::SetFromMat3(const Mat3& m) {
  const float m00 = m.At(0, 0), m11 = m.At(1, 1), m22 = m.At(2, 2);
  const float e = (m00 + m11 + m22 + 1.0f) * 0.25f;
  // Candidates for w², x², y², z²; the largest is the best conditioned to divide by.
  const float cand[4] = {e, e - (m11 + m22) * 0.5f, e - (m22 + m00) * 0.5f, e - (m11 + m00) * 0.5f};
  int best = 0;
  for (int i = 1; i < 4; ++i) {
    if (cand[i] >= cand[best]) best = i;  // a tie goes to the later candidate
  }
  const float k = std::sqrt(cand[best]);
  const float s = 0.25f / k;
  switch (best) {
    case 0:
      *this = Quat(s * (m.At(2, 1) - m.At(1, 2)), s * (m.At(0, 2) - m.At(2, 0)),
                   s * (m.At(1, 0) - m.At(0, 1)), k);
      break;
    case 1:
      *this = Quat(k, s * (m.At(1, 0) + m.At(0, 1)), s * (m.At(0, 2) + m.At(2, 0)),
                   s * (m.At(2, 1) - m.At(1, 2)));
      break;
    case 2:
      *this = Quat(s * (m.At(1, 0) + m.At(0, 1)), k, s * (m.At(2, 1) + m.At(1, 2)),
                   s * (m.At(0, 2) - m.At(2, 0)));
      break;
    default:
      *this = Quat(s * (m.At(0, 2) + m.At(2, 0)), s * (m.At(2, 1) + m.At(1, 2)), k,
                   s * (m.At(1, 0) - m.At(0, 1)));
      break;
  }
  if (w < 0.0f) *this = Quat(-x, -y, -z, -w);
  Normalize();
}

}  // namespace halvorn
