// Scene-level behaviour of contacts: friction that holds and bodies that land flat and come to
// rest. Every figure is one that a
// sound rigid-body engine reaches with 0.02 s steps, friction 0.5 and restitution 0.4.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "halvorn.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

const Vec3 kUnitCube(1.0f, 1.0f, 1.0f);

// A world with a 100 m ground slab whose top face lies at y = 0, room for `rigid` bodies.
struct Ground {
  explicit Ground(int32_t rigid) : world(Sizes(rigid)) { world.AddGround(100.0f, 1.0f); }
  static SimulatorSizeInfo Sizes(int32_t rigid) {
    SimulatorSizeInfo info = testing::RoomFor(rigid, 1);
    info.overlapPairsCount = (rigid + 1) * 32;
    return info;
  }
  World world;
};

// A cube sent sliding at 5 m/s with mu 0.5 decelerates at mu g = 4.905 m/s^2 (within 3 %),
// travels v^2 / (2 mu g) = 2.55 m and is stopped by friction, not frozen by the rest rule.
TEST(ContactBehaviour, SlidingCubeStopsUnderFullFriction) {
  Ground g(1);
  RigidBody* cube = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f, 0.0f));
  g.world.Step(30);
  cube->SetVelocity(Vec3(5.0f, 0.0f, 0.0f));
  const float startX = cube->GetPosition().x;
  g.world.Step(10);
  const float v10 = cube->velocity.x;
  g.world.Step(20);
  const float decel = (v10 - cube->velocity.x) / (20 * 0.02f);
  EXPECT_NEAR(decel, 4.905f, 0.03f * 4.905f);
  float speedBeforeRest = 0.0f;
  for (int i = 0; i < 200 && !cube->AtRest(); ++i) {
    speedBeforeRest = Length(cube->velocity);
    g.world.Step();
  }
  EXPECT_TRUE(cube->AtRest());
  EXPECT_LT(speedBeforeRest, 0.05f);
  EXPECT_NEAR(cube->GetPosition().x - startX, 2.5f, 0.1f);
}

// Dropped flat from 5 m, a cube lands flat: it ends upright, on its face, at rest.
TEST(ContactBehaviour, CubeDroppedFlatLandsFlat) {
  Ground g(1);
  RigidBody* cube = g.world.AddBox(kUnitCube, Vec3(0.0f, 5.5f, 0.0f));
  g.world.Step(300);
  float up = 0.0f;
  for (int k = 0; k < 3; ++k) up = std::max(up, std::fabs(cube->state.rot.col[k].y));
  EXPECT_GT(up, std::cos(2.0f * 3.14159265f / 180.0f));
  EXPECT_NEAR(cube->GetPosition().y, 0.5f, 0.01f);
  EXPECT_TRUE(cube->AtRest());
}

}  // namespace
}  // namespace halvorn
