/*
 * Checks the convex primitive's setters, getters and break-off mass, and the bounds worked out
 * from it, against values small enough to follow by hand. The primitive tests use a bare TConvex;
 * the body tests create a simulator world, attach shapes to a rigid body through AddShape, place
 * them by their local transforms and then call RecomputeBounds before reading the bound. Values
 * that are merely stored or halved are compared exactly, while bounds that pass through a rotation
 * or a square root get kTol. Refused calls are checked too: they must leave earlier values or
 * output arguments unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kTol = 1e-5f;

Mat3 AboutZ(float angle) { return testing::RotationAbout(Vec3(0, 0, 1), angle); }

TEST(TConvex, ResetGivesAUnitCube) {
  TConvex g;
  g.MakeSphere(4.0f);
  g.materialIndex = 3;
  g.breakMode = 4;
  g.SetTransform(Transform(AboutZ(1.0f), Vec3(1, 2, 3, 1)));
  g.Reset();
  EXPECT_EQ(g.type, Box);
  EXPECT_EQ(g.HalfExtents().x, 0.5f);
  EXPECT_EQ(g.HalfExtents().z, 0.5f);
  EXPECT_EQ(g.localTransform.pos.x, 0.0f);
  EXPECT_EQ(g.localTransform.rot.At(0, 0), 1.0f);
  EXPECT_EQ(g.materialIndex, 0);
  EXPECT_FLOAT_EQ(g.breakInertia.x, 2.0f / 3.0f);
  EXPECT_EQ(g.breakMass, 1.0f);
  EXPECT_EQ(g.breakThreshold, 0.0f);
  EXPECT_EQ(g.breakFraction, 0.5f);
  EXPECT_EQ(g.breakMode, 0);
}

// Setters take full lengths and diameters, while Radius and HalfHeight return halves:
// MakeCylinder(10, 5) gives radius 5 and half height 2.5. A size getter asked about another type
// returns false and leaves its outputs alone, so d is still -1 after the sphere and cylinder
// getters refuse the box.
TEST(TConvex, ShapeSettersAndGetters) {
  TConvex g;
  g.MakeBox(1, 1, 1);
  // All four components start at 9, so the later check on w shows that BoxLengths writes the
  // fourth one as well.
  Vec3 size(9, 9, 9, 9);
  ASSERT_TRUE(g.BoxLengths(size));
  EXPECT_EQ(size.x, 1.0f);
  EXPECT_EQ(size.y, 1.0f);
  EXPECT_EQ(size.z, 1.0f);
  EXPECT_EQ(size.w, 0.0f);
  float d = -1.0f, h = -1.0f;
  EXPECT_FALSE(g.SphereDiameter(d));
  EXPECT_FALSE(g.CylinderSize(d, h));
  EXPECT_EQ(d, -1.0f);

  g.MakeCylinder(10, 5);
  EXPECT_EQ(g.Radius(), 5.0f);
  EXPECT_EQ(g.RadiusSquared(), 25.0f);
  EXPECT_EQ(g.HalfHeight(), 2.5f);
  ASSERT_TRUE(g.CylinderSize(d, h));
  EXPECT_EQ(d, 10.0f);
  EXPECT_EQ(h, 5.0f);
  size = Vec3(9, 9, 9);
  EXPECT_FALSE(g.BoxLengths(size));
  EXPECT_EQ(size.x, 9.0f);

  g.MakeSphere(3);
  EXPECT_EQ(g.RadiusSquared(), 2.25f);
  ASSERT_TRUE(g.SphereDiameter(d));
  EXPECT_EQ(d, 3.0f);

  const Transform t(AboutZ(0.5f), Vec3(1, 2, 3, 1));
  g.SetTransform(t);
  const Transform back = g.GetTransform();
  EXPECT_EQ(back.pos.y, 2.0f);
  EXPECT_EQ(back.rot.At(1, 0), t.rot.At(1, 0));
}

struct Shape {
  GeometryType type;
  Vec3 size;  // box: edge lengths; sphere: diameter in x; cylinder: diameter, height
  Transform local;
};

// Any type other than Box and Sphere falls to the default branch and becomes a cylinder, so a hull
// or triangle entry needs its own case here. Callers run RecomputeBounds once all shapes are
// attached.
TConvex* AddShape(Body* body, const Shape& s) {
  TConvex* g = body->AttachGeometry();
  switch (s.type) {
    case Box:
      g->MakeBox(s.size.x, s.size.y, s.size.z);
      break;
    case Sphere:
      g->MakeSphere(s.size.x);
      break;
    default:
      g->MakeCylinder(s.size.x, s.size.y);
      break;
  }
  g->SetTransform(s.local);
  return g;
}

TEST(TConvex, BreakOffBodyRefusesMassesWithoutAFiniteInverse) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float mass;
    Vec3 inertia;
    bool accepted;
  };
  const Case cases[] = {
      {"ordinary", 2.0f, Vec3(1, 2, 3), true},
      {"zero mass", 0.0f, Vec3(1, 1, 1), false},
      {"negative mass", -1.0f, Vec3(1, 1, 1), false},
      {"NaN mass", std::nanf(""), Vec3(1, 1, 1), false},
      {"infinite mass", inf, Vec3(1, 1, 1), false},
      {"NaN moment", 1.0f, Vec3(1, std::nanf(""), 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConvex g;
    g.Reset();
    const float massBefore = g.breakMass;
    EXPECT_EQ(g.SetBreakOffBody(c.mass, c.inertia), c.accepted);
    EXPECT_EQ(g.breakMass, c.accepted ? c.mass : massBefore);
    // Holds on both paths: an accepted mass of 2 inverts to 0.5, and a refusal leaves the mass of
    // 1 that Reset set.
    EXPECT_TRUE(std::isfinite(1.0f / g.breakMass));
  }
}

TEST(Bounds, BodyBoundEnclosesItsPrimitives) {
  const Transform at0;
  struct Case {
    const char* name;
    std::vector<Shape> shapes;
    Vec3 half;
    Vec3 centre;
    float maxExtent;
  };
  // A box's extent is its half diagonal plus the distance of its centre from the body origin,
  // which bounds the farthest corner from above: sqrt(14) + 1 is about 4.74, while the corner (2,
  // 2, 3) lies at about 4.12. With several shapes the largest extent counts. The sphere spans -1
  // to 1 in x and the box 3 to 5, so their union has centre 2 and half length 3. A capsule's
  // height excludes its caps: diameter 2 and height 4 reach 1 + 2 = 3 from its centre.
  const std::vector<Case> cases = {
      {"box off centre",
       {{Box, Vec3(2, 4, 6), Transform(Mat3::Identity(), Vec3(1, 0, 0, 1))}},
       Vec3(1, 2, 3),
       Vec3(1, 0, 0),
       std::sqrt(14.0f) + 1.0f},
      {"box turned 90 degrees about z",
       {{Box, Vec3(4, 2, 2), Transform(AboutZ(1.5707964f), Vec3(0, 0, 0, 1))}},
       Vec3(1, 2, 1),
       Vec3(0, 0, 0),
       std::sqrt(6.0f)},
      {"sphere and box",
       {{Sphere, Vec3(2, 0, 0), at0},
        {Box, Vec3(2, 2, 2), Transform(Mat3::Identity(), Vec3(4, 0, 0, 1))}},
       Vec3(3, 1, 1),
       Vec3(2, 0, 0),
       std::sqrt(3.0f) + 4.0f},
      {"upright capsule",
       {{Cylinder, Vec3(2, 4, 0), Transform(Mat3::Identity(), Vec3(0, 1, 0, 1))}},
       Vec3(1, 3, 1),
       Vec3(0, 1, 0),
       1.0f + 2.0f + 1.0f},
      {"capsule lying along x",
       {{Cylinder, Vec3(2, 4, 0), Transform(AboutZ(1.5707964f), Vec3(0, 0, 0, 1))}},
       Vec3(3, 1, 1),
       Vec3(0, 0, 0),
       3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* b = world.sim->CreateRigidBody();
    for (const Shape& s : c.shapes) AddShape(b, s);
    b->RecomputeBounds();
    const TConvex& bound = b->geometry.bound;
    EXPECT_EQ(bound.type, Box);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(bound.HalfExtents()[i], c.half[i], kTol);
      EXPECT_NEAR(bound.localTransform.pos[i], c.centre[i], kTol);
      EXPECT_NEAR(b->boundCentre[i], c.centre[i], kTol);
      for (int k = 0; k < 3; ++k) {
        // The bound stays aligned with the body axes even when the primitive is turned, so its
        // rotation is exactly the identity. boundAxes[k] is body axis k scaled by the half extent
        // along it.
        EXPECT_EQ(bound.localTransform.rot.At(i, k), i == k ? 1.0f : 0.0f);
        EXPECT_NEAR(b->boundAxes[k][i], i == k ? c.half[i] : 0.0f, kTol);
      }
    }
    EXPECT_NEAR(b->geometry.maxExtent, c.maxExtent, kTol);
  }
}

// With nothing attached, the bound keeps the half extents of 0.5 while maxExtent is 0, and
// RecomputeBounds still leaves boundAxes and boundCentre matching that box.
TEST(Bounds, BodyWithoutPrimitivesKeepsItsBound) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  b->RecomputeBounds();
  EXPECT_EQ(b->geometry.maxExtent, 0.0f);
  EXPECT_EQ(b->geometry.bound.HalfExtents().y, 0.5f);
  EXPECT_EQ(b->boundAxes[1].y, 0.5f);
  EXPECT_EQ(b->boundCentre.x, 0.0f);
}

TEST(Bounds, PrimitivesWithoutBoundsLeaveTheCornersAlone) {
  const int32_t indices[1] = {0};
  TConvex list;
  ASSERT_TRUE(list.SetTriangleList(indices, 0, nullptr, nullptr));
  Vec3 min(-1, -2, -3), max(4, 5, 6);
  list.GetBounds(min, max);
  EXPECT_EQ(min.y, -2.0f);
  EXPECT_EQ(max.z, 6.0f);
}

// A hull is placed by its local transform like every other primitive: its bounds are the box
// of its placed vertices, its extent the farthest placed vertex.
TEST(Bounds, ConvexHullBoundsAreItsPlacedVertexBox) {
  const Vec3 vertices[4] = {Vec3(1, 0, 0), Vec3(-1, 2, 0), Vec3(0, -1, 3), Vec3(0, 0, -2)};
  TConvex hull;
  hull.type = ConvexHull;
  // The record points at the local vertex array, which must therefore outlive the hull's use. Four
  // vertices are enough here for both bounds and extent.
  hull.dimensions.refs = {nullptr, vertices, 4, 0.0f};
  hull.SetTransform(Transform(Mat3::Identity(), Vec3(100, 0, 0, 1)));
  Vec3 min, max;
  hull.GetBounds(min, max);
  const Vec3 lo(99, -1, -2), hi(101, 2, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(min[i], lo[i]);
    EXPECT_EQ(max[i], hi[i]);
  }
  // The farthest placed vertex is (101, 0, 0). Adding the offset to the hull's own reach,
  // sqrt(10), would give about 103.2 instead.
  EXPECT_FLOAT_EQ(hull.GetExtend(), 101.0f);
}

TEST(TConvex, GetExtendOfATypeWithoutExtentPrintsOncePerCall) {
  const char kMessage[] = "TConvex::GetExtend - error: unrecongised primitive type\n";
  struct Case {
    const char* name;
    int32_t type;
  };
  const Case cases[] = {{"triangle list", TriangleList}, {"triangle", Triangle}, {"code 7", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConvex g;
    g.type = static_cast<GeometryType>(c.type);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(g.GetExtend(), 0.0f);
    // The second call must print again, so the expected text is the message twice over; a report
    // limited to the first call would fail here.
    EXPECT_EQ(g.GetExtend(), 0.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kMessage) + kMessage);
  }
}

}  // namespace
}  // namespace halvorn
