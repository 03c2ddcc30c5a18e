// Joints on bodies and settings at the edge of the useful range: the joint must keep its
// bodies finite and never put energy into them.

#include <gtest/gtest.h>

#include <cmath>

#include "support/joint_world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::AddJoint;
using testing::BodyIsFinite;
using testing::FrameAt;

TEST(JointRobustnessTest, StrongDampingOnLightBodiesOnlySlowsTheSpin) {
  // Damping acts as a torque over the step; on a body whose inverse inertia is large the
  // torque of a plain factor would turn the spin round ever harder.
  struct Case {
    const char* name;
    JointType type;
    bool rigidB;
    float inertia;
    float damping;
  };
  const Case cases[] = {
      {"ball on anchor, inertia 1e-4", JointType::Ball, false, 1e-4f, 5.0f},
      {"ball on anchor, inertia 0.01", JointType::Ball, false, 0.01f, 50.0f},
      {"ball between light bodies", JointType::Ball, true, 1e-3f, 5.0f},
      {"hinge between light bodies", JointType::Hinge, true, 1e-3f, 5.0f},
      {"hinge on anchor, inertia 1e-5", JointType::Hinge, false, 1e-5f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim = testing::MakeWorld();
    const Vec3 moments(c.inertia, c.inertia, c.inertia);
    RigidBody* a = AddBody(sim, Vec3(0.0f, 0.0f, 0.0f), 1.0f, moments);
    Body* b = c.rigidB ? static_cast<Body*>(AddBody(sim, Vec3(0.0f, 1.0f, 0.0f), 1.0f, moments))
                       : static_cast<Body*>(AddAnchor(sim, Vec3(0.0f, 1.0f, 0.0f)));
    a->EnableGravity(0);
    if (c.rigidB) static_cast<RigidBody*>(b)->EnableGravity(0);
    Joint* joint = AddJoint(sim, a, b, c.type, FrameAt(Vec3(0.0f, 0.5f, 0.0f)));
    ASSERT_TRUE(joint->SetDamping(c.damping));
    // Spin about the joint axis (y), which a hinge leaves free.
    const float spin = 10.0f;
    a->SetAngularMomentum(Vec3(0.0f, spin * c.inertia, 0.0f));
    float largest = 0.0f;
    for (int i = 0; i < 200; ++i) {
      sim->Simulate(0.02f, 1, nullptr);
      ASSERT_TRUE(BodyIsFinite(a)) << "call " << i + 1;
      largest = std::fmax(largest, Length(a->angularVelocity));
    }
    EXPECT_LE(largest, spin * 1.01f);
    // The damping acts on the spin of A relative to B (B shares the momentum it takes).
    const Vec3 spinB = c.rigidB ? static_cast<RigidBody*>(b)->angularVelocity : Vec3();
    EXPECT_LT(std::fabs(a->angularVelocity.y - spinB.y), 0.5f * spin) << "the damping still acts";
    Simulator::Destroy(sim);
  }
}

TEST(JointRobustnessTest, DampingOfManyJointsOnOneBodyOnlySlowsTheSpin) {
  // Each joint's damping alone is within what the body can take in one step (inertia 0.01,
  // damping 0.9: the spin changes by 1 - 0.9 * 0.02 * 100 = -0.8 a step), but the torques of
  // all the joints on the body add up and would turn the spin round ever harder.
  struct Case {
    const char* name;
    int joints;   // ball joints from the spinning body, each to its own other body
    bool rigidB;  // the other bodies are light rigid bodies instead of animated anchors
  };
  const Case cases[] = {
      {"two anchors", 2, false},     {"three anchors", 3, false},    {"five anchors", 5, false},
      {"two light bodies", 2, true}, {"four light bodies", 4, true},
  };
  const float inertia = 0.01f;
  const Vec3 moments(inertia, inertia, inertia);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim = testing::MakeWorld();
    RigidBody* a = AddBody(sim, Vec3(), 1.0f, moments);
    a->EnableGravity(0);
    for (int i = 0; i < c.joints; ++i) {
      Body* b = nullptr;
      if (c.rigidB) {
        RigidBody* light = AddBody(sim, Vec3(), 1.0f, moments);
        light->EnableGravity(0);
        b = light;
      } else {
        b = AddAnchor(sim, Vec3());
      }
      Joint* joint = AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3()));
      ASSERT_TRUE(joint->SetDamping(0.9f));
    }
    const float spin = 10.0f;
    a->SetAngularMomentum(Vec3(0.0f, spin * inertia, 0.0f));
    float largest = 0.0f;
    for (int i = 0; i < 100; ++i) {
      sim->Simulate(0.02f, 1, nullptr);
      ASSERT_TRUE(BodyIsFinite(a)) << "call " << i + 1;
      largest = std::fmax(largest, Length(a->angularVelocity));
    }
    EXPECT_LE(largest, spin * 1.01f);
    EXPECT_LT(Length(a->angularVelocity), 0.5f * spin) << "the damping still acts";
    Simulator::Destroy(sim);
  }
}

}  // namespace
}  // namespace halvorn
