#include "collision/mesh_triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collision/broadphase.h"
#include "halvorn.h"
#include "support/world.h"

namespace halvorn {
namespace {

static const Vec3 kVertices[6] = {
    Vec3(-4.0f, 0.0f, -4.0f), Vec3(-4.0f, 0.0f, 4.0f),
    Vec3(4.0f, 0.0f, -4.0f),  Vec3(1.0f, 1.0f, 1.0f),
    Vec3(2.0f, 2.0f, 2.0f),   Vec3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f)};

TEST(MakeTriangle, RefusesTrianglesWithoutAFace) {
  struct Case {
    const char* name;
    const Vec3* vertices;
    int32_t i0, i1, i2;
  };
  const Case cases[] = {
      {"no vertex array", nullptr, 0, 1, 2},
      {"negative index", kVertices, 0, -1, 2},
      {"vertex not finite", kVertices, 0, 1, 5},
      {"no area", kVertices, 3, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConvex g;
    EXPECT_FALSE(g.MakeTriangle(c.vertices, c.i0, c.i1, c.i2));
    EXPECT_EQ(g.type, Box);
  }
  TConvex g;
  ASSERT_TRUE(g.MakeTriangle(kVertices, 0, 1, 2));
  EXPECT_EQ(g.type, Triangle);
  EXPECT_NEAR(g.GetExtend(), std::sqrt(32.0f), 1e-5f);
}

// A body holding one triangle gets a bounding box over the triangle, so the broadphase pairs
// it, and a box dropped on it is held up by it instead of falling through (the ground body
// comes first in the pair: the triangle is tested as B, reversed).
TEST(MakeTriangle, ABoxLandsOnATriangleBody) {
  testing::World w(testing::RoomFor(1, 1));
  AnimatedBody* ground = w.sim->CreateAnimatedBody();
  ASSERT_TRUE(ground->AttachGeometry()->MakeTriangle(kVertices, 0, 1, 2));
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, 0.0f, 0.0f, 1.0f));
  const TConvex& bound = ground->geometry.bound;
  EXPECT_NEAR(bound.HalfExtents().x, 4.0f, 1e-5f);
  EXPECT_NEAR(bound.HalfExtents().y, 0.0f, 1e-5f);
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(-1.0f, 2.0f, -1.0f));
  float lowest = 2.0f;
  for (int i = 0; i < 150; ++i) {
    w.Step();
    lowest = std::fmin(lowest, box->GetPosition().y);
  }
  EXPECT_GT(lowest, 0.25f);
}

}  // namespace
}  // namespace halvorn
