/*
 * Checks the sphere against sphere, box and capsule pair tests with contacts worked out by hand.
 * The tables name the pair test to call, both shapes with their poses and the expected contact,
 * and a shared helper runs the rows. The normal points from B to A, and pointB = pointA + depth *
 * normal, so swapping the shapes turns the normal round. Separate tests cover centres on a box
 * edge or corner and on a capsule's axis, where the offset between the nearest points gives no
 * usable direction.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "collision/tests/pair_tests.h"
#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::AxisPose;
using testing::BoxShape;
using testing::CapsuleShape;
using testing::PairCase;
using testing::Pose;
using testing::SphereShape;

// Geometry at unit scale in single precision.
constexpr float kTolerance = 2e-5f;
constexpr float kPi = 3.14159265f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);
// Fills the normal and points of rows that expect no contact; the zero is not an expected result.
const Vec3 kNone(0.0f, 0.0f, 0.0f);

TEST(SphereSphereTest, WorkedExamples) {
  // Depth is the sum of the radii less the distance between centres. In the diagonal row the
  // distance is 1, so the depth is 0.5 + 0.75 - 1 = 0.25; pointA is 0.5 back from A's centre along
  // the normal, (0.3, 0.4, 0), and pointB 0.75 out from B's, (0.45, 0.6, 0). Concentric spheres
  // have no direction between them, and that row expects no contact.
  const PairCase cases[] = {
      {"overlap along x", SphereSphereTest, SphereShape(1.0f), Pose(Vec3(1.5f, 0.0f, 0.0f)),
       SphereShape(1.0f), Pose(kOrigin), true, Vec3(1.0f, 0.0f, 0.0f), 0.5f, Vec3(0.5f, 0.0f, 0.0f),
       Vec3(1.0f, 0.0f, 0.0f)},
      {"B to the right of A", SphereSphereTest, SphereShape(1.0f), Pose(kOrigin), SphereShape(1.0f),
       Pose(Vec3(1.5f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.5f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.5f, 0.0f, 0.0f)},
      {"unequal radii, diagonal", SphereSphereTest, SphereShape(0.5f), Pose(Vec3(0.6f, 0.8f, 0.0f)),
       SphereShape(0.75f), Pose(kOrigin), true, Vec3(0.6f, 0.8f, 0.0f), 0.25f,
       Vec3(0.3f, 0.4f, 0.0f), Vec3(0.45f, 0.6f, 0.0f)},
      // Spheres touch from a gap of kContactMargin on: exactly touching at depth 0, a gap
      // within the margin as a speculative contact of negative depth.
      {"exactly touching", SphereSphereTest, SphereShape(1.0f), Pose(Vec3(2.0f, 0.0f, 0.0f)),
       SphereShape(1.0f), Pose(kOrigin), true, Vec3(1.0f, 0.0f, 0.0f), 0.0f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(1.0f, 0.0f, 0.0f)},
      {"gap within the margin", SphereSphereTest, SphereShape(1.0f), Pose(Vec3(2.006f, 0.0f, 0.0f)),
       SphereShape(1.0f), Pose(kOrigin), true, Vec3(1.0f, 0.0f, 0.0f), -0.006f,
       Vec3(1.006f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)},
      {"gap beyond the margin", SphereSphereTest, SphereShape(1.0f),
       Pose(Vec3(2.0105f, 0.0f, 0.0f)), SphereShape(1.0f), Pose(kOrigin), false, kNone, 0.0f, kNone,
       kNone},
      {"apart", SphereSphereTest, SphereShape(1.0f), Pose(Vec3(0.0f, 3.0f, 0.0f)),
       SphereShape(1.0f), Pose(kOrigin), false, kNone, 0.0f, kNone, kNone},
      {"concentric", SphereSphereTest, SphereShape(1.0f), Pose(Vec3(0.2f, 0.1f, 0.0f)),
       SphereShape(0.5f), Pose(Vec3(0.2f, 0.1f, 0.0f)), false, kNone, 0.0f, kNone, kNone},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

TEST(BoxSphereTest, WorkedExamples) {
  // The arguments are half extents: the cube's faces lie at -1 and 1 on each axis.
  const TConvex cube = BoxShape(1.0f, 1.0f, 1.0f);
  // A centre at (1.2, 1.2, 0) is 0.2 past the cube on two axes: 0.04 + 0.04 = 0.08 squared.
  const float edgeDist = std::sqrt(0.08f);
  const float s2 = std::sqrt(0.5f);
  // A centre at (1.1, 1.1, 1.1) is 0.1 past on three axes, about 0.173 from the corner. Radius 0.2
  // reaches it, while 0.15 leaves a gap of 0.023, more than the margin.
  const float cornerDist = std::sqrt(0.03f);
  const float s3 = 1.0f / std::sqrt(3.0f);
  // Outside the box, depth is the radius less the distance to the nearest box point. With the
  // centre inside, the sphere has to leave through the nearest face, so that distance is added
  // instead: from x = 0.5 the face is 0.5 away and the depth 0.25 + 0.5 = 0.75, with pointB at x =
  // 0.25 on the sphere's far side. At the cube's centre all faces are 1 away, giving 1.25.
  const PairCase cases[] = {
      {"face region", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(1.2f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.3f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.7f, 0.0f, 0.0f)},
      {"face region touching: speculative", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(0.0f, 0.0f, -1.5f)), true, Vec3(0.0f, 0.0f, 1.0f), 0.0f, Vec3(0.0f, 0.0f, -1.0f),
       Vec3(0.0f, 0.0f, -1.0f)},
      {"face region beyond the margin", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(0.0f, 0.0f, -1.511f)), false, kNone, 0.0f, kNone, kNone},
      {"edge region along z", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(1.2f, 1.2f, 0.0f)), true, Vec3(-s2, -s2, 0.0f), 0.5f - edgeDist,
       Vec3(1.0f, 1.0f, 0.0f), Vec3(1.2f - 0.5f * s2, 1.2f - 0.5f * s2, 0.0f)},
      {"edge region at the radius counts", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(-1.3f, 0.0f, 1.4f)), true, Vec3(0.6f, 0.0f, -0.8f), 0.0f, Vec3(-1.0f, 0.0f, 1.0f),
       Vec3(-1.0f, 0.0f, 1.0f)},
      {"corner region reported", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.2f),
       Pose(Vec3(1.1f, 1.1f, 1.1f)), true, Vec3(-s3, -s3, -s3), 0.2f - cornerDist,
       Vec3(1.0f, 1.0f, 1.0f), Vec3(1.1f - 0.2f * s3, 1.1f - 0.2f * s3, 1.1f - 0.2f * s3)},
      {"corner region out of reach", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.15f),
       Pose(Vec3(1.1f, 1.1f, 1.1f)), false, kNone, 0.0f, kNone, kNone},
      {"centre inside near a face", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.25f),
       Pose(Vec3(0.5f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.75f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.25f, 0.0f, 0.0f)},
      {"centre at the cube centre: the tie goes to z", BoxSphereTest, cube, Pose(kOrigin),
       SphereShape(0.25f), Pose(kOrigin), true, Vec3(0.0f, 0.0f, -1.0f), 1.25f,
       Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, -0.25f)},
      {"centre inside on the negative side", BoxSphereTest, BoxShape(2.0f, 1.0f, 1.0f),
       Pose(kOrigin), SphereShape(0.5f), Pose(Vec3(0.0f, -0.75f, 0.0f)), true,
       Vec3(0.0f, 1.0f, 0.0f), 0.75f, Vec3(0.0f, -1.0f, 0.0f), Vec3(0.0f, -0.25f, 0.0f)},
      // The long local x axis of the box points along world y.
      {"turned box, face region", BoxSphereTest, BoxShape(2.0f, 1.0f, 1.0f),
       Pose(Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.5f * kPi), SphereShape(0.5f),
       Pose(Vec3(1.0f, 2.3f, 0.0f)), true, Vec3(0.0f, -1.0f, 0.0f), 0.2f, Vec3(1.0f, 2.0f, 0.0f),
       Vec3(1.0f, 1.8f, 0.0f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// A sphere centre exactly on a box edge or corner has no direction to the nearest box point.
// It is pushed out through the nearest face, ties going to the later axis, as a centre
// inside the box would be.
TEST(BoxSphereTest, CentreOnEdgeOrCornerLeavesThroughNearestFace) {
  const TConvex cube = BoxShape(1.0f, 1.0f, 1.0f);
  // The distance to the chosen face is 0 in these rows, so the depth is the radius, 0.5, and
  // pointB is the centre moved 0.5 into the box. On the edge x = y = 1 the two axes tie and y
  // wins. On the corner z wins, and as the centre is on the negative z side the normal is +z.
  const PairCase cases[] = {
      {"on the edge x = y = 1", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(1.0f, 1.0f, 0.0f)), true, Vec3(0.0f, -1.0f, 0.0f), 0.5f, Vec3(1.0f, 1.0f, 0.0f),
       Vec3(1.0f, 0.5f, 0.0f)},
      {"on the edge x = -1, z = 1", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(-1.0f, 0.3f, 1.0f)), true, Vec3(0.0f, 0.0f, -1.0f), 0.5f, Vec3(-1.0f, 0.3f, 1.0f),
       Vec3(-1.0f, 0.3f, 0.5f)},
      {"on the corner", BoxSphereTest, cube, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(1.0f, -1.0f, -1.0f)), true, Vec3(0.0f, 0.0f, 1.0f), 0.5f, Vec3(1.0f, -1.0f, -1.0f),
       Vec3(1.0f, -1.0f, -0.5f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

TEST(CylinderSphereTest, WorkedExamples) {
  // Radius 0.5 around a core segment from y = -1 to y = 1, so the rounded ends reach -1.5 and 1.5.
  const TConvex capsule = CapsuleShape(0.5f, 1.0f);
  // Distance from the top of the core segment, (0, 1, 0), to a centre at (0.8, 1.7, 0), about
  // 1.063. Radii adding up to 1 miss by 0.063, those adding up to 1.2 overlap by 0.137.
  const float d = std::sqrt(0.64f + 0.49f);
  // The nearest axis point is the sphere's centre projected on the axis and held within the core
  // segment; from there the pair behaves like two spheres. A centre at y = 1.8 is held to 1, so
  // the depth is 0.5 + 0.5 - 0.8 = 0.2. For a centre on the axis the normal is the capsule's local
  // x axis, which the quarter turn about y carries to world -z.
  const PairCase cases[] = {
      {"top end nearest", CylinderSphereTest, capsule, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(0.0f, 1.8f, 0.0f)), true, Vec3(0.0f, -1.0f, 0.0f), 0.2f, Vec3(0.0f, 1.5f, 0.0f),
       Vec3(0.0f, 1.3f, 0.0f)},
      {"bottom end nearest", CylinderSphereTest, capsule, Pose(kOrigin), SphereShape(0.25f),
       Pose(Vec3(0.0f, -1.6f, 0.0f)), true, Vec3(0.0f, 1.0f, 0.0f), 0.15f, Vec3(0.0f, -1.5f, 0.0f),
       Vec3(0.0f, -1.35f, 0.0f)},
      {"beside the axis segment", CylinderSphereTest, capsule, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(0.9f, 0.2f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.1f, Vec3(0.5f, 0.2f, 0.0f),
       Vec3(0.4f, 0.2f, 0.0f)},
      {"capsule lying along x", CylinderSphereTest, capsule,
       Pose(kOrigin, Vec3(0.0f, 0.0f, 1.0f), -0.5f * kPi), SphereShape(0.5f),
       Pose(Vec3(1.8f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.2f, Vec3(1.5f, 0.0f, 0.0f),
       Vec3(1.3f, 0.0f, 0.0f)},
      {"centre on the axis: the local x axis", CylinderSphereTest, capsule,
       Pose(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.5f * kPi), SphereShape(0.5f),
       Pose(Vec3(0.0f, 0.3f, 0.0f)), true, Vec3(0.0f, 0.0f, -1.0f), 1.0f, Vec3(0.0f, 0.3f, 0.5f),
       Vec3(0.0f, 0.3f, -0.5f)},
      {"touching the top end along the axis: speculative", CylinderSphereTest, capsule,
       Pose(kOrigin), SphereShape(0.5f), Pose(Vec3(0.0f, 2.0f, 0.0f)), true,
       Vec3(0.0f, -1.0f, 0.0f), 0.0f, Vec3(0.0f, 1.5f, 0.0f), Vec3(0.0f, 1.5f, 0.0f)},
      {"beyond the top end along the axis", CylinderSphereTest, capsule, Pose(kOrigin),
       SphereShape(0.5f), Pose(Vec3(0.0f, 2.011f, 0.0f)), false, kNone, 0.0f, kNone, kNone},
      {"off the top end corner", CylinderSphereTest, capsule, Pose(kOrigin), SphereShape(0.5f),
       Pose(Vec3(0.8f, 1.7f, 0.0f)), false, kNone, 0.0f, kNone, kNone},
      {"near the top end corner", CylinderSphereTest, capsule, Pose(kOrigin), SphereShape(0.7f),
       Pose(Vec3(0.8f, 1.7f, 0.0f)), true, Vec3(-0.8f / d, -0.7f / d, 0.0f), 1.2f - d,
       Vec3(0.4f / d, 1.0f + 0.35f / d, 0.0f), Vec3(0.8f - 0.56f / d, 1.7f - 0.49f / d, 0.0f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// A sphere centred on a long, tilted capsule's axis, away from the origin: the difference of
// the centre and its axis point is rounding noise of a few 1e-6 with an axial part. The push
// must still go across the axis, where it separates the pair.
TEST(CylinderSphereTest, CentreOnATiltedAxisLeavesAcrossIt) {
  const TConvex capsule = CapsuleShape(0.0642157f, 3.90588f);
  const TConvex ball = SphereShape(0.025f);
  // Unsigned arithmetic wraps modulo 2^32, so this seed gives the same sequence of numbers on any
  // platform.
  uint32_t seed = 12345u;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives 0 up to just
    // below 1.
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;  // -0.5..0.5
  };
  for (int i = 0; i < 2000; ++i) {
    const Vec3 centre(16.0f * next(), 16.0f * next(), 16.0f * next());
    // The z part lies between 0.5 and 1.5, so the vector being normalized cannot be zero.
    const Transform tc = AxisPose(centre, Normalized(Vec3(next(), next(), next() + 1.0f)));
    // Carries the shapes and poses for the separation check below. The expected contact stays zero
    // because no single answer is required: any direction across the axis will do.
    const PairCase c = {"on the axis", CylinderSphereTest,
                        capsule,       tc,
                        ball,          Pose(centre),
                        true,          Vec3(),
                        0.0f,          Vec3(),
                        Vec3()};
    CollisionResult r;
    CylinderSphereTest(r, capsule, tc, ball, Pose(centre));
    ASSERT_EQ(r.valid, 1);
    // Column 1 of the rotation is the capsule's axis in world space; the bound keeps the normal
    // within about 0.06 degrees of perpendicular to it.
    ASSERT_NEAR(Dot(r.normal, tc.rot.col[1]), 0.0f, 1e-3f) << "case " << i;
    // Across the axis the radii add up to a push of about 0.089, whereas leaving along it would
    // take nearly 4, so a normal with a large axial part would leave the pair overlapping.
    ASSERT_TRUE(testing::PushSeparates(c, 1e-5f)) << "case " << i;
  }
}

}  // namespace
}  // namespace halvorn
