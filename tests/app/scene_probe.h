#pragma once

// Helpers of the scene behaviour tests: joint anchors followed through time and the
// finiteness of every body's state.

#include <gtest/gtest.h>

#include "halvorn.h"
#include "scene_store.h"

namespace halvorn {
namespace testing {

constexpr float kFrame = 0.02f;     // the programs' fixed frame time
constexpr float kJointGap = 0.05f;  // largest allowed distance between paired joint anchors

// Two points fixed in two bodies that a joint holds together.
struct AnchorPair {
  Body* a;
  Body* b;
  Vec3 localA;
  Vec3 localB;
};

inline Transform WorldTransformOf(Body* body) {
  if (body->isRigid != 0) {
    return static_cast<RigidBody*>(body)->GetTransform();
  }
  return static_cast<AnimatedBody*>(body)->GetTransform();
}

inline float Gap(const AnchorPair& pair) {
  return Length(WorldTransformOf(pair.a).Apply(pair.localA) -
                WorldTransformOf(pair.b).Apply(pair.localB));
}

// The local points of two bodies that coincide with `world` as the scene builds them.
inline AnchorPair PairAt(Body* a, Body* b, const Vec3& world) {
  const Transform ta = WorldTransformOf(a);
  const Transform tb = WorldTransformOf(b);
  return {a, b, Inverse(ta).Apply(world), Inverse(tb).Apply(world)};
}

inline bool AllFinite(const SceneStore& store) {
  for (int i = 0; i < store.rigidCount; ++i) {
    const RigidBody* body = store.rigidBodies[i];
    if (!IsFinite(body->GetPosition()) || !IsFinite(body->velocity) ||
        !IsFinite(body->angularVelocity) || !IsFinite(body->GetRotation().col[0]) ||
        !IsFinite(body->GetRotation().col[1]) || !IsFinite(body->GetRotation().col[2])) {
      return false;
    }
  }
  return true;
}

// Advances one frame and checks that nothing went non-finite.
inline void Frame(SceneStore& store, int frame) {
  store.Step(kFrame);
  ASSERT_TRUE(AllFinite(store)) << "non-finite state after frame " << frame;
}

}  // namespace testing
}  // namespace halvorn
