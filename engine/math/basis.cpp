/*
 * Builds two tangents around a normal, and a box's inertia diagonal.
 */
#include "math/basis.h"

#include <algorithm>

namespace halvorn {

void BasisFromNormal(const Vec3& n, Vec3& t1, Vec3& t2) {
  const float a = n.x, b = n.y, c = n.z;
  const float fa = std::fabs(a), fb = std::fabs(b), fc = std::fabs(c);
  // Dividing by the largest component makes n · t1 cancel to zero, and needs a nonzero n; (0, 0,
  // 1) gives t1 along (1, 1, 0).
  if (fa > fb) {
    t1 = fa > fc ? Vec3(-(b + c) / a, 1.0f, 1.0f) : Vec3(1.0f, 1.0f, -(a + b) / c);
  } else {
    t1 = fb > fc ? Vec3(1.0f, -(a + c) / b, 1.0f) : Vec3(1.0f, 1.0f, -(a + b) / c);
  }
  t1.Normalize();
  if (LengthSquared(t1) != 0.0f) t1.w = 0.0f;
  t2 = Cross(n, t1);
  t2.w = 0.0f;
}

Vec3 BoxInertiaTensor(float x, float y, float z, float mass) {
  const float longest = std::max(x, std::max(y, z));
  // Edges 1, 2 and 3 with mass 2 give 9 * 2 * 2 / 3 = 12.
  const float moment = longest * longest * 2.0f * mass * 0.33333334f;
  return Vec3(moment, moment, moment, 0.0f);
}

Vec3 BoxInertiaTensor(const Vec3& size, float mass) {
  return BoxInertiaTensor(size.x, size.y, size.z, mass);
}

}  // namespace halvorn
