#pragma once

// The small mixed scene of the bad-input tests: every kind of body, primitive and joint the
// public setters reach, in one world.

#include <gtest/gtest.h>

#include "core/simulator.h"
#include "dynamics/joint.h"
#include "support/world.h"

namespace halvorn {
namespace testing {

// A ground slab, a box resting on it, a sphere and a capsule above it, the sphere hung from
// an animated anchor by a ball joint and the capsule hinged to the box.
struct JointedScene {
  explicit JointedScene(const SimulatorSizeInfo& info = SimulatorSizeInfo());

  // Every rigid body of the world is finite; names the first that is not.
  ::testing::AssertionResult Finite() const;

  World world;
  AnimatedBody* ground = nullptr;
  RigidBody* box = nullptr;
  RigidBody* sphere = nullptr;
  RigidBody* capsule = nullptr;
  AnimatedBody* anchor = nullptr;
  Joint* ball = nullptr;
  Joint* hinge = nullptr;
};

}  // namespace testing
}  // namespace halvorn
