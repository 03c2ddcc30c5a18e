#include <gtest/gtest.h>

#include <cmath>

#include "collision/contact_manifold.h"
#include "collision/tests/pair_tests.h"
#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::AxisPose;
using testing::BoxShape;
using testing::CapsuleShape;
using testing::PairCase;
using testing::Pose;

constexpr float kTolerance = 2e-5f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);
const Vec3 kNone(0.0f, 0.0f, 0.0f);
const Vec3 kAlongX(1.0f, 0.0f, 0.0f);
const Vec3 kAlongY(0.0f, 1.0f, 0.0f);
const Vec3 kAlongZ(0.0f, 0.0f, 1.0f);

TEST(BoxCylinderTest, WorkedExamples) {
  const TConvex cube = BoxShape(1.0f, 1.0f, 1.0f);
  const TConvex capsule = CapsuleShape(0.5f, 1.0f);
  // A standing capsule whose bottom end point (1.2, 1.3, 1.2) is nearest the corner (1, 1, 1).
  const float d = std::sqrt(0.17f);
  const Vec3 n(-0.2f / d, -0.3f / d, -0.2f / d);
  const PairCase cases[] = {
      {"lying on the top face: the first flat point", BoxCylinderTest, cube, Pose(kOrigin), capsule,
       AxisPose(Vec3(0.0f, 1.3f, 0.0f), kAlongX), true, Vec3(0.0f, -1.0f, 0.0f), 0.2f,
       Vec3(-1.0f, 1.0f, 0.0f), Vec3(-1.0f, 0.8f, 0.0f)},
      {"touching at the radius: depth 0", BoxCylinderTest, cube, Pose(kOrigin), capsule,
       AxisPose(Vec3(0.0f, 1.5f, 0.0f), kAlongX), true, Vec3(0.0f, -1.0f, 0.0f), 0.0f,
       Vec3(-1.0f, 1.0f, 0.0f), Vec3(-1.0f, 1.0f, 0.0f)},
      {"above the top face", BoxCylinderTest, cube, Pose(kOrigin), capsule,
       AxisPose(Vec3(0.0f, 1.6f, 0.0f), kAlongX), false, kNone, 0.0f, kNone, kNone},
      {"end over a corner", BoxCylinderTest, cube, Pose(kOrigin), capsule,
       AxisPose(Vec3(1.2f, 2.3f, 1.2f), kAlongY), true, n, 0.5f - d, Vec3(1.0f, 1.0f, 1.0f),
       Vec3(1.2f, 1.3f, 1.2f) + 0.5f * n},
      {"beside a face, tilted box", BoxCylinderTest, cube,
       Pose(kOrigin, kAlongY, 0.5f * 3.14159265f), capsule,
       AxisPose(Vec3(1.4f, 0.0f, 0.0f), kAlongZ), true, Vec3(-1.0f, 0.0f, 0.0f), 0.1f,
       Vec3(1.0f, 0.0f, -1.0f), Vec3(0.9f, 0.0f, -1.0f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// An axis segment that touches or enters the box has no direction to the box point: the
// capsule leaves through the box face whose push clears the whole capsule soonest, with the
// depth that clears its radius.
// A capsule lying along a box face rests on both ends: with a manifold, each end's point towards
// the face becomes a point of its own, at its own depth; a capsule with an end raised past the
// margin, or reaching past the face's edge, keeps the contact's one point.
TEST(BoxCylinderTest, CapsuleLyingOnAFaceRestsOnBothEnds) {
  const TConvex cube = BoxShape(1.0f, 1.0f, 1.0f);
  const TConvex capsule = CapsuleShape(0.5f, 0.6f);
  struct Case {
    const char* name;
    Transform capsulePose;
    int32_t points;
    Vec3 normal;        // of the contact, from the capsule towards the box
    Vec3 onCapsule[2];  // the manifold's points on the capsule (B), then their depths
    float depth[2];
  };
  const float tilt = 0.0025f / 0.6f;  // one end 5 mm higher than the other
  const Case cases[] = {
      {"level on the top face",
       AxisPose(Vec3(0.0f, 1.4f, 0.0f), kAlongX),
       2,
       Vec3(0.0f, -1.0f, 0.0f),
       {Vec3(0.6f, 0.9f, 0.0f), Vec3(-0.6f, 0.9f, 0.0f)},
       {0.1f, 0.1f}},
      {"one end 5 mm higher",
       AxisPose(Vec3(0.0f, 1.4025f, 0.0f), Vec3(1.0f, tilt, 0.0f)),
       2,
       Vec3(0.0f, -1.0f, 0.0f),
       {Vec3(0.6f, 0.905f, 0.0f), Vec3(-0.6f, 0.9f, 0.0f)},
       {0.095f, 0.1f}},
      {"along the +x face",
       AxisPose(Vec3(1.4f, 0.0f, 0.0f), kAlongZ),
       2,
       Vec3(-1.0f, 0.0f, 0.0f),
       {Vec3(0.9f, 0.0f, 0.6f), Vec3(0.9f, 0.0f, -0.6f)},
       {0.1f, 0.1f}},
      {"one end raised past the margin",
       AxisPose(Vec3(0.0f, 1.46f, 0.0f), Vec3(1.0f, 0.1f, 0.0f)),
       0,
       kNone,
       {},
       {}},
      {"one end past the face's edge", AxisPose(Vec3(0.8f, 1.4f, 0.0f), kAlongX), 0, kNone, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult result;
    ContactManifold manifold;
    BoxCylinderTest(result, cube, Pose(kOrigin), capsule, c.capsulePose, &manifold);
    ASSERT_TRUE(result.valid);
    ASSERT_EQ(manifold.count, c.points);
    if (c.points == 0) continue;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(result.normal[i], c.normal[i], kTolerance);
    for (int32_t k = 0; k < manifold.count; ++k) {
      const ManifoldPoint& p = manifold.points[k];
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p.pointB[i], c.onCapsule[k][i], 1e-4f);
        EXPECT_NEAR(p.pointB[i], p.pointA[i] + p.depth * result.normal[i], 1e-5f);
      }
      EXPECT_NEAR(p.depth, c.depth[k], 1e-4f);
    }
  }
}

TEST(BoxCylinderTest, AxisInsideBoxLeavesThroughNearestFace) {
  const TConvex cube = BoxShape(1.0f, 1.0f, 1.0f);
  const PairCase cases[] = {
      // The nearest face of the axis point (-1, 0.5, 0) is x's, 0.25 away: that push leaves
      // the capsule inside. The way out is 0.75 up.
      {"lying right through the box", BoxCylinderTest, cube, Pose(kOrigin),
       CapsuleShape(0.25f, 2.0f), AxisPose(Vec3(0.0f, 0.5f, 0.0f), kAlongX), true,
       Vec3(0.0f, -1.0f, 0.0f), 0.75f, Vec3(-2.0f, 1.0f, 0.0f), Vec3(-2.0f, 0.25f, 0.0f)},
      {"standing right through the box, off centre", BoxCylinderTest, cube, Pose(kOrigin),
       CapsuleShape(0.25f, 3.0f), AxisPose(Vec3(0.8f, 0.0f, -0.1f), kAlongY), true,
       Vec3(-1.0f, 0.0f, 0.0f), 0.45f, Vec3(1.0f, -3.0f, -0.1f), Vec3(0.55f, -3.0f, -0.1f)},
      {"standing, bottom end inside", BoxCylinderTest, cube, Pose(kOrigin),
       CapsuleShape(0.5f, 1.0f), AxisPose(Vec3(0.0f, 1.2f, 0.0f), kAlongY), true,
       Vec3(0.0f, -1.0f, 0.0f), 1.3f, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, -0.3f, 0.0f)},
      {"lying with its axis on the top face", BoxCylinderTest, cube, Pose(kOrigin),
       CapsuleShape(0.25f, 0.5f), AxisPose(Vec3(0.2f, 1.0f, 0.0f), kAlongX), true,
       Vec3(0.0f, -1.0f, 0.0f), 0.25f, Vec3(-0.3f, 1.0f, 0.0f), Vec3(-0.3f, 0.75f, 0.0f)},
  };
  for (const PairCase& c : cases) {
    testing::ExpectPairCase(c, kTolerance);
    EXPECT_TRUE(testing::PushSeparates(c, kTolerance));
  }
}

TEST(CylinderCylinderTest, WorkedExamples) {
  const TConvex capsule = CapsuleShape(0.5f, 1.0f);
  const TConvex thick = CapsuleShape(1.0f, 1.0f);
  const float corner = std::sqrt(0.36f + 0.25f);
  const Vec3 cornerNormal(0.6f / corner, 0.5f / corner, 0.0f);
  const float skew = std::sqrt(2.5f);
  const Vec3 skewNormal(1.5f / skew, 0.5f / skew, 0.0f);
  const PairCase cases[] = {
      {"crossed, interior closest points", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 0.8f, 0.0f), kAlongX), capsule, AxisPose(kOrigin, kAlongZ), true,
       Vec3(0.0f, 1.0f, 0.0f), 0.2f, Vec3(0.0f, 0.3f, 0.0f), Vec3(0.0f, 0.5f, 0.0f)},
      {"crossed and apart: end points not tried", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 1.2f, 0.0f), kAlongX), capsule, AxisPose(kOrigin, kAlongZ), false, kNone,
       0.0f, kNone, kNone},
      {"parallel side by side: end against segment", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.8f, 0.0f, 0.0f), kAlongY), capsule, AxisPose(kOrigin, kAlongY), true,
       Vec3(1.0f, 0.0f, 0.0f), 0.2f, Vec3(0.3f, 1.0f, 0.0f), Vec3(0.5f, 1.0f, 0.0f)},
      {"coaxial end to end", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 2.5f, 0.0f), kAlongY), capsule, AxisPose(kOrigin, kAlongY), true,
       Vec3(0.0f, 1.0f, 0.0f), 0.5f, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.5f, 0.0f)},
      {"parallel, end against end", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.6f, 2.5f, 0.0f), kAlongY), capsule, AxisPose(kOrigin, kAlongY), true,
       cornerNormal, 1.0f - corner, Vec3(0.6f, 1.5f, 0.0f) - 0.5f * cornerNormal,
       Vec3(0.0f, 1.0f, 0.0f) + 0.5f * cornerNormal},
      {"skew, closest points beyond A's segment", CylinderCylinderTest, thick,
       AxisPose(Vec3(2.5f, 0.5f, 0.0f), kAlongX), thick, AxisPose(kOrigin, kAlongZ), true,
       skewNormal, 2.0f - skew, Vec3(1.5f, 0.5f, 0.0f) - skewNormal, skewNormal},
      {"skew and apart", CylinderCylinderTest, capsule, AxisPose(Vec3(2.5f, 0.5f, 0.0f), kAlongX),
       capsule, AxisPose(kOrigin, kAlongZ), false, kNone, 0.0f, kNone, kNone},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// Coincident axis points leave the normal undefined: crossing axes that meet take the
// common perpendicular of the axes, turned towards A; parallel axes take the direction from
// B's centre to A's.
TEST(CylinderCylinderTest, CoincidentAxisPointsGiveAFallbackNormal) {
  const TConvex capsule = CapsuleShape(0.5f, 1.0f);
  const PairCase cases[] = {
      {"axes crossing at one point", CylinderCylinderTest, capsule, AxisPose(kOrigin, kAlongX),
       capsule, AxisPose(kOrigin, kAlongZ), true, Vec3(0.0f, -1.0f, 0.0f), 1.0f,
       Vec3(0.0f, 0.5f, 0.0f), Vec3(0.0f, -0.5f, 0.0f)},
      // Axes 0.02 long: an absolute parallel test took them for parallel and answered with
      // an end point, whose push leaves the capsules overlapping.
      {"short axes crossing at one point", CylinderCylinderTest, CapsuleShape(0.5f, 0.01f),
       AxisPose(kOrigin, kAlongX), CapsuleShape(0.5f, 0.01f), AxisPose(kOrigin, kAlongZ), true,
       Vec3(0.0f, -1.0f, 0.0f), 1.0f, Vec3(0.0f, 0.5f, 0.0f), Vec3(0.0f, -0.5f, 0.0f)},
      {"crossing, A's centre above the crossing", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 0.0f, 0.5f), kAlongX), capsule,
       AxisPose(Vec3(0.0f, -0.3f, 0.5f), kAlongY), true, Vec3(0.0f, 0.0f, 1.0f), 1.0f,
       Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f)},
      {"coaxial, end point on the other's end", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 2.0f, 0.0f), kAlongY), capsule, AxisPose(kOrigin, kAlongY), true,
       Vec3(0.0f, 1.0f, 0.0f), 1.0f, Vec3(0.0f, 0.5f, 0.0f), Vec3(0.0f, 1.5f, 0.0f)},
      {"coaxial and concentric: A's local x axis", CylinderCylinderTest, capsule,
       AxisPose(kOrigin, kAlongY), CapsuleShape(0.25f, 0.5f), AxisPose(kOrigin, kAlongY), true,
       Vec3(1.0f, 0.0f, 0.0f), 0.75f, Vec3(-0.5f, 0.5f, 0.0f), Vec3(0.25f, 0.5f, 0.0f)},
      // A push of 1 along the axis would leave the segments overlapping by 0.5.
      {"coaxial and overlapping: A's local x axis", CylinderCylinderTest, capsule,
       AxisPose(Vec3(0.0f, 0.5f, 0.0f), kAlongY), capsule, AxisPose(kOrigin, kAlongY), true,
       Vec3(1.0f, 0.0f, 0.0f), 1.0f, Vec3(-0.5f, -0.5f, 0.0f), Vec3(0.5f, -0.5f, 0.0f)},
  };
  for (const PairCase& c : cases) {
    testing::ExpectPairCase(c, kTolerance);
    EXPECT_TRUE(testing::PushSeparates(c, kTolerance));
  }
}

// Crossing capsules whose axes pass a hair apart: the normal is the axes' common
// perpendicular, of unit length, and the points keep the contact convention. Rebuilt from two
// axis points 1e-5 apart, rounding left it up to 1e-2 off unit.
TEST(CylinderCylinderTest, NearlyTouchingAxesGiveAUnitNormal) {
  const TConvex capsule = CapsuleShape(0.5f, 1.0f);
  const Vec3 centre(1.145f, 1.145f, 1.145f);
  const Vec3 alongA = Normalized(Vec3(1.0f, 0.3f, -0.2f));
  const Vec3 alongB = Normalized(Vec3(-0.2f, 0.4f, 1.0f));
  const Vec3 across = Normalized(Cross(alongA, alongB));
  for (float gap : {1e-5f, 3e-5f, 1e-4f, 1e-3f}) {
    SCOPED_TRACE(gap);
    CollisionResult r;
    CylinderCylinderTest(r, capsule, AxisPose(centre + across * gap, alongA), capsule,
                         AxisPose(centre, alongB));
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(Length(r.normal), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(Dot(r.normal, across)), 1.0f, 1e-5f);
    EXPECT_NEAR(r.depth, 1.0f - gap, 1e-4f);
    EXPECT_LT(Length(r.pointB - (r.pointA + r.depth * r.normal)), 1e-4f);
  }
}

TEST(CylinderEndPointTest, KeepsOnlyDeeperCandidates) {
  const TConvex a = CapsuleShape(0.5f, 1.0f);
  const TConvex b = CapsuleShape(0.25f, 1.0f);
  const Vec3 fallback(0.0f, 0.0f, 1.0f);
  struct Case {
    const char* name;
    float startDepth;
    Vec3 pa;
    Vec3 pb;
    bool taken;
    float depth;
    Vec3 normal;
  };
  const Case cases[] = {
      {"deeper than the current candidate", 0.1f, Vec3(0.5f, 0.0f, 0.0f), kOrigin, true, 0.25f,
       Vec3(1.0f, 0.0f, 0.0f)},
      {"as deep as the current: the earlier stays", 0.25f, Vec3(0.5f, 0.0f, 0.0f), kOrigin, false,
       0.0f, kNone},
      {"not overlapping", -1e6f, Vec3(0.0f, 0.8f, 0.0f), kOrigin, false, 0.0f, kNone},
      {"coincident points take the fallback", -1e6f, Vec3(0.3f, 0.3f, 0.3f), Vec3(0.3f, 0.3f, 0.3f),
       true, 0.75f, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    r.depth = c.startDepth;
    r.valid = 0;
    CylinderEndPointTest(r, c.pa, c.pb, a, b, fallback);
    ASSERT_EQ(r.valid, c.taken ? 1 : 0);
    if (!c.taken) {
      EXPECT_EQ(r.depth, c.startDepth);
      continue;
    }
    EXPECT_NEAR(r.depth, c.depth, kTolerance);
    EXPECT_TRUE(testing::Near(r.normal, c.normal, kTolerance));
    EXPECT_TRUE(testing::HoldsContactConvention(r, kTolerance));
  }
}

TEST(CylinderEndSegmentTest, NormalPointsFromBTowardsA) {
  const TConvex a = CapsuleShape(0.5f, 1.0f);
  const TConvex b = CapsuleShape(0.25f, 1.0f);
  const Vec3 fallback(0.0f, 0.0f, 1.0f);
  struct Case {
    const char* name;
    bool segmentIsB;
    Vec3 point;
    Vec3 normal;
    Vec3 pointA;
  };
  // Segment from (0, 1, 0) to (0, -1, 0); the point sits at x = 0.5 beside it.
  const Case cases[] = {
      {"segment of B, point of A", true, Vec3(0.5f, 0.2f, 0.0f), Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.0f, 0.2f, 0.0f)},
      {"segment of A, point of B", false, Vec3(0.5f, 0.2f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f),
       Vec3(0.5f, 0.2f, 0.0f)},
      {"point on the segment takes the fallback", true, Vec3(0.0f, 0.2f, 0.0f), fallback,
       Vec3(0.0f, 0.2f, -0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    r.depth = -1e6f;
    r.valid = 0;
    const TConvex& segmentCylinder = c.segmentIsB ? b : a;
    const TConvex& pointCylinder = c.segmentIsB ? a : b;
    CylinderEndSegmentTest(r, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), c.point,
                           segmentCylinder, pointCylinder, c.segmentIsB, fallback);
    ASSERT_EQ(r.valid, 1);
    EXPECT_TRUE(testing::Near(r.normal, c.normal, kTolerance));
    EXPECT_TRUE(testing::Near(r.pointA, c.pointA, kTolerance));
    EXPECT_TRUE(testing::HoldsContactConvention(r, kTolerance));
  }
}

}  // namespace
}  // namespace halvorn
