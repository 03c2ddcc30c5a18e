// The two demo scenes as built, before and at their first frames.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "halvorn.h"
#include "scene_store.h"
#include "scenes/scenes.h"
#include "support/world.h"

namespace halvorn {
namespace {

// One scene with the totals it must have once built. Each body carries one geometry, so geometries
// is the sum of the two body counts: 30 + 1 = 31 for the chain and 3 + 3 = 6 for the hinge scene.
struct SceneCase {
  const char* name;
  void (*build)(SceneStore&);
  int32_t rigidBodies, animatedBodies, joints, geometries;
};

// A chain of 30 boxes needs 29 joints, one between each pair of neighbours.
const SceneCase kScenes[] = {
    {"chain", BuildChainScene, 30, 1, 29, 31},
    {"hinge", BuildHingeScene, 3, 3, 2, 6},
};

// The store's counts alone would not reveal a refused body, because a failed add uses a slot too.
// The slots are therefore checked for null one by one, and the simulator's own counts are compared
// with the same numbers.
TEST(Scenes, CountsAndNoExhaustedPool) {
  for (const SceneCase& c : kScenes) {
    SCOPED_TRACE(c.name);
    SceneStore store;
    c.build(store);
    ASSERT_NE(store.simulator, nullptr);
    const Simulator& sim = *store.simulator;
    EXPECT_EQ(store.rigidCount, c.rigidBodies);
    EXPECT_EQ(store.animatedCount, c.animatedBodies);
    EXPECT_EQ(store.rigidCapacity, 100);
    EXPECT_EQ(store.animatedCapacity, 10);
    for (int i = 0; i < store.rigidCount; ++i) {
      EXPECT_NE(store.rigidBodies[i], nullptr) << "rigid slot " << i;
      EXPECT_EQ(store.rigidBodies[i]->GetGeometryCount(), 1) << "rigid slot " << i;
    }
    for (int i = 0; i < store.animatedCount; ++i) {
      EXPECT_NE(store.animatedBodies[i], nullptr) << "animated slot " << i;
      EXPECT_EQ(store.animatedBodies[i]->GetGeometryCount(), 1) << "animated slot " << i;
    }
    EXPECT_EQ(sim.rigidBodies.count, c.rigidBodies);
    EXPECT_EQ(sim.animatedBodies.count, c.animatedBodies);
    EXPECT_EQ(sim.jointPool.usedCount, c.joints);
    EXPECT_EQ(sim.geometryPool.usedCount, c.geometries);
    // Strictly less, because a pool that is exactly full looks the same as one that has refused a
    // request.
    EXPECT_LT(sim.rigidPool.usedCount, sim.rigidPool.capacity);
    EXPECT_LT(sim.animatedPool.usedCount, sim.animatedPool.capacity);
    EXPECT_LT(sim.geometryPool.usedCount, sim.geometryPool.capacity);
    EXPECT_LT(sim.jointPool.usedCount, sim.jointPool.capacity);
    EXPECT_LT(sim.constraintSetPool.usedCount, sim.constraintSetPool.capacity);
  }
}

// Runs one simulated second, 50 frames of 0.02, for each scene. The capture is attached after the
// build, so only messages from stepping are collected.
TEST(Scenes, FirstFramesReportNoMessage) {
  constexpr int kFrames = 50;
  for (const SceneCase& c : kScenes) {
    SCOPED_TRACE(c.name);
    SceneStore store;
    c.build(store);
    ASSERT_NE(store.simulator, nullptr);
    testing::LogCapture log(store.simulator);
    store.simulator->SetLogLevel(1);
    for (int i = 0; i < kFrames; ++i) {
      store.Step(0.02f);
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
  }
}

// The spacing of the centres equals the box length of 1.2, so neighbouring end faces touch. Box 0
// has its centre at -1.2 and spans -1.8 to -0.6; box 1 has its centre at -2.4 and begins at -1.8.
TEST(ChainScene, BoxesLieEndToEndAlongNegativeX) {
  SceneStore store;
  BuildChainScene(store);
  for (int i = 0; i < store.rigidCount; ++i) {
    SCOPED_TRACE(i);
    RigidBody* box = store.rigidBodies[i];
    const Vec3 p = box->GetPosition();
    EXPECT_FLOAT_EQ(p.x, -(i + 1) * 1.2f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(p.z, 0.0f);
    EXPECT_FLOAT_EQ(box->mass, 0.1f);
    // The same value is expected about each axis, although the box is longer in x than in y and z.
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_FLOAT_EQ(box->inertia.At(axis, axis), 0.096f) << "axis " << axis;
    }
    Vec3 size;
    // Rewinding makes NextGeometry start from the body's first geometry, which is also its only
    // one. BoxLengths must succeed before size is compared, otherwise the zeros or leftovers in it
    // would be judged.
    box->RewindGeometry();
    ASSERT_TRUE(box->NextGeometry()->BoxLengths(size));
    EXPECT_FLOAT_EQ(size.x, 1.2f);
    EXPECT_FLOAT_EQ(size.y, 0.5f);
    EXPECT_FLOAT_EQ(size.z, 0.5f);
    EXPECT_EQ(box->collideInSet, 1);
  }
  // Literal end positions back up the formula in the loop, which would pass without checking a
  // thing if the store held no bodies.
  EXPECT_FLOAT_EQ(store.rigidBodies[0]->GetPosition().x, -1.2f);
  EXPECT_FLOAT_EQ(store.rigidBodies[29]->GetPosition().x, -36.0f);
  Vec3 slab;
  store.animatedBodies[0]->RewindGeometry();
  ASSERT_TRUE(store.animatedBodies[0]->NextGeometry()->BoxLengths(slab));
  EXPECT_FLOAT_EQ(slab.x, 100.0f);
  EXPECT_FLOAT_EQ(slab.y, 0.5f);
  EXPECT_FLOAT_EQ(slab.z, 100.0f);
}

// Reads the pool records by index, so it relies on the joints being created in chain order. Joint
// i has the later box i + 1 as body A and box i as body B; joint 28, the last, ties box 29 to box
// 28.
TEST(ChainScene, JointsLinkNeighboursAndTheLastIsTighter) {
  SceneStore store;
  BuildChainScene(store);
  const ObjectPool<Joint>& joints = store.simulator->jointPool;
  ASSERT_EQ(joints.usedCount, 29);
  for (int i = 0; i < 29; ++i) {
    SCOPED_TRACE(i);
    const Joint& joint = joints.records[i];
    EXPECT_EQ(joint.type, JointType::Ball);
    EXPECT_EQ(joint.bodyA, store.rigidBodies[i + 1]);
    EXPECT_EQ(joint.bodyB, store.rigidBodies[i]);
  }
  EXPECT_FLOAT_EQ(joints.records[28].errorTolerance, 0.1f);
  EXPECT_EQ(joints.records[28].solverIterations, 5);
  // The neighbouring joint must differ, which shows that the setting belongs to the last joint and
  // is not shared by the whole chain.
  EXPECT_NE(joints.records[27].solverIterations, 5);
}

// The handler is called before any step, so the velocity is exactly what the key set, with no
// gravity or joint forces mixed in. Only the lower-case letter kicks; 27 is the ASCII code of
// Escape.
TEST(ChainScene, KickKeyBeforeTheFirstFrame) {
  struct Case {
    unsigned char key;
    float expectedVy;
  };
  const Case cases[] = {{'i', 20.0f}, {'I', 0.0f}, {'w', 0.0f}, {27, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << static_cast<int>(c.key));
    SceneStore store;
    BuildChainScene(store);
    OnChainSceneKey(store, c.key);
    const Vec3 v = store.rigidBodies[0]->velocity;
    EXPECT_FLOAT_EQ(v.x, 0.0f);
    EXPECT_FLOAT_EQ(v.y, c.expectedVy);
    EXPECT_FLOAT_EQ(v.z, 0.0f);
    for (int i = 1; i < store.rigidCount; ++i) {
      EXPECT_FLOAT_EQ(store.rigidBodies[i]->velocity.y, 0.0f) << "only box 0 is kicked";
    }
  }
}

// Positions are read straight after the build, before gravity or joints can move a body. The ball
// starts level with the animated sphere at height 30 and 10 away from it in x, so the pendulum
// begins stretched out sideways.
TEST(HingeScene, BodiesWhereTheSceneNamesThem) {
  SceneStore store;
  BuildHingeScene(store);
  struct Expected {
    Body* body;
    Vec3 position;
  };
  RigidBody* plateA = store.rigidBodies[0];
  RigidBody* plateB = store.rigidBodies[1];
  RigidBody* ball = store.rigidBodies[2];
  const Expected rigid[] = {
      {plateA, Vec3(0.0f, 15.0f, 0.0f)},
      {plateB, Vec3(0.0f, 15.0f, 10.0f)},
      {ball, Vec3(10.0f, 30.0f, 0.0f)},
  };
  for (const Expected& e : rigid) {
    const Vec3 p = static_cast<RigidBody*>(e.body)->GetPosition();
    EXPECT_FLOAT_EQ(p.x, e.position.x);
    EXPECT_FLOAT_EQ(p.y, e.position.y);
    EXPECT_FLOAT_EQ(p.z, e.position.z);
  }
  const Vec3 animated[] = {Vec3(0.0f, -3.0f, 0.0f), Vec3(0.0f, 0.0f, 3.0f),
                           Vec3(0.0f, 30.0f, 0.0f)};
  for (int i = 0; i < 3; ++i) {
    const Vec3 p = store.animatedBodies[i]->GetPosition();
    EXPECT_FLOAT_EQ(p.x, animated[i].x) << i;
    EXPECT_FLOAT_EQ(p.y, animated[i].y) << i;
    EXPECT_FLOAT_EQ(p.z, animated[i].z) << i;
  }
  EXPECT_FLOAT_EQ(plateA->mass, 0.05f);
  EXPECT_FLOAT_EQ(plateB->mass, 0.05f);
  EXPECT_FLOAT_EQ(ball->mass, 1.0f);
  EXPECT_EQ(plateA->collideInSet, 1);
  EXPECT_EQ(plateB->collideInSet, 1);

  // diameter is reused for three shapes. Each ASSERT ends the test if the geometry is not of the
  // requested kind, so a value left from the previous shape is not compared by mistake.
  float diameter = 0.0f;
  float height = 0.0f;
  store.animatedBodies[1]->RewindGeometry();
  ASSERT_TRUE(store.animatedBodies[1]->NextGeometry()->CylinderSize(diameter, height));
  EXPECT_FLOAT_EQ(diameter, 10.0f);
  EXPECT_FLOAT_EQ(height, 5.0f);
  store.animatedBodies[2]->RewindGeometry();
  ASSERT_TRUE(store.animatedBodies[2]->NextGeometry()->SphereDiameter(diameter));
  EXPECT_FLOAT_EQ(diameter, 3.0f);
  ball->RewindGeometry();
  ASSERT_TRUE(ball->NextGeometry()->SphereDiameter(diameter));
  EXPECT_FLOAT_EQ(diameter, 2.0f);
}

// Depends on creation order: the hinge is record 0 and the pendulum record 1. The limits are
// symmetric at 0.9 pi, which in radians is 162 degrees either way. The pendulum's body A is the
// moving ball and its body B the animated sphere.
TEST(HingeScene, HingeAndPendulumJoints) {
  SceneStore store;
  BuildHingeScene(store);
  const ObjectPool<Joint>& joints = store.simulator->jointPool;
  ASSERT_EQ(joints.usedCount, 2);
  const Joint& hinge = joints.records[0];
  EXPECT_EQ(hinge.type, JointType::Hinge);
  EXPECT_EQ(hinge.bodyA, store.rigidBodies[0]);
  EXPECT_EQ(hinge.bodyB, store.rigidBodies[1]);
  EXPECT_FLOAT_EQ(hinge.limit.lower, -2.8274333f);
  EXPECT_FLOAT_EQ(hinge.limit.upper, 2.8274333f);
  EXPECT_NE(hinge.limit.enabled, 0);
  EXPECT_FLOAT_EQ(hinge.length, 10.0f);
  const Joint& pendulum = joints.records[1];
  EXPECT_EQ(pendulum.type, JointType::Ball);
  EXPECT_EQ(pendulum.bodyA, store.rigidBodies[2]);
  EXPECT_EQ(pendulum.bodyB, store.animatedBodies[2]);
  EXPECT_FLOAT_EQ(pendulum.damping, 50.0f);
}

// Uses the key that kicks the chain in the other scene. Without a step, a vertical velocity other
// than zero could come only from the build or the key handler.
TEST(HingeScene, KeysChangeNothing) {
  SceneStore store;
  BuildHingeScene(store);
  OnHingeSceneKey(store, 'i');
  for (int i = 0; i < store.rigidCount; ++i) {
    EXPECT_FLOAT_EQ(store.rigidBodies[i]->velocity.y, 0.0f) << i;
  }
}

}  // namespace
}  // namespace halvorn
