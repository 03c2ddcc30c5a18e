#include "bench_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace halvorn {
namespace bench {
namespace {

// Poses are built in double precision and stored in single precision.
constexpr float kPoseTolerance = 2e-6f;

TEST(SplitMix64, GivesTheStandardSequence) {
  // The first outputs of the standard generator seeded 12345, from a reference implementation.
  SplitMix64 rng(12345);
  EXPECT_EQ(rng.Next(), 0x22118258a9d111a0ull);
  EXPECT_EQ(rng.Next(), 0x346edce5f713f8edull);
  EXPECT_EQ(rng.Next(), 0x1e9a57bc80e6721dull);
  SplitMix64 unit(12345);
  EXPECT_DOUBLE_EQ(unit.Uniform(), double(0x22118258a9d111a0ull >> 11) / 9007199254740992.0);
}

TEST(BenchScenes, PileBodiesTakeTheSeededOffsetsAndTurns) {
  // Reference poses of bodies of pile205 (three layers, the last one partial), computed
  // independently from the scene description: grid cell, offset stream seeded 777, rotation
  // stream seeded 12345.
  struct Case {
    int index;  // among the rigid bodies, in creation order
    Vec3 position;
    Quat orientation;
  };
  const Case cases[] = {
      {0, Vec3(-6.7524061f, 1.5f, -6.7347406f),
       Quat(0.0034117f, 0.0116930f, -0.0131581f, 0.9998392f)},
      {1, Vec3(-6.7688134f, 1.5f, -5.2507517f),
       Quat(-0.0384626f, -0.0016638f, -0.0327339f, 0.9987224f)},
      {99, Vec3(6.7845490f, 1.5f, 6.7434188f),
       Quat(0.0156339f, -0.0533941f, 0.0421710f, 0.9975602f)},
      {100, Vec3(-6.7590238f, 3.0f, -6.7491828f),
       Quat(0.0317533f, 0.0023688f, 0.0010498f, 0.9994924f)},
      {204, Vec3(-6.7993305f, 4.5f, -0.7612282f),
       Quat(0.0337614f, -0.0424039f, -0.0390964f, 0.9977643f)},
  };
  for (const char* name : {"pile205", "spheres205"}) {
    SCOPED_TRACE(name);
    BuiltScene scene;
    ASSERT_TRUE(BuildScene(name, nullptr, scene));
    ASSERT_EQ(scene.RigidCount(), 205);
    ASSERT_EQ(scene.bodies.size(), 206u);  // and the ground
    for (const Case& c : cases) {
      SCOPED_TRACE(c.index);
      const SceneBody& b = scene.bodies[1 + c.index];
      ASSERT_TRUE(b.rigid);
      const RigidBody* body = static_cast<const RigidBody*>(b.body);
      const Vec3 p = body->GetPosition();
      EXPECT_NEAR(p.x, c.position.x, kPoseTolerance);
      EXPECT_NEAR(p.y, c.position.y, kPoseTolerance);
      EXPECT_NEAR(p.z, c.position.z, kPoseTolerance);
      const Quat& q = body->state.orientation;
      EXPECT_NEAR(q.x, c.orientation.x, kPoseTolerance);
      EXPECT_NEAR(q.y, c.orientation.y, kPoseTolerance);
      EXPECT_NEAR(q.z, c.orientation.z, kPoseTolerance);
      EXPECT_NEAR(q.w, c.orientation.w, kPoseTolerance);
      EXPECT_FLOAT_EQ(body->mass, 1.0f);
    }
  }
}

TEST(BenchScenes, SceneLayouts) {
  struct Case {
    const char* name;
    int rigid;
    int joints;
    int defaultSteps;
    Vec3 firstCentre;  // the first rigid body
    Vec3 lastCentre;   // the last rigid body
    float mass;
  };
  const Case cases[] = {
      {"stack10", 10, 0, 500, Vec3(0.0f, 0.75f, 0.0f), Vec3(0.0f, 9.75f, 0.0f), 1.0f},
      {"pyramid20", 210, 0, 500, Vec3(-9.5f, 0.75f, 0.0f), Vec3(0.0f, 19.75f, 0.0f), 1.0f},
      {"chain30", 30, 29, 1000, Vec3(-1.2f, 0.5f, 0.0f), Vec3(-36.0f, 0.5f, 0.0f), 0.1f},
      {"pile1000", 1000, 0, 1000, Vec3(-6.7524061f, 1.5f, -6.7347406f),
       Vec3(6.7524f, 15.0f, 6.7476f), 1.0f},
  };
  constexpr float kLayoutTolerance = 0.06f;  // pile centres move up to 0.05 from their cells
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltScene scene;
    ASSERT_TRUE(BuildScene(c.name, nullptr, scene));
    EXPECT_EQ(scene.RigidCount(), c.rigid);
    EXPECT_EQ(static_cast<int>(scene.joints.size()), c.joints);
    EXPECT_EQ(scene.defaultSteps, c.defaultSteps);
    EXPECT_FLOAT_EQ(scene.groundTop, 0.25f);
    const RigidBody* first = static_cast<const RigidBody*>(scene.bodies[1].body);
    const RigidBody* last = static_cast<const RigidBody*>(scene.bodies.back().body);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(first->GetPosition()[i], c.firstCentre[i], kLayoutTolerance);
      EXPECT_NEAR(last->GetPosition()[i], c.lastCentre[i], kLayoutTolerance);
    }
    EXPECT_FLOAT_EQ(first->mass, c.mass);
  }
}

TEST(BenchScenes, ChainStartsWithItsKickAndTightLastJoint) {
  BuiltScene scene;
  ASSERT_TRUE(BuildScene("chain30", nullptr, scene));
  const RigidBody* first = static_cast<const RigidBody*>(scene.bodies[1].body);
  EXPECT_FLOAT_EQ(first->velocity.y, 20.0f);
  EXPECT_EQ(first->collideInSet, 1);
  EXPECT_FLOAT_EQ(first->inertia.At(0, 0), 0.096f);
  const Joint* last = scene.joints.back();
  EXPECT_FLOAT_EQ(last->errorTolerance, 0.1f);
  EXPECT_EQ(last->solverIterations, 5);
}

TEST(BenchScenes, HingeIsTheDemoScene) {
  BuiltScene scene;
  ASSERT_TRUE(BuildScene("hinge", nullptr, scene));
  EXPECT_EQ(scene.RigidCount(), 3);  // two plates and the pendulum ball
  EXPECT_EQ(scene.joints.size(), 2u);
  EXPECT_FLOAT_EQ(scene.groundTop, -2.75f);
}

// World distance between a joint's paired anchors, as the runner measures it.
float JointGap(const Joint& joint) {
  float worst = 0.0f;
  const Transform a = joint.bodyA->WorldTransform();
  for (int i = 0; i < joint.anchorCount; ++i) {
    const Vec3 pb = joint.bodyB != nullptr
                        ? joint.bodyB->WorldTransform().Apply(joint.anchorsB[i].local)
                        : joint.anchorsB[i].local;
    worst = std::fmax(worst, Length(a.Apply(joint.anchorsA[i].local) - pb));
  }
  return worst;
}

TEST(BenchScenes, JointScenesHoldTheirJoints) {
  struct Case {
    const char* name;
    float largestGap;
    bool allRest;  // every rigid body is at rest at the end
  };
  // The hinge scene's damped pendulum is still settling when the scene ends.
  const Case cases[] = {{"chain30", 0.01f, true}, {"hinge", 0.02f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltScene scene;
    ASSERT_TRUE(BuildScene(c.name, nullptr, scene));
    float gap = 0.0f;
    for (int step = 0; step < scene.defaultSteps; ++step) {
      scene.simulator->Simulate(kStepSeconds, 1, nullptr);
      for (const Joint* joint : scene.joints) gap = std::fmax(gap, JointGap(*joint));
    }
    EXPECT_LE(gap, c.largestGap);
    for (const SceneBody& b : scene.bodies) {
      if (!b.rigid || !c.allRest) continue;
      EXPECT_TRUE(static_cast<const RigidBody*>(b.body)->AtRest());
    }
  }
}

TEST(BenchScenes, RefusesUnknownNames) {
  for (const char* name : {"", "pile", "pile0", "pilex", "stack-3", "pile123456789", "box10"}) {
    SCOPED_TRACE(name);
    BuiltScene scene;
    EXPECT_FALSE(BuildScene(name, nullptr, scene));
  }
}

}  // namespace
}  // namespace bench
}  // namespace halvorn
