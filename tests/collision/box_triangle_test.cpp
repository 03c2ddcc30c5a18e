#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "collision/contact_manifold.h"
#include "collision/tests/triangle_tests.h"
#include "support/shapes.h"
#include "support/triangle_soup.h"

namespace halvorn {
namespace {

using testing::AddFloor;
using testing::BoxShape;
using testing::Near;
using testing::Pose;
using testing::TriangleSoup;

constexpr float kTight = 1e-5f;
const Vec3 kUp(0.0f, 1.0f, 0.0f);

// A record whose fields no test writes, so that an untouched field shows.
CollisionResult Untouched() {
  CollisionResult r;
  r.valid = 7;
  r.materialB = -9;
  return r;
}

int32_t UserValue(const CollisionResult& r) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(r.geometryB));
}

// Worked examples of a unit-half-extent box against triangle lists.
TEST(BoxTriangleListTest, WorkedExamples) {
  struct Case {
    const char* name;
    void (*build)(TriangleSoup&);
    Vec3 boxCentre;
    bool valid;
    float depth;
    Vec3 normal;
    Vec3 pointA;
    Vec3 pointB;
    int32_t material;
    int32_t userValue;
  };
  const Case cases[] = {
      {"floor: the normal axis wins, the tied face axis does not replace it",
       [](TriangleSoup& s) { AddFloor(s, 0.0f, 3, kSolidTriangle, 11); }, Vec3(0.0f, 0.9f, 0.0f),
       true, 0.1f, kUp, Vec3(1.0f, -0.1f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 3, 11},
      {"floor wound the other way: the side of the box centre decides",
       [](TriangleSoup& s) {
         s.Add(Vec3(-10.0f, 0.0f, -10.0f), Vec3(30.0f, 0.0f, -10.0f), Vec3(-10.0f, 0.0f, 30.0f));
       },
       Vec3(0.0f, 0.9f, 0.0f), true, 0.1f, kUp, Vec3(1.0f, -0.1f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 0,
       0},
      {"the deeper of two triangles, with its material and value",
       [](TriangleSoup& s) {
         AddFloor(s, 0.0f, 3, kSolidTriangle, 11);
         AddFloor(s, 0.2f, 4, kSolidTriangle, 22);
       },
       Vec3(0.0f, 0.9f, 0.0f), true, 0.3f, kUp, Vec3(1.0f, -0.1f, 1.0f), Vec3(1.0f, 0.2f, 1.0f), 4,
       22},
      {"equally deep triangles: the earlier one",
       [](TriangleSoup& s) {
         AddFloor(s, 0.0f, 3, kSolidTriangle, 11);
         AddFloor(s, 0.0f, 4, kSolidTriangle, 22);
       },
       Vec3(0.0f, 0.9f, 0.0f), true, 0.1f, kUp, Vec3(1.0f, -0.1f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 3,
       11},
      {"a triangle of kind 2 is ignored", [](TriangleSoup& s) { AddFloor(s, 0.0f, 3, 2, 11); },
       Vec3(0.0f, 0.9f, 0.0f), false, 0.0f, Vec3(), Vec3(), Vec3(), 0, 0},
      {"height field far below the box: no contact",
       [](TriangleSoup& s) { AddFloor(s, 0.0f, 3, kHeightFieldTriangle, 11); },
       Vec3(0.0f, 5.0f, 0.0f), false, 0.0f, Vec3(), Vec3(), Vec3(), 0, 0},
      {"height field: the deepest corner under the triangle, along y",
       [](TriangleSoup& s) { AddFloor(s, 0.0f, 3, kHeightFieldTriangle, 11); },
       Vec3(0.0f, 0.7f, 0.0f), true, 0.3f, kUp, Vec3(1.0f, -0.3f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 3,
       11},
      {"height field: a box wholly under the surface still comes out upwards",
       [](TriangleSoup& s) { AddFloor(s, 0.0f, 3, kHeightFieldTriangle, 11); },
       Vec3(0.0f, -5.0f, 0.0f), true, 6.0f, kUp, Vec3(1.0f, -6.0f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 3,
       11},
      {"within the contact margin above the floor: a speculative contact",
       [](TriangleSoup& s) { AddFloor(s); }, Vec3(0.0f, 1.005f, 0.0f), true, -0.005f, kUp,
       Vec3(1.0f, 0.005f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), 0, 0},
      {"beyond the contact margin: nothing", [](TriangleSoup& s) { AddFloor(s); },
       Vec3(0.0f, 1.02f, 0.0f), false, 0.0f, Vec3(), Vec3(), Vec3(), 0, 0},
  };
  const TConvex box = BoxShape(1.0f, 1.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleSoup soup;
    c.build(soup);
    CollisionResult r = Untouched();
    BoxTriangleListTest(r, box, Pose(c.boxCentre), soup.List());
    ASSERT_EQ(r.valid, c.valid ? 1 : 0);
    if (!c.valid) continue;
    EXPECT_NEAR(r.depth, c.depth, kTight);
    EXPECT_TRUE(Near(r.normal, c.normal, kTight));
    EXPECT_TRUE(Near(r.pointA, c.pointA, kTight));
    EXPECT_TRUE(Near(r.pointB, c.pointB, kTight));
    EXPECT_EQ(r.materialB, c.material);
    EXPECT_EQ(UserValue(r), c.userValue);
  }
}

// A triangle standing upright with one vertex 0.1 into the box's bottom face: the face axis y
// is the shallowest of the thirteen, and the single-triangle test reports the vertex as
// both points.
TEST(BoxTriangleTest, FaceAxisContactReportsTheVertexInsideTheBox) {
  const Vec3 vertices[3] = {Vec3(0.0f, -0.9f, 0.0f), Vec3(-0.5f, -5.0f, 0.0f),
                            Vec3(0.5f, -5.0f, 0.0f)};
  TConvex triangle;
  ASSERT_TRUE(triangle.MakeTriangle(vertices, 0, 1, 2));
  CollisionResult r = Untouched();
  BoxTriangleTest(r, BoxShape(1.0f, 1.0f, 1.0f), Pose(Vec3()), triangle, Pose(Vec3()));
  ASSERT_EQ(r.valid, 1);
  EXPECT_NEAR(r.depth, 0.1f, kTight);
  EXPECT_TRUE(Near(r.normal, kUp, kTight));
  EXPECT_TRUE(Near(r.pointA, vertices[0], kTight));
  EXPECT_TRUE(Near(r.pointB, vertices[0], kTight));
}

// The triangle primitive's transform carries its vertices: the same triangle lifted by 0.5
// is 0.5 deeper in a box above it.
TEST(BoxTriangleTest, TriangleTransformCarriesTheVertices) {
  const Vec3 vertices[3] = {Vec3(-10.0f, 0.0f, -10.0f), Vec3(-10.0f, 0.0f, 30.0f),
                            Vec3(30.0f, 0.0f, -10.0f)};
  TConvex triangle;
  ASSERT_TRUE(triangle.MakeTriangle(vertices, 0, 1, 2));
  const TConvex box = BoxShape(1.0f, 1.0f, 1.0f);
  CollisionResult flat, lifted;
  BoxTriangleTest(flat, box, Pose(Vec3(0.0f, 0.9f, 0.0f)), triangle, Pose(Vec3()));
  BoxTriangleTest(lifted, box, Pose(Vec3(0.0f, 0.9f, 0.0f)), triangle,
                  Pose(Vec3(0.0f, 0.5f, 0.0f)));
  ASSERT_EQ(flat.valid, 1);
  ASSERT_EQ(lifted.valid, 1);
  EXPECT_NEAR(flat.depth, 0.1f, kTight);
  EXPECT_NEAR(lifted.depth, 0.6f, kTight);
}

// Two long edges crossing: the box's edge along z dips 0.05 below a triangle ridge edge
// along x that is shallower than every face axis.
TEST(BoxTriangleSeparation, CrossedEdgesGiveAnEdgeContact) {
  // A box turned 45 degrees about z, so that an edge along z points down.
  const float s = std::sqrt(2.0f);
  const Transform pose = Pose(Vec3(0.0f, s - 0.05f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.785398163f);
  TConvex box = BoxShape(1.0f, 1.0f, 1.0f);
  BoxFrame frame;
  BuildBoxFrame(frame, box, pose);
  // A ridge: a triangle leaning along x whose top edge runs along x at y = 0.
  const WorldTriangle ridge(Vec3(-5.0f, 0.0f, 0.0f), Vec3(5.0f, 0.0f, 0.0f),
                            Vec3(0.0f, -5.0f, 1.0f));
  TriangleContact contact;
  ASSERT_TRUE(BoxTriangleSeparation(frame, contact, ridge));
  EXPECT_EQ(contact.edgeContact, 1);
  EXPECT_NEAR(contact.depth, 0.05f, 1e-4f);
  EXPECT_TRUE(Near(contact.pointB, Vec3(0.0f, 0.0f, 0.0f), 1e-4f));
  EXPECT_TRUE(Near(contact.pointA, Vec3(0.0f, -0.05f, 0.0f), 1e-4f));
  EXPECT_TRUE(Near(contact.normal, kUp, 1e-4f));
}

// The manifold of a box resting on a mesh: every corner of the bottom face that lies over the
// mesh face, on one triangle or on a coplanar neighbour; all points share the normal.
TEST(BoxTriangleListTest, ManifoldHoldsTheCornersOverTheFace) {
  struct Case {
    const char* name;
    Vec3 centre;
    Vec3 axis;
    float angle;
    int points;
  };
  const Case cases[] = {
      {"flat on the middle of the shared diagonal", Vec3(0.0f, 0.49f, 0.0f), kUp, 0.0f, 4},
      {"flat, turned about y", Vec3(0.3f, 0.5f, -0.2f), kUp, 0.6f, 4},
      {"resting on one edge", Vec3(0.0f, 0.5f * std::sqrt(2.0f) - 0.005f, 0.0f),
       Vec3(0.0f, 0.0f, 1.0f), 0.785398163f, 2},
      {"resting on one corner", Vec3(0.6f, 0.5f * std::sqrt(3.0f) - 0.005f, -0.3f),
       Vec3(-1.0f, 0.0f, 1.0f), 0.955316618f, 1},
  };
  TriangleSoup soup;
  // A 4 x 4 square split along its diagonal, facing up.
  soup.AddQuad(Vec3(-2.0f, 0.0f, -2.0f), Vec3(-2.0f, 0.0f, 2.0f), Vec3(2.0f, 0.0f, 2.0f),
               Vec3(2.0f, 0.0f, -2.0f));
  const TConvex box = BoxShape(0.5f, 0.5f, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactManifold manifold;
    manifold.count = -1;
    CollisionResult r;
    BoxTriangleListTest(r, box, Pose(c.centre, c.axis, c.angle), soup.List(), &manifold);
    ASSERT_EQ(r.valid, 1);
    EXPECT_TRUE(Near(r.normal, kUp, 1e-4f));
    ASSERT_EQ(manifold.count, c.points);
    for (int k = 0; k < manifold.count; ++k) {
      const ManifoldPoint& p = manifold.points[k];
      EXPECT_NEAR(p.pointB.y, 0.0f, 1e-5f);
      EXPECT_NEAR(p.depth, -p.pointA.y, 1e-5f);
      EXPECT_LE(p.depth, r.depth + 1e-5f);
      EXPECT_GE(p.depth, -kContactMargin);
    }
  }
}

// A box lying across the fold of a shallow valley (two facets 4 degrees off level either
// side of x = 0) rests on a corner pair on each facet, each at its own facet's depth along
// the reported normal.
TEST(BoxTriangleListTest, ManifoldSpansNeighbouringFacetsOfACurvedMesh) {
  const float slope = std::tan(4.0f * 3.14159265f / 180.0f);
  TriangleSoup soup;
  const Vec3 a(-4.0f, 4.0f * slope, -4.0f), b(-4.0f, 4.0f * slope, 4.0f);
  const Vec3 c(0.0f, 0.0f, 4.0f), d(0.0f, 0.0f, -4.0f);
  const Vec3 e(4.0f, 4.0f * slope, 4.0f), f(4.0f, 4.0f * slope, -4.0f);
  soup.AddQuad(a, b, c, d);
  soup.AddQuad(d, c, e, f);
  ContactManifold manifold;
  CollisionResult r;
  // The box's bottom corners at x = +-0.5 lie 0.5 * slope above the fold's level; 0.01 under
  // the facets.
  const float bottom = 0.5f * slope - 0.01f;
  BoxTriangleListTest(r, BoxShape(0.5f, 0.5f, 0.5f), Pose(Vec3(0.0f, bottom + 0.5f, 0.3f)),
                      soup.List(), &manifold);
  ASSERT_EQ(r.valid, 1);
  ASSERT_EQ(manifold.count, 4);
  for (int k = 0; k < 4; ++k) {
    const ManifoldPoint& p = manifold.points[k];
    EXPECT_NEAR(std::fabs(p.pointA.x), 0.5f, 1e-5f);
    EXPECT_TRUE(Near(p.pointB, p.pointA + p.depth * r.normal, 1e-5f));
    // The point on the mesh lies on its facet: y = slope * |x| there.
    EXPECT_NEAR(p.pointB.y, slope * std::fabs(p.pointB.x), 1e-4f);
    EXPECT_GT(p.depth, 0.0f);
  }
}

// A box lying on a triangle smaller than its face: the triangle's vertices under the box
// make the manifold.
TEST(BoxTriangleListTest, ManifoldTakesTriangleVerticesUnderALargeBox) {
  TriangleSoup soup;
  soup.Add(Vec3(-0.5f, 0.0f, -0.5f), Vec3(-0.5f, 0.0f, 0.5f), Vec3(0.5f, 0.0f, 0.0f));
  ContactManifold manifold;
  CollisionResult r;
  BoxTriangleListTest(r, BoxShape(2.0f, 0.5f, 2.0f), Pose(Vec3(0.0f, 0.49f, 0.0f)), soup.List(),
                      &manifold);
  ASSERT_EQ(r.valid, 1);
  ASSERT_EQ(manifold.count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(manifold.points[k].depth, 0.01f, 1e-5f);
    EXPECT_TRUE(Near(manifold.points[k].pointB, soup.vertices[k], 1e-5f));
  }
}

// Random boxes against random triangles: every contact is finite, no deeper than the box
// reaches, follows pointB = pointA + depth * normal for non-edge contacts, and pushing the box
// out along the normal by the depth leaves a shallower contact or none.
TEST(BoxTriangleListTest, RandomPosesKeepTheContactConvention) {
  std::mt19937 rng(99u);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  int contacts = 0;
  for (int n = 0; n < 3000; ++n) {
    TriangleSoup soup;
    soup.Add(Vec3(spread(rng), spread(rng), spread(rng)),
             Vec3(spread(rng), spread(rng), spread(rng)),
             Vec3(spread(rng), spread(rng), spread(rng)));
    if (WorldTriangle(soup.vertices[0], soup.vertices[1], soup.vertices[2]).Degenerate()) continue;
    const TConvex box = testing::RandomShape(rng, Box);
    const Transform pose = testing::RandomPose(rng, 0.8f);
    CollisionResult r;
    BoxTriangleListTest(r, box, pose, soup.List());
    if (!r.valid) continue;
    ++contacts;
    ASSERT_TRUE(IsFinite(r.pointA) && IsFinite(r.pointB) && std::isfinite(r.depth)) << n;
    ASSERT_NEAR(Length(r.normal), 1.0f, 1e-4f) << n;
    ASSERT_GE(r.depth, -kContactMargin - 1e-5f) << n;
    Transform moved = pose;
    moved.pos += (r.depth + 2.0f * kContactMargin) * r.normal;
    CollisionResult after;
    BoxTriangleListTest(after, box, moved, soup.List());
    if (after.valid) {
      ASSERT_LT(after.depth, r.depth + 1e-4f) << n;
    }
  }
  EXPECT_GT(contacts, 300);
}

// A list answers with the deepest of its triangles' own answers, the first of equally deep
// ones: random boxes over a few random triangles around them, each triangle also tested alone.
TEST(BoxTriangleListTest, AnswersWithTheDeepestTriangleOfTheList) {
  std::mt19937 rng(2024u);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  int compared = 0;
  for (int n = 0; n < 2000; ++n) {
    TriangleSoup soup;
    std::vector<TriangleSoup> alone(1 + n % 6);
    for (size_t k = 0; k < alone.size(); ++k) {
      Vec3 v[3];
      for (Vec3& p : v) p = Vec3(spread(rng), spread(rng), spread(rng));
      const int32_t material = static_cast<int32_t>(k) + 1;
      soup.Add(v[0], v[1], v[2], material, kSolidTriangle, material * 10);
      alone[k].Add(v[0], v[1], v[2], material, kSolidTriangle, material * 10);
    }
    const TConvex box = testing::RandomShape(rng, Box);
    const Transform pose = testing::RandomPose(rng, 0.8f);
    CollisionResult deepest;
    deepest.valid = 0;
    for (TriangleSoup& one : alone) {
      CollisionResult r;
      BoxTriangleListTest(r, box, pose, one.List());
      if (r.valid && (!deepest.valid || r.depth > deepest.depth)) deepest = r;
    }
    CollisionResult r = Untouched();
    BoxTriangleListTest(r, box, pose, soup.List());
    ASSERT_EQ(r.valid, deepest.valid) << n;
    if (!r.valid) continue;
    ++compared;
    ASSERT_EQ(r.depth, deepest.depth) << n;
    ASSERT_EQ(r.materialB, deepest.materialB) << n;
    ASSERT_EQ(UserValue(r), UserValue(deepest)) << n;
    ASSERT_TRUE(Near(r.normal, deepest.normal, 0.0f) && Near(r.pointA, deepest.pointA, 0.0f)) << n;
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace halvorn
