/*
 * Checks the contacts that spheres and capsules make with triangles, from one sphere and one
 * triangle up to whole lists and the dispatcher. Fixed tables hold answers worked out by hand, and
 * a seeded random run checks the contact convention itself. In that convention the normal is a
 * unit vector from the triangle towards the shape, pointA lies on the shape, pointB on the
 * triangle, and pointB = pointA + depth * normal. A gap inside the contact margin still counts,
 * with negative depth. The tests share nothing but constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "collision/contact_manifold.h"
#include "collision/dispatch.h"
#include "collision/tests/triangle_tests.h"
#include "support/shapes.h"
#include "support/triangle_soup.h"

namespace halvorn {
namespace {

using testing::CapsuleShape;
using testing::Near;
using testing::Pose;
using testing::SphereShape;
using testing::TriangleSoup;

constexpr float kTight = 1e-5f;
const Vec3 kUp(0.0f, 1.0f, 0.0f);

// The triangle of the worked examples: V0 = (0, 0, 0), V1 = (0, 0, 1), V2 = (1, 0, 0), whose
// normal is (0, 1, 0).
const WorldTriangle kTriangle(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f),
                              Vec3(1.0f, 0.0f, 0.0f));

TEST(TriangleRegion, ClassifiesEveryRegionForEitherWinding) {
  struct Case {
    Vec3 q;
    int32_t region;
  };
  // Edge 0 is the side x = 0, edge 1 the side x + z = 1 and edge 2 the side z = 0. The edge points
  // lie outside one side, the vertex points outside the two that meet there: (-0.1, 1.5) has x < 0
  // and x + z = 1.4, so it is beyond vertex 1.
  const Case cases[] = {
      {Vec3(0.2f, 0.0f, 0.2f), kInsideTriangle}, {Vec3(-0.3f, 0.0f, -0.3f), kBeyondVertex0},
      {Vec3(-0.3f, 0.0f, 0.5f), kBeyondEdge0},   {Vec3(-0.1f, 0.0f, 1.5f), kBeyondVertex1},
      {Vec3(0.8f, 0.0f, 0.8f), kBeyondEdge1},    {Vec3(1.5f, 0.0f, -0.1f), kBeyondVertex2},
      {Vec3(0.5f, 0.0f, -0.3f), kBeyondEdge2},
  };
  // Swapping V1 and V2 turns the normal round while the same area is covered, so a region test
  // that relied on one winding would fail here.
  const WorldTriangle flipped(kTriangle.vertex[0], kTriangle.vertex[2], kTriangle.vertex[1]);
  // The flipped triangle's edge 0 is the original's edge 2 reversed, and so on.
  const int32_t flippedRegion[6] = {kBeyondVertex0, kBeyondEdge2,   kBeyondVertex2,
                                    kBeyondEdge1,   kBeyondVertex1, kBeyondEdge0};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.q.x << ", " << c.q.z);
    EXPECT_EQ(TriangleRegion(kTriangle, c.q), c.region);
    // The table is indexed by the original's region constant, so it relies on the outer regions
    // being numbered 0 to 5 in the order vertex 0, edge 0, vertex 1, edge 1, vertex 2, edge 2. The
    // inside has no entry and must not reach the lookup.
    const int32_t expected =
        c.region == kInsideTriangle ? kInsideTriangle : flippedRegion[c.region];
    EXPECT_EQ(TriangleRegion(flipped, c.q), expected);
  }
}

// Worked examples of a sphere of radius 0.5 against the triangle.
TEST(SphereTriangleTest, WorkedExamples) {
  struct Case {
    const char* name;
    Vec3 centre;
    bool hit;
    float depth;
    Vec3 normal;
    Vec3 pointA;
    Vec3 pointB;
  };
  // Depth is the radius less the distance to the nearest triangle point. Above the face that is
  // 0.5 - 0.3 = 0.2, and pointA is 0.5 below the centre, at y = -0.2. Below the face the normal
  // becomes -y, as it follows the centre's side and not the winding. For vertex 0 the squared
  // distance is 0.09 + 0.01 + 0.09 = 0.19, for the foot on edge 2 it is 0.01 + 0.04 = 0.05.
  const Case cases[] = {
      {"inside, above", Vec3(0.2f, 0.3f, 0.2f), true, 0.2f, kUp, Vec3(0.2f, -0.2f, 0.2f),
       Vec3(0.2f, 0.0f, 0.2f)},
      {"inside, below", Vec3(0.2f, -0.3f, 0.2f), true, 0.2f, -kUp, Vec3(0.2f, 0.2f, 0.2f),
       Vec3(0.2f, 0.0f, 0.2f)},
      {"beyond vertex 0", Vec3(-0.3f, 0.1f, -0.3f), true, 0.5f - std::sqrt(0.19f),
       Normalized(Vec3(-0.3f, 0.1f, -0.3f)),
       Vec3(-0.3f, 0.1f, -0.3f) * (1.0f - 0.5f / std::sqrt(0.19f)), Vec3()},
      {"beyond edge 2, foot on the edge", Vec3(0.5f, 0.1f, -0.2f), true, 0.5f - std::sqrt(0.05f),
       Normalized(Vec3(0.0f, 0.1f, -0.2f)),
       Vec3(0.5f, 0.1f, -0.2f) - 0.5f * Normalized(Vec3(0.0f, 0.1f, -0.2f)),
       Vec3(0.5f, 0.0f, 0.0f)},
      {"beyond edge 2, foot past the edge's end", Vec3(1.05f, 0.05f, -0.1f), false, 0.0f, Vec3(),
       Vec3(), Vec3()},
      {"within the margin above the face", Vec3(0.2f, 0.505f, 0.2f), true, -0.005f, kUp,
       Vec3(0.2f, 0.005f, 0.2f), Vec3(0.2f, 0.0f, 0.2f)},
      {"beyond the margin", Vec3(0.2f, 0.52f, 0.2f), false, 0.0f, Vec3(), Vec3(), Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleContact contact;
    // A wrong hit flag ends the test here, so the contact's fields are read just when a hit was
    // both expected and returned.
    ASSERT_EQ(SphereTriangleTest(c.centre, 0.5f, contact, kTriangle), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(contact.depth, c.depth, kTight);
    EXPECT_TRUE(Near(contact.normal, c.normal, kTight));
    EXPECT_TRUE(Near(contact.pointA, c.pointA, kTight));
    EXPECT_TRUE(Near(contact.pointB, c.pointB, kTight));
  }
}

// Worked examples of a capsule of radius 0.1 and half height 0.5 against the triangle.
TEST(CylinderTriangleListTest, WorkedExamples) {
  struct Case {
    const char* name;
    Transform pose;
    bool valid;
    float depth;
    Vec3 normal;
    Vec3 pointA;
    Vec3 pointB;
  };
  // An upright capsule reaches 0.5 + 0.1 = 0.6 below its centre: from y = 0.65 it stops 0.05 short
  // of the face, from 0.55 it goes 0.05 under. The lying one spans x from -0.8 to 0.2 at height
  // 0.05, so it crosses edge 0 at x = 0 with depth 0.1 - 0.05, although its centre is outside the
  // triangle.
  const Case cases[] = {
      {"upright, lowest point 0.05 above the face", Pose(Vec3(0.2f, 0.65f, 0.2f)), false, 0.0f,
       Vec3(), Vec3(), Vec3()},
      {"upright, lowest point 0.05 below the face", Pose(Vec3(0.2f, 0.55f, 0.2f)), true, 0.05f, kUp,
       Vec3(0.2f, -0.05f, 0.2f), Vec3(0.2f, 0.0f, 0.2f)},
      {"lying across edge 0 outside the triangle",
       testing::AxisPose(Vec3(-0.3f, 0.05f, 0.5f), Vec3(1.0f, 0.0f, 0.0f)), true, 0.05f, kUp,
       Vec3(0.0f, -0.05f, 0.5f), Vec3(0.0f, 0.0f, 0.5f)},
  };
  TriangleSoup soup;
  soup.Add(kTriangle.vertex[0], kTriangle.vertex[1], kTriangle.vertex[2], 5);
  const TConvex capsule = CapsuleShape(0.1f, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    // Neither 0 nor 1, so the check below fails unless the list test writes the flag on a miss as
    // well as on a hit.
    r.valid = 7;
    CylinderTriangleListTest(r, capsule, c.pose, soup.List());
    ASSERT_EQ(r.valid, c.valid ? 1 : 0);
    if (!c.valid) continue;
    EXPECT_NEAR(r.depth, c.depth, kTight);
    EXPECT_TRUE(Near(r.normal, c.normal, kTight));
    EXPECT_TRUE(Near(r.pointA, c.pointA, kTight));
    EXPECT_TRUE(Near(r.pointB, c.pointB, kTight));
    EXPECT_EQ(r.materialB, 5);
  }
}

// A capsule lying on the mesh rests on both its ends; standing, on its one lower end.
TEST(CylinderTriangleListTest, ManifoldHoldsBothEndsOfALyingCapsule) {
  TriangleSoup soup;
  testing::AddFloor(soup);
  const TConvex capsule = CapsuleShape(0.3f, 0.5f);
  ContactManifold manifold;
  CollisionResult r;
  // The axis is at height 0.29 and the radius is 0.3, so both ends of the core segment, at x =
  // -0.5 and x = 0.5, reach 0.01 below the floor.
  CylinderTriangleListTest(r, capsule,
                           testing::AxisPose(Vec3(0.0f, 0.29f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)),
                           soup.List(), &manifold);
  ASSERT_EQ(r.valid, 1);
  ASSERT_EQ(manifold.count, 2);
  for (int k = 0; k < 2; ++k) {
    // The order of the two ends in the manifold is left open, hence the absolute value.
    EXPECT_NEAR(std::fabs(manifold.points[k].pointA.x), 0.5f, 1e-5f);
    EXPECT_NEAR(manifold.points[k].depth, 0.01f, 1e-5f);
    EXPECT_NEAR(manifold.points[k].pointB.y, 0.0f, 1e-5f);
  }
  // Standing, the capsule reaches 0.8 below its centre, again 0.01 deep. The manifold still holds
  // the two points of the first call; a lone contact is reported in the result, so the count has
  // to go back to 0.
  CylinderTriangleListTest(r, capsule, Pose(Vec3(0.0f, 0.79f, 0.0f)), soup.List(), &manifold);
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(manifold.count, 0);
}

// Of two triangles a sphere touches, the deeper reports, with its material; height-field
// triangles and triangles without area are not tested; `geometryB` is left as it was.
TEST(SphereTriangleListTest, ReportsTheDeeperSolidTriangle) {
  TriangleSoup soup;
  soup.Add(Vec3(-5.0f, 0.0f, -5.0f), Vec3(-5.0f, 0.0f, 5.0f), Vec3(5.0f, 0.0f, -5.0f), 3);
  // With the centre at y = 0.3 this triangle is 0.5 - 0.1 = 0.4 deep and the one at y = 0 just
  // 0.2, so the second entry has to replace the first.
  soup.Add(Vec3(-5.0f, 0.2f, -5.0f), Vec3(-5.0f, 0.2f, 5.0f), Vec3(5.0f, 0.2f, -5.0f), 4);
  // Lies at the height of the sphere's centre: if it were tested, its depth of 0.5 would win.
  soup.Add(Vec3(-5.0f, 0.3f, -5.0f), Vec3(-5.0f, 0.3f, 5.0f), Vec3(5.0f, 0.3f, -5.0f), 6,
           kHeightFieldTriangle);
  // The three corners are on the line x = z, which leaves no normal to compute.
  soup.Add(Vec3(-5.0f, 0.45f, -5.0f), Vec3(5.0f, 0.45f, 5.0f), Vec3(0.0f, 0.45f, 0.0f), 7);
  CollisionResult r;
  // A made-up address that this test compares and does not dereference.
  TConvex* const marker = reinterpret_cast<TConvex*>(0x40);
  r.geometryB = marker;
  SphereTriangleListTest(r, SphereShape(0.5f), Pose(Vec3(0.0f, 0.3f, 0.0f)), soup.List());
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(r.materialB, 4);
  EXPECT_NEAR(r.depth, 0.4f, kTight);
  EXPECT_TRUE(Near(r.normal, kUp, kTight));
  EXPECT_EQ(r.geometryB, marker);
}

// Spheres and capsules against a single triangle primitive, through the dispatcher: the
// same contact as against a list holding only that triangle.
TEST(Collide, SpheresAndCapsulesMeetASingleTriangle) {
  struct Case {
    const char* name;
    TConvex shape;
    Transform pose;
  };
  const Case cases[] = {
      {"sphere on the face", SphereShape(0.5f), Pose(Vec3(0.2f, 0.3f, 0.2f))},
      {"sphere beyond an edge", SphereShape(0.5f), Pose(Vec3(0.5f, 0.1f, -0.2f))},
      {"upright capsule", CapsuleShape(0.1f, 0.5f), Pose(Vec3(0.2f, 0.55f, 0.2f))},
      {"capsule across an edge", CapsuleShape(0.1f, 0.5f),
       testing::AxisPose(Vec3(-0.3f, 0.05f, 0.5f), Vec3(1.0f, 0.0f, 0.0f))},
  };
  TriangleSoup soup;
  soup.Add(kTriangle.vertex[0], kTriangle.vertex[1], kTriangle.vertex[2]);
  TConvex triangle;
  ASSERT_TRUE(triangle.MakeTriangle(soup.vertices.data(), 0, 1, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult single, listed;
    // Both flags start at 0, so a 1 below must have been written by the dispatched call.
    single.valid = 0;
    listed.valid = 0;
    Collide(single, c.shape, c.pose, triangle, Transform());
    Collide(listed, c.shape, c.pose, soup.List(), Transform());
    ASSERT_EQ(single.valid, 1);
    ASSERT_EQ(listed.valid, 1);
    EXPECT_NEAR(single.depth, listed.depth, kTight);
    EXPECT_TRUE(Near(single.normal, listed.normal, kTight));
    EXPECT_TRUE(Near(single.pointA, listed.pointA, kTight));
    EXPECT_TRUE(Near(single.pointB, listed.pointB, kTight));
  }
}

// Random spheres and capsules against random triangles: finite contacts with unit normals and
// pointB = pointA + depth * normal. Pushing a sphere out along the normal makes its contact
// shallower; a capsule's edge tests keep the shallowest edge, so a push can bring another
// feature deeper and is not checked.
TEST(SphereCylinderTriangleListTest, RandomPosesKeepTheContactConvention) {
  // The fixed seed makes a run repeatable. The compiler chooses the order in which the arguments
  // drawing from it are evaluated, so case n can differ between compilers.
  std::mt19937 rng(4242u);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  for (GeometryType type : {Sphere, Cylinder}) {
    SCOPED_TRACE(type);
    int contacts = 0;
    for (int n = 0; n < 3000; ++n) {
      TriangleSoup soup;
      soup.Add(Vec3(spread(rng), spread(rng), spread(rng)),
               Vec3(spread(rng), spread(rng), spread(rng)),
               Vec3(spread(rng), spread(rng), spread(rng)));
      const TConvex shape = testing::RandomShape(rng, type);
      const Transform pose = testing::RandomPose(rng, 0.8f);
      CollisionResult r;
      r.valid = 0;
      Collide(r, shape, pose, soup.List(), Transform());
      if (!r.valid) continue;
      ++contacts;
      ASSERT_TRUE(IsFinite(r.pointA) && IsFinite(r.pointB) && std::isfinite(r.depth)) << n;
      ASSERT_NEAR(Length(r.normal), 1.0f, 1e-4f) << n;
      ASSERT_GE(r.depth, -kContactMargin - 1e-5f) << n;
      ASSERT_TRUE(Near(r.pointB, r.pointA + r.depth * r.normal, 1e-4f)) << n;
      if (type != Sphere) continue;
      Transform moved = pose;
      // With margin m, a depth d becomes about (d - m) / 2, which is not below -m, so the moved
      // sphere tends to stay in reach and be checked. The push cannot go inwards by more than
      // rounding, as d >= -m was asserted above.
      moved.pos += 0.5f * (r.depth + kContactMargin) * r.normal;
      CollisionResult after;
      after.valid = 0;
      Collide(after, shape, moved, soup.List(), Transform());
      if (after.valid) {
        ASSERT_LT(after.depth, r.depth + 1e-4f) << n;
      }
    }
    // Guards against a run that passes because hardly any pair touched: more than a tenth of the
    // 3000 must.
    EXPECT_GT(contacts, 300);
  }
}

}  // namespace
}  // namespace halvorn
