#include "collision/body_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/contact_manifold.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::Pose;

constexpr float kTolerance = 2e-5f;
constexpr float kQuarterTurn = 0.5f * 3.14159265f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);
const Vec3 kUp(0.0f, 1.0f, 0.0f);

// Bodies used only as holders of primitives; the tests hand their world transforms to the
// body pair test directly.
class BodyPairTest : public ::testing::Test {
 protected:
  static SimulatorSizeInfo Sizes() {
    SimulatorSizeInfo info;
    info.geometriesCount = 400;
    return info;
  }

  BodyPairTest() : world_(Sizes()) {}

  Body* NewBody() { return world_.sim->CreateAnimatedBody(); }

  static TConvex* AddBox(Body* body, const Vec3& half, const Transform& local) {
    TConvex* g = body->AttachGeometry();
    g->MakeBox(2.0f * half.x, 2.0f * half.y, 2.0f * half.z);
    g->SetTransform(local);
    body->RecomputeBounds();
    return g;
  }
  static TConvex* AddSphere(Body* body, float radius, const Vec3& position) {
    TConvex* g = body->AttachGeometry();
    g->MakeSphere(2.0f * radius);
    g->SetTransform(Pose(position));
    body->RecomputeBounds();
    return g;
  }
  static TConvex* AddCapsule(Body* body, float radius, float halfHeight, const Transform& local) {
    TConvex* g = body->AttachGeometry();
    g->MakeCylinder(2.0f * radius, 2.0f * halfHeight);
    g->SetTransform(local);
    body->RecomputeBounds();
    return g;
  }

  testing::World world_;
};

TEST_F(BodyPairTest, BodyWithoutPrimitivesNeverCollides) {
  Body* empty = NewBody();
  Body* box = NewBody();
  AddBox(box, Vec3(1.0f, 1.0f, 1.0f), Pose(kOrigin));
  struct Case {
    const char* name;
    Body* a;
    Body* b;
  };
  const Case cases[] = {{"A empty", empty, box}, {"B empty", box, empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    r.valid = 1;
    CollideBodies(r, c.a->geometry, Pose(kOrigin), c.b->geometry, Pose(kOrigin));
    EXPECT_EQ(r.valid, 0);
  }
}

// A primitive pair's contact stands for its bodies, however many primitives they have, when
// it is deeper than -kContactMargin: a capsule lying 0.5 above a box's top face touches it at
// depth 0, a box a little above it touches speculatively, and one beyond the margin does not.
TEST_F(BodyPairTest, ContactsWithinTheMarginStandForSingleAndSeveralPrimitives) {
  Body* single = NewBody();
  AddCapsule(single, 0.5f, 1.0f, testing::AxisPose(kOrigin, Vec3(1.0f, 0.0f, 0.0f)));
  Body* several = NewBody();
  AddCapsule(several, 0.5f, 1.0f, testing::AxisPose(kOrigin, Vec3(1.0f, 0.0f, 0.0f)));
  AddSphere(several, 0.2f, Vec3(0.0f, 0.0f, 0.4f));
  // Two cubes of half size 0.5: the first with its bottom face `gap` above the box's top
  // face once the body stands at height 1.5, the second 0.5 higher.
  auto cubes = [&](float gap) {
    Body* body = NewBody();
    AddBox(body, Vec3(0.5f, 0.5f, 0.5f), Pose(Vec3(-0.5f, gap, 0.0f)));
    AddBox(body, Vec3(0.5f, 0.5f, 0.5f), Pose(Vec3(0.5f, 0.5f, 0.0f)));
    return body;
  };
  Body* box = NewBody();
  AddBox(box, Vec3(1.0f, 1.0f, 1.0f), Pose(kOrigin));

  struct Case {
    const char* name;
    Body* a;
    bool valid;
    float depth;
  };
  const Case cases[] = {{"one primitive each", single, true, 0.0f},
                        {"A with two primitives", several, true, 0.0f},
                        {"cubes, gap within the margin", cubes(0.006f), true, -0.006f},
                        {"cubes, gap beyond the margin", cubes(0.0105f), false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    CollideBodies(r, box->geometry, Pose(kOrigin), c.a->geometry, Pose(Vec3(0.0f, 1.5f, 0.0f)));
    ASSERT_EQ(r.valid, c.valid ? 1 : 0);
    if (c.valid) {
      EXPECT_NEAR(r.depth, c.depth, kTolerance);
      EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, -1.0f, 0.0f), kTolerance));
    }
  }
}

// The manifold handed back is that of the winning primitive pair, in world coordinates: a
// box's face gives its points, a sphere none (its one point is the contact itself).
TEST_F(BodyPairTest, ManifoldComesFromTheWinningPrimitivePair) {
  Body* slab = NewBody();
  AddBox(slab, Vec3(5.0f, 0.5f, 5.0f), Pose(kOrigin));
  struct Case {
    const char* name;
    float sphereHeight;  // of the sphere's centre in its body, the cube's being 0
    int32_t count;
    float depth;
  };
  // The body stands at y = 0.98: its cube 0.02 deep in the slab, its sphere 0.02 less the
  // sphere's height.
  const Case cases[] = {{"the cube is deeper", 0.01f, 4, 0.02f},
                        {"the sphere is deeper", -0.01f, 0, 0.03f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body* body = NewBody();
    AddBox(body, Vec3(0.5f, 0.5f, 0.5f), Pose(Vec3(-1.0f, 0.0f, 0.0f)));
    AddSphere(body, 0.5f, Vec3(1.0f, c.sphereHeight, 0.0f));
    CollisionResult r;
    ContactManifold m;
    m.count = -1;
    CollideBodies(r, body->geometry, Pose(Vec3(0.0f, 0.98f, 0.0f)), slab->geometry, Pose(kOrigin),
                  &m);
    ASSERT_EQ(r.valid, 1);
    EXPECT_NEAR(r.depth, c.depth, kTolerance);
    ASSERT_EQ(m.count, c.count);
    for (int32_t i = 0; i < m.count; ++i) {
      const ManifoldPoint& p = m.points[i];
      EXPECT_NEAR(std::fabs(p.pointA.x + 1.0f), 0.5f, kTolerance) << "a corner of the cube";
      EXPECT_NEAR(p.pointA.y, 0.48f, kTolerance);
      EXPECT_NEAR(p.depth, 0.02f, kTolerance);
    }
  }
}

TEST_F(BodyPairTest, DeepestPrimitiveContactWinsAndTheFirstOfEqualOnes) {
  Body* box = NewBody();
  AddBox(box, Vec3(2.0f, 0.5f, 2.0f), Pose(kOrigin));
  struct Case {
    const char* name;
    float firstHeight;
    float secondHeight;
    int winner;
    float depth;
  };
  // Spheres of radius 0.5 above the top face y = 0.5, 2 apart along x.
  const Case cases[] = {
      {"second deeper", 0.9f, 0.8f, 1, 0.2f},
      {"first deeper", 0.7f, 0.9f, 0, 0.3f},
      {"equally deep: first added", 0.85f, 0.85f, 0, 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body* spheres = NewBody();
    TConvex* added[2] = {AddSphere(spheres, 0.5f, Vec3(-1.0f, c.firstHeight, 0.0f)),
                         AddSphere(spheres, 0.5f, Vec3(1.0f, c.secondHeight, 0.0f))};
    CollisionResult r;
    CollideBodies(r, spheres->geometry, Pose(kOrigin), box->geometry, Pose(kOrigin));
    ASSERT_EQ(r.valid, 1);
    EXPECT_EQ(r.geometryA, added[c.winner]);
    EXPECT_EQ(r.geometryB, box->geometry.firstGeometry);
    EXPECT_NEAR(r.depth, c.depth, kTolerance);
    EXPECT_TRUE(testing::Near(r.normal, kUp, kTolerance));
  }
}

// Primitives that touch while the bodies' bounding boxes, left stale, do not: the boxes are
// tested first and no primitive pair is tried.
TEST_F(BodyPairTest, BoundingBoxesThatMissCutThePrimitiveTests) {
  Body* a = NewBody();
  AddSphere(a, 0.5f, Vec3(-3.0f, 0.0f, 0.0f));
  TConvex* moved = AddSphere(a, 0.5f, Vec3(-2.0f, 0.0f, 0.0f));
  Body* b = NewBody();
  AddSphere(b, 0.5f, Vec3(0.0f, 0.0f, 0.0f));
  AddSphere(b, 0.5f, Vec3(0.0f, 2.0f, 0.0f));

  CollisionResult r;
  CollideBodies(r, a->geometry, Pose(kOrigin), b->geometry, Pose(kOrigin));
  EXPECT_EQ(r.valid, 0);

  moved->SetTransform(Pose(Vec3(-0.8f, 0.0f, 0.0f)));
  CollideBodies(r, a->geometry, Pose(kOrigin), b->geometry, Pose(kOrigin));
  EXPECT_EQ(r.valid, 0) << "stale bounds must still cull";

  a->RecomputeBounds();
  CollideBodies(r, a->geometry, Pose(kOrigin), b->geometry, Pose(kOrigin));
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(r.geometryA, moved);
  EXPECT_NEAR(r.depth, 0.2f, kTolerance);
}

// A capsule turned a quarter in its body frame lies flat: 0.05 into the row of boxes below.
// Tested upright, it would reach 1.05 into them.
TEST_F(BodyPairTest, PrimitivesAreTestedInTheirOwnOrientation) {
  Body* capsule = NewBody();
  AddCapsule(capsule, 0.25f, 1.0f, Pose(kOrigin, Vec3(0.0f, 0.0f, 1.0f), kQuarterTurn));
  Body* boxes = NewBody();
  for (float x : {-1.0f, 0.0f, 1.0f}) {
    AddBox(boxes, Vec3(0.5f, 0.5f, 0.5f), Pose(Vec3(x, 0.0f, 0.0f)));
  }
  CollisionResult r;
  CollideBodies(r, capsule->geometry, Pose(Vec3(0.0f, 0.7f, 0.0f)), boxes->geometry, Pose(kOrigin));
  ASSERT_EQ(r.valid, 1);
  EXPECT_NEAR(r.depth, 0.05f, kTolerance);
  EXPECT_TRUE(testing::Near(r.normal, kUp, kTolerance));
}

// The finished contact carries arms from each body's position, the arms in each body's
// frame, the world points, and the primitives with their materials.
TEST_F(BodyPairTest, FinishedContactHoldsArmsPointsAndMaterials) {
  Body* a = NewBody();
  TConvex* sphere = AddSphere(a, 0.5f, Vec3(1.0f, 0.0f, 0.0f));
  sphere->materialIndex = 3;
  Body* b = NewBody();
  TConvex* box = AddBox(b, Vec3(2.0f, 0.5f, 2.0f), Pose(kOrigin));
  box->materialIndex = 5;

  struct Case {
    const char* name;
    bool secondPrimitive;
  };
  const Case cases[] = {{"one primitive each", false}, {"A with two primitives", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.secondPrimitive) AddSphere(a, 0.1f, Vec3(-1.0f, 0.0f, 0.0f));
    // A turned a quarter about y: the sphere at local x = 1 sits at world z = -1 + 2 = 1.
    const Transform ta = Pose(Vec3(0.0f, 0.9f, 2.0f), kUp, kQuarterTurn);
    const Transform tb = Pose(Vec3(0.0f, 0.0f, 1.0f));
    CollisionResult r;
    CollideBodies(r, a->geometry, ta, b->geometry, tb);
    ASSERT_EQ(r.valid, 1);
    const Vec3 onSphere(0.0f, 0.4f, 1.0f);
    const Vec3 onBox(0.0f, 0.5f, 1.0f);
    EXPECT_NEAR(r.depth, 0.1f, kTolerance);
    EXPECT_TRUE(testing::Near(r.worldPointA, onSphere, kTolerance));
    EXPECT_TRUE(testing::Near(r.worldPointB, onBox, kTolerance));
    EXPECT_TRUE(testing::Near(r.pointA, onSphere - ta.pos, kTolerance));
    EXPECT_TRUE(testing::Near(r.pointB, onBox - tb.pos, kTolerance));
    EXPECT_TRUE(testing::Near(r.localArmA, Vec3(1.0f, -0.5f, 0.0f), kTolerance));
    EXPECT_TRUE(testing::Near(r.localArmB, Vec3(0.0f, 0.5f, 0.0f), kTolerance));
    EXPECT_EQ(r.geometryA, sphere);
    EXPECT_EQ(r.geometryB, box);
    EXPECT_EQ(r.materialA, 3);
    EXPECT_EQ(r.materialB, 5);
  }
}

// More primitives pass the bounding-box filter than a candidate list holds: every one of
// them is still paired, so the deepest contact is found however far down the list it is.
TEST_F(BodyPairTest, CandidatesBeyondTheListRoomAreStillPaired) {
  constexpr int kSpheres = kCandidateListCapacity + 20;
  struct Case {
    const char* name;
    int deepest;
  };
  const Case cases[] = {{"deepest within the room", 10},
                        {"deepest past the room", kCandidateListCapacity + 5},
                        {"deepest last", kSpheres - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body* a = NewBody();
    std::vector<TConvex*> spheres;
    for (int n = 0; n < kSpheres; ++n) {
      const float height = n == c.deepest ? 0.6f : 0.9f;
      spheres.push_back(AddSphere(a, 0.5f, Vec3(0.05f * n - 3.0f, height, 0.0f)));
    }
    Body* b = NewBody();
    AddBox(b, Vec3(4.0f, 0.5f, 1.0f), Pose(kOrigin));
    AddBox(b, Vec3(0.5f, 0.5f, 0.5f), Pose(Vec3(0.0f, -5.0f, 0.0f)));
    CollisionResult r;
    CollideBodies(r, a->geometry, Pose(kOrigin), b->geometry, Pose(kOrigin));
    ASSERT_EQ(r.valid, 1);
    EXPECT_EQ(r.geometryA, spheres[c.deepest]);
    EXPECT_NEAR(r.depth, 0.4f, kTolerance);
  }
}

}  // namespace
}  // namespace halvorn
