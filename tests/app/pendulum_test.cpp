// The hinge scene's pendulum: a ball on a damped ball joint, 10 from a fixed anchor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "halvorn.h"
#include "scene_probe.h"
#include "scene_store.h"
#include "scenes/scenes.h"
#include "support/fp_traps.h"

namespace halvorn {
namespace {

using testing::Frame;

class Pendulum : public ::testing::Test {
 protected:
  testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  void SetUp() override {
    BuildHingeScene(store);
    ASSERT_EQ(store.rigidCount, 3);
    ASSERT_EQ(store.animatedCount, 3);
    ball = store.rigidBodies[2];
    anchor = store.animatedBodies[2];
  }

  float ArmLength() const { return Length(ball->GetPosition() - anchor->GetPosition()); }

  // Energy of the pendulum per unit mass, measured from the anchor's height.
  float PendulumEnergy() const {
    const float height = ball->GetPosition().y - anchor->GetPosition().y;
    return 0.5f * LengthSquared(ball->velocity) + 9.81f * height;
  }

  SceneStore store;
  RigidBody* ball = nullptr;
  AnimatedBody* anchor = nullptr;
};

TEST_F(Pendulum, SwingDecaysOnAFixedArm) {
  constexpr float kArm = 10.0f;
  constexpr float kArmSlack = 0.05f;
  constexpr int kFramesPerSecond = 50;
  constexpr int kSeconds = 30;
  // A damped swing never gains energy; joint correction may add a little rounding.
  constexpr float kEnergySlack = 0.05f;
  float energy = PendulumEnergy();
  const float startEnergy = energy;
  float worstArmError = 0.0f;
  for (int s = 0; s < kSeconds; ++s) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      Frame(store, s * kFramesPerSecond + f);
      if (HasFatalFailure()) return;
      worstArmError = std::max(worstArmError, std::fabs(ArmLength() - kArm));
    }
    const float now = PendulumEnergy();
    EXPECT_LE(now, energy + kEnergySlack) << "energy grew in second " << s;
    energy = now;
  }
  EXPECT_LT(worstArmError, kArmSlack);
  // Hanging still below the anchor: energy -g * arm, the start's (0, level) lost.
  const float bottomEnergy = -9.81f * kArm;
  EXPECT_LT(energy - bottomEnergy, 0.05f * (startEnergy - bottomEnergy));
  EXPECT_NEAR(ball->GetPosition().x, anchor->GetPosition().x, 0.5f);
  EXPECT_NEAR(ball->GetPosition().z, anchor->GetPosition().z, 0.5f);
}

}  // namespace
}  // namespace halvorn
