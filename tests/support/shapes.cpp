/*
 * Makes primitives and poses, fixed or random, and checks what a pair test answers for them.
 * ExpectPairCase runs a case once, compares the record with the expected values and then passes it
 * to HoldsContactConvention. PushSeparates runs the test a second time with A moved by the first
 * answer.
 */
#include "support/shapes.h"

#include <cmath>

#include "collision/contact_manifold.h"
#include "math/quat.h"
#include "support/rotation.h"

namespace halvorn {
namespace testing {

TConvex BoxShape(float hx, float hy, float hz) {
  TConvex g;
  g.MakeBox(2.0f * hx, 2.0f * hy, 2.0f * hz);
  return g;
}

TConvex SphereShape(float radius) {
  TConvex g;
  g.MakeSphere(2.0f * radius);
  return g;
}

TConvex CapsuleShape(float radius, float halfHeight) {
  TConvex g;
  g.MakeCylinder(2.0f * radius, 2.0f * halfHeight);
  return g;
}

Transform Pose(const Vec3& position, const Vec3& axis, float angle) {
  Transform t(RotationAbout(axis, angle), position);
  // The caller's w is overwritten, so a position given by three components still yields a point.
  t.pos.w = 1.0f;
  return t;
}

Transform AxisPose(const Vec3& position, const Vec3& direction) {
  const Vec3 y(0.0f, 1.0f, 0.0f);
  const Vec3 d = Normalized(direction);
  const Vec3 axis = Cross(y, d);
  // For unit vectors the cross product's length is the sine and the dot product the cosine, so
  // atan2 covers 0 to pi: direction (1, 0, 0) gives axis (0, 0, -1) and a quarter turn.
  const float angle = std::atan2(Length(axis), Dot(y, d));
  // Parallel vectors leave no axis to normalise. The same direction needs no rotation; the
  // opposite one takes a half turn about x, which carries y to -y.
  if (LengthSquared(axis) < kZeroLengthSquared) {
    return Dot(y, d) > 0.0f ? Pose(position) : Pose(position, Vec3(1.0f, 0.0f, 0.0f), 3.14159265f);
  }
  return Pose(position, axis, angle);
}

Transform RandomPose(std::mt19937& rng, float extent) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> place(-extent, extent);
  // Four Gaussian values, normalised, spread evenly over the unit quaternions, so no orientation
  // is favoured.
  Quat q(gauss(rng), gauss(rng), gauss(rng), gauss(rng));
  q.Normalize();
  Transform t(RotationFromQuat(q), Vec3(place(rng), place(rng), place(rng), 1.0f));
  return t;
}

TConvex RandomShape(std::mt19937& rng, GeometryType type) {
  std::uniform_real_distribution<float> size(0.2f, 1.2f);
  switch (type) {
    case Box:
      return BoxShape(size(rng), size(rng), size(rng));
    case Sphere:
      return SphereShape(size(rng));
    case Cylinder:
      return CapsuleShape(size(rng), size(rng));
    default:
      return TConvex();
  }
}

::testing::AssertionResult HoldsContactConvention(const CollisionResult& r, float tolerance,
                                                  float lowestDepth) {
  // This has to come first: a NaN makes the later greater-than and less-than comparisons false and
  // would slip through them as a pass.
  if (!IsFinite(r.pointA) || !IsFinite(r.pointB) || !IsFinite(r.normal) ||
      !std::isfinite(r.depth)) {
    return ::testing::AssertionFailure() << "a reported field is not finite";
  }
  const float length = std::sqrt(LengthSquared(r.normal));
  if (std::fabs(length - 1.0f) > tolerance) {
    return ::testing::AssertionFailure() << "normal length " << length;
  }
  if (r.depth < lowestDepth - tolerance)
    return ::testing::AssertionFailure() << "depth " << r.depth;
  const Vec3 gap = r.pointB - (r.pointA + r.depth * r.normal);
  if (std::fabs(gap.x) > tolerance || std::fabs(gap.y) > tolerance ||
      std::fabs(gap.z) > tolerance) {
    return ::testing::AssertionFailure() << "pointB - (pointA + depth * normal) = (" << gap.x
                                         << ", " << gap.y << ", " << gap.z << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const Vec3& actual, const Vec3& expected, float tolerance) {
  // Written as a positive test so that a NaN component compares false and ends in the failure
  // below.
  if (std::fabs(actual.x - expected.x) <= tolerance &&
      std::fabs(actual.y - expected.y) <= tolerance &&
      std::fabs(actual.z - expected.z) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") vs expected ("
         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

void ExpectPairCase(const PairCase& c, float tolerance) {
  SCOPED_TRACE(c.name);
  CollisionResult r;
  r.valid = -1;
  c.test(r, c.a, c.ta, c.b, c.tb);
  // A value other than 0 or 1 stops the case here, so a test that never writes valid fails.
  ASSERT_EQ(r.valid, c.valid ? 1 : 0);
  if (!c.valid) return;
  EXPECT_TRUE(Near(r.normal, c.normal, tolerance)) << "normal";
  EXPECT_NEAR(r.depth, c.depth, tolerance) << "depth";
  EXPECT_TRUE(Near(r.pointA, c.pointA, tolerance)) << "pointA";
  EXPECT_TRUE(Near(r.pointB, c.pointB, tolerance)) << "pointB";
  EXPECT_TRUE(HoldsContactConvention(r, tolerance, -kContactMargin));
}

::testing::AssertionResult PushSeparates(const PairCase& c, float tolerance) {
  CollisionResult r;
  c.test(r, c.a, c.ta, c.b, c.tb);
  if (r.valid != 1) return ::testing::AssertionFailure() << "no contact to push apart";
  Transform pushed = c.ta;
  // The normal points from B towards A, so a depth of 0.3 moves A 0.3 away from B; a negative
  // depth moves it closer.
  pushed.pos += r.depth * r.normal;
  CollisionResult after;
  c.test(after, c.a, pushed, c.b, c.tb);
  if (after.valid == 1 && after.depth > tolerance) {
    return ::testing::AssertionFailure() << "still " << after.depth << " deep after the push";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing
}  // namespace halvorn
