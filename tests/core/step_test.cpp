#include <gtest/gtest.h>

#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

TEST(Step, FreeFallFirstTwoSubSteps) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  world.Step();
  EXPECT_EQ(body->velocity.y, 0.0f);
  const float y1 = body->state.pos.y;
  world.Step();
  EXPECT_FLOAT_EQ(body->velocity.y, -0.1962f);
  EXPECT_NEAR(body->state.pos.y - y1, -0.1962f * 0.02f - 9.81f * 0.0002f, 1e-7f);
}

}  // namespace
}  // namespace halvorn
