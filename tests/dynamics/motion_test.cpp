// Free spins, hinged arms, a pendulum and joint bad input, measured through the public
// operations over many steps.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::BodyIsFinite;
using testing::LogCapture;
using testing::MakeWorld;

constexpr float kDt = 0.02f;

float SpinEnergy(const RigidBody* b) {
  return 0.5f * Dot(b->angularVelocity, b->state.angularMomentum);
}

TEST(Motion, FreeSpinKeepsItsEnergyAndMomentumAboutEveryAxis) {
  struct Case {
    const char* name;
    Vec3 omega;  // in the body frame at the start, inertia (1, 2, 3)
  };
  const Case cases[] = {
      {"intermediate", Vec3(0.01f, 2.0f, 0.01f)},
      {"oblique", Vec3(1.0f, 1.0f, 1.0f)},
      {"major", Vec3(0.01f, 0.01f, 2.0f)},
      {"minor", Vec3(2.0f, 0.01f, 0.01f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::World world{SimulatorSizeInfo(), Vec3()};
    RigidBody* body = world.sim->CreateRigidBody();
    body->SetInertiaTensor(Vec3(1, 2, 3));
    body->UpdateDerived();
    const Vec3 l(c.omega.x, 2.0f * c.omega.y, 3.0f * c.omega.z);
    body->SetAngularMomentum(l);
    const float e0 = SpinEnergy(body);
    float drift = 0.0f;
    for (int i = 0; i < 1000; ++i) {  // 20 s
      world.Step();
      drift = std::fmax(drift, std::fabs(SpinEnergy(body) - e0) / e0);
    }
    EXPECT_LT(drift, 0.01f);
    EXPECT_LT(Length(body->state.angularMomentum - l), 1e-6f * Length(l));
  }
}

// The frame whose column 1 (the joint axis) is world z.
Transform AxisZAt(const Vec3& p) {
  return testing::FrameAt(p, Mat3(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)));
}

TEST(Motion, HingedArmSwingsIntoItsLimitAndStaysOnItsAxis) {
  // A plate 0.1 thick and as wide (z) as its hinge, hinged at one end to a fixed anchor, falls
  // from level into its lower bound.
  struct Case {
    const char* name;
    float limit, armLength, mass, hingeLength;
  };
  const Case cases[] = {
      {"0.3 rad", 0.3f, 2.0f, 1.0f, 0.2f},
      {"0.6 rad, heavy long arm", 0.6f, 4.0f, 10.0f, 1.0f},
      {"1.2 rad", 1.2f, 2.0f, 1.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim = MakeWorld();
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    const float w = 0.1f, l = c.armLength, h = c.hingeLength;
    const Vec3 moments(c.mass * (w * w + h * h) / 12.0f, c.mass * (l * l + h * h) / 12.0f,
                       c.mass * (l * l + w * w) / 12.0f);
    RigidBody* arm = AddBody(sim, Vec3(0.5f * l, 0.0f, 0.0f), c.mass, moments);
    Joint* joint = sim->CreateJoint(arm, anchor);
    joint->SetType(static_cast<int32_t>(JointType::Hinge));
    joint->SetWorldFrame(AxisZAt(Vec3()));
    joint->SetLength(h);
    joint->SetLowerLimit(-c.limit);
    joint->SetUpperLimit(c.limit);
    joint->EnableLimit(1);
    joint->Enable(1);
    float separation = 0.0f, tilt = 0.0f, beyond = 0.0f, lowest = 0.0f;
    for (int i = 0; i < 500; ++i) {
      sim->Simulate(kDt, 1, nullptr);
      const Mat3 r = arm->GetRotation();
      separation = std::fmax(separation, Length(r * Vec3(-0.5f * l, 0, 0) + arm->GetPosition()));
      tilt = std::fmax(tilt, std::acos(std::fmin(1.0f, r.col[2].z)));
      const float angle = std::atan2(r.col[0].y, r.col[0].x);
      beyond = std::fmax(beyond, std::fabs(angle) - c.limit);
      lowest = std::fmin(lowest, angle);
    }
    EXPECT_LT(lowest, -c.limit + 0.05f) << "the arm reached its bound";
    EXPECT_LE(separation, 0.01f);
    EXPECT_LE(tilt, 0.01f);
    EXPECT_LE(beyond, 0.02f);
    Simulator::Destroy(sim);
  }
}

// Period of a pendulum of equivalent length `length` released at `amplitude`: 2 pi sqrt(l/g)
// divided by the arithmetic-geometric mean of 1 and cos(amplitude / 2).
double LargeAmplitudePeriod(double length, double amplitude) {
  double a = 1.0, b = std::cos(0.5 * amplitude);
  for (int i = 0; i < 20; ++i) {
    const double m = 0.5 * (a + b);
    b = std::sqrt(a * b);
    a = m;
  }
  return 2.0 * 3.14159265358979 * std::sqrt(length / 9.81) / a;
}

TEST(Motion, PendulumSwingsAtItsPeriodAndIsNeverPutToRest) {
  const JointType types[] = {JointType::Ball, JointType::Hinge};
  for (JointType type : types) {
    SCOPED_TRACE(static_cast<int>(type));
    Simulator* sim = MakeWorld();
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    constexpr float kArm = 2.0f, kAmplitude = 0.2f, kInertia = 0.004f;
    RigidBody* bob =
        AddBody(sim, Vec3(kArm * std::sin(kAmplitude), -kArm * std::cos(kAmplitude), 0.0f), 1.0f,
                Vec3(kInertia, kInertia, kInertia));
    Joint* joint = sim->CreateJoint(bob, anchor);
    joint->SetType(static_cast<int32_t>(type));
    joint->SetWorldFrame(AxisZAt(Vec3()));
    joint->SetLength(0.2f);
    joint->Enable(1);
    std::vector<double> crossings;  // times the bob passes x = 0 going left
    float x = bob->GetPosition().x;
    bool rested = false;
    float lastSwing = 0.0f;  // widest x over the last period
    for (int i = 0; i < 3000; ++i) {
      sim->Simulate(kDt, 1, nullptr);
      const float now = bob->GetPosition().x;
      if (x > 0.0f && now <= 0.0f) crossings.push_back((i + x / (x - now)) * kDt);
      x = now;
      if (i >= 3000 - 150) lastSwing = std::fmax(lastSwing, std::fabs(now));
      rested = rested || bob->AtRest();
    }
    EXPECT_FALSE(rested);
    // Nothing damps it: after 60 s it swings as wide as at the start.
    EXPECT_NEAR(lastSwing, kArm * std::sin(kAmplitude), 0.01f * kArm * std::sin(kAmplitude));
    ASSERT_GE(crossings.size(), 21u);
    const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    const double expected = LargeAmplitudePeriod((kInertia + kArm * kArm) / kArm, kAmplitude);
    EXPECT_NEAR(period, expected, 0.001 * expected);
    Simulator::Destroy(sim);
  }
}

TEST(Motion, BobOnAnArmStopsAtItsLimit) {
  // A small body 2 m from a fixed pivot, released level, falls into a 0.3 rad bound: the
  // limit must turn it about the pivot, not about its own small inertia.
  struct Case {
    const char* name;
    JointType type;
    float lower;  // the ball's cone starts at its centre
    float inertia;
  };
  const Case cases[] = {
      {"hinge, point-like bob", JointType::Hinge, -0.3f, 0.004f},
      {"hinge, small ball", JointType::Hinge, -0.3f, 0.1f},
      {"ball cone, point-like bob", JointType::Ball, 0.0f, 0.004f},
      {"ball cone, small ball", JointType::Ball, 0.0f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim = MakeWorld();
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    RigidBody* bob =
        AddBody(sim, Vec3(2.0f, 0.0f, 0.0f), 1.0f, Vec3(c.inertia, c.inertia, c.inertia));
    bob->UpdateDerived();  // the world inertia of the moments just set
    Joint* joint = sim->CreateJoint(bob, anchor);
    joint->SetType(static_cast<int32_t>(c.type));
    joint->SetWorldFrame(AxisZAt(Vec3()));
    joint->SetLength(0.2f);
    joint->SetLowerLimit(c.lower);
    joint->SetUpperLimit(0.3f);
    joint->EnableLimit(1);
    joint->Enable(1);
    float beyond = -1.0f, armError = 0.0f;
    for (int i = 0; i < 300; ++i) {
      sim->Simulate(kDt, 1, nullptr);
      const Vec3 p = bob->GetPosition();
      beyond = std::fmax(beyond, std::atan2(-p.y, p.x) - 0.3f);
      armError = std::fmax(armError, std::fabs(Length(p) - 2.0f));
    }
    EXPECT_GT(beyond, -0.01f) << "the bob reached its bound";
    EXPECT_LE(beyond, 0.02f);
    EXPECT_LE(armError, 0.01f);
    Simulator::Destroy(sim);
  }
}

TEST(Motion, ConeLimitLeavesASwingWithinItAlone) {
  // A ball pendulum (a body as large as its arm, inertia 1) framed hanging straight down, the
  // cone's centre, and pushed sideways swings through the centre, with and without a cone of
  // 1 rad: the limit never acts, so both swing alike.
  constexpr float kInertia = 1.0f, kSpin = 0.4f;
  Vec3 ends[2];
  for (int limited = 0; limited < 2; ++limited) {
    Simulator* sim = MakeWorld();
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    RigidBody* bob =
        AddBody(sim, Vec3(0.0f, -2.0f, 0.0f), 1.0f, Vec3(kInertia, kInertia, kInertia));
    Joint* joint = sim->CreateJoint(bob, anchor);
    joint->SetWorldFrame(AxisZAt(Vec3()));
    joint->SetLowerLimit(0.0f);
    joint->SetUpperLimit(1.0f);
    joint->EnableLimit(limited);
    joint->Enable(1);
    bob->UpdateDerived();  // the world inertia of the moments just set
    bob->SetVelocity(Vec3(2.0f * kSpin, 0.0f, 0.0f));
    bob->SetAngularMomentum(Vec3(0.0f, 0.0f, kSpin * kInertia));
    for (int i = 0; i < 500; ++i) sim->Simulate(kDt, 1, nullptr);
    ends[limited] = bob->GetPosition();
    Simulator::Destroy(sim);
  }
  EXPECT_LT(Length(ends[1] - ends[0]), 1e-4f);
}

TEST(Motion, JointBadInputIsRefusedOrHarmless) {
  // Two bodies at the same place (or one body twice) joined there; each case adds one bad
  // value. A refused joint stays off; an accepted one leaves both bodies finite.
  struct Case {
    const char* name;
    bool self;     // the joint links a body to itself
    bool refused;  // a message is expected
    bool enabled;  // the joint is on after Enable(1)
    void (*apply)(Joint* joint);
  };
  const Case cases[] = {
      {"bodies at the same place", false, false, true, [](Joint*) {}},
      {"a body joined to itself", true, false, true, [](Joint*) {}},
      {"hinge without axis length", false, true, false,
       [](Joint* j) {
         j->SetType(static_cast<int32_t>(JointType::Hinge));
         j->SetLength(0.0f);
       }},
      {"lower limit above upper", false, false, true,
       [](Joint* j) {
         j->SetType(static_cast<int32_t>(JointType::Hinge));
         j->SetLowerLimit(0.5f);
         j->SetUpperLimit(-0.5f);
         j->EnableLimit(1);
       }},
      {"iterations 0", false, true, true, [](Joint* j) { j->SetSolverIterations(0); }},
      {"iterations 1e9", false, true, true, [](Joint* j) { j->SetSolverIterations(1000000000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim = MakeWorld();
    LogCapture log(sim);
    RigidBody* a = AddBody(sim, Vec3(0, 1, 0));
    RigidBody* b = c.self ? a : AddBody(sim, Vec3(0, 1, 0));
    b->SetVelocity(Vec3(0.3f, 0.0f, 0.0f));
    Joint* joint = sim->CreateJoint(a, b);
    joint->SetWorldFrame(testing::FrameAt(Vec3(0, 1, 0)));
    c.apply(joint);
    joint->Enable(1);
    EXPECT_EQ(!log.messages().empty(), c.refused);
    EXPECT_EQ(joint->enabled != 0, c.enabled);
    EXPECT_EQ(joint->solverIterations, -1) << "a refused request leaves the default";
    for (int i = 0; i < 100; ++i) sim->Simulate(kDt, 1, nullptr);
    EXPECT_TRUE(BodyIsFinite(a));
    EXPECT_TRUE(BodyIsFinite(b));
    EXPECT_EQ(joint->limit.active, 0) << "an empty range holds nothing";
    Simulator::Destroy(sim);
  }
}

}  // namespace
}  // namespace halvorn
