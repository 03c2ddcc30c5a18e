#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "dynamics/solver.h"
#include "support/joint_world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::AddJoint;
using testing::FrameAt;
using testing::MakeWorld;
using testing::RotationAbout;

constexpr float kPi = 3.14159265f;
constexpr float kAngleTol = 1e-4f;

const Vec3 kX(1.0f, 0.0f, 0.0f);
const Vec3 kY(0.0f, 1.0f, 0.0f);
const Vec3 kZ(0.0f, 0.0f, 1.0f);

// The rows one joint builds this step, copied out of the solver's array.
std::vector<ConstraintRow> RowsOf(Joint* joint) {
  Simulator* sim = joint->simulator;
  sim->jointRows.Clear();
  joint->UpdateWorldFrames();
  joint->UpdateWorldAnchors();
  joint->BuildRows();
  std::vector<ConstraintRow> rows(sim->jointRows.data, sim->jointRows.data + sim->jointRows.count);
  sim->jointRows.Clear();
  return rows;
}

const ConstraintRow* FindRow(const std::vector<ConstraintRow>& rows, RowType type) {
  for (const ConstraintRow& row : rows) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// A joint of the given type between a rigid body and an animated body, both at the origin,
// framed at the origin with the identity rotation (joint axis = world y).
class JointRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { sim = MakeWorld(); }
  void TearDown() override { Simulator::Destroy(sim); }

  Joint* MakeJoint(JointType type, float length = 1.0f) {
    a = AddBody(sim, Vec3());
    b = AddAnchor(sim, Vec3());
    return AddJoint(sim, a, b, type, FrameAt(Vec3()), length);
  }

  Simulator* sim = nullptr;
  RigidBody* a = nullptr;
  AnimatedBody* b = nullptr;
};

TEST_F(JointRowsTest, HingeAngleFollowsTheTurnAboutItsAxis) {
  struct Case {
    float degrees;
    float position;
    float signedAngle;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {90.0f, 0.5f * kPi, 0.5f * kPi},
      {-90.0f, 1.5f * kPi, -0.5f * kPi},
      {180.0f, kPi, -kPi},
      {30.0f, kPi / 6.0f, kPi / 6.0f},
      {-150.0f, 2.0f * kPi - 5.0f * kPi / 6.0f, -5.0f * kPi / 6.0f},
  };
  Joint* joint = MakeJoint(JointType::Hinge);
  for (const Case& c : cases) {
    a->state.rot = RotationAbout(kY, c.degrees * kPi / 180.0f);
    joint->UpdateWorldFrames();
    EXPECT_NEAR(joint->position, c.position, kAngleTol) << c.degrees;
    EXPECT_NEAR(joint->signedAngle, c.signedAngle, kAngleTol) << c.degrees;
    EXPECT_NEAR(joint->limit.axis.y, 1.0f, kAngleTol) << c.degrees;
  }
}

TEST_F(JointRowsTest, HingeLimitMeasuresSignedAngleOrPositionByTheLowerBound) {
  struct Case {
    const char* name;
    float lower, upper;
    float degrees;
    bool row;
    float depth;
    int32_t atLower;
  };
  const float turn170 = 170.0f * kPi / 180.0f;
  const Case cases[] = {
      // Symmetric bounds (the hinge demo): the signed angle is measured.
      {"inside", -0.9f * kPi, 0.9f * kPi, -90.0f, false, 0.0f, 0},
      {"past upper", -0.9f * kPi, 0.9f * kPi, 170.0f, true, turn170 - 0.9f * kPi, 0},
      {"past lower", -0.9f * kPi, 0.9f * kPi, -170.0f, true, -turn170 + 0.9f * kPi, 1},
      // A positive lower bound: the angle in [0, 2 pi) is measured, so -90 degrees is 3/2 pi.
      {"full turn", 0.1f, 2.0f, -90.0f, true, 1.5f * kPi - 2.0f, 0},
      {"full turn inside", 0.1f, 2.0f, 90.0f, false, 0.0f, 0},
      {"full turn below", 0.1f, 2.0f, 3.0f, true, 3.0f * kPi / 180.0f - 0.1f, 1},
  };
  for (const Case& c : cases) {
    Joint* joint = MakeJoint(JointType::Hinge);
    joint->SetLowerLimit(c.lower);
    joint->SetUpperLimit(c.upper);
    joint->EnableLimit(1);
    a->state.rot = RotationAbout(kY, c.degrees * kPi / 180.0f);
    const std::vector<ConstraintRow> rows = RowsOf(joint);
    const ConstraintRow* row = FindRow(rows, RowType::AngleLimit);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindRow(rows, RowType::AnchorPoint) != nullptr, true);
    EXPECT_EQ(joint->limit.active, c.row ? 1 : 0);
    ASSERT_EQ(row != nullptr, c.row);
    if (!c.row) continue;
    EXPECT_NEAR(row->depth, c.depth, kAngleTol);
    EXPECT_EQ(joint->limit.atLower, c.atLower);
    EXPECT_NEAR(row->localArmB.y, 1.0f, kAngleTol);  // the limit axis
  }
}

TEST_F(JointRowsTest, SlideLimitCapsItsDepth) {
  struct Case {
    float offset;  // displacement of A along the axis
    bool row;
    float depth;
    float directionY;
    int32_t atLower;
  };
  const Case cases[] = {
      {0.5f, true, 0.05f, 1.0f, 0},    // violated by 0.3: depth capped at 0.05
      {0.23f, true, 0.03f, 1.0f, 0},   // violated by 0.03: kept as it is
      {-0.5f, true, 0.05f, -1.0f, 1},  // below the lower bound: direction turned round
      {0.1f, false, 0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    Joint* joint = MakeJoint(JointType::Slide);
    joint->SetLowerLimit(-0.2f);
    joint->SetUpperLimit(0.2f);
    joint->EnableLimit(1);
    a->state.pos = Vec3(0.0f, c.offset, 0.0f, 1.0f);
    const std::vector<ConstraintRow> rows = RowsOf(joint);
    const ConstraintRow* row = FindRow(rows, RowType::SlideLimit);
    SCOPED_TRACE(c.offset);
    EXPECT_NEAR(joint->position, c.offset, 1e-5f);
    ASSERT_EQ(row != nullptr, c.row);
    if (!c.row) continue;
    EXPECT_NEAR(row->depth, c.depth, 1e-5f);
    EXPECT_NEAR(row->worldPointB.y, c.directionY, 1e-6f);  // direction
    EXPECT_EQ(joint->limit.atLower, c.atLower);
  }
}

TEST_F(JointRowsTest, SlideAnchorsAreProjectedOnTheAxisLine) {
  Joint* joint = MakeJoint(JointType::Slide, 2.0f);
  a->state.pos = Vec3(0.3f, 0.5f, -0.4f, 1.0f);
  const std::vector<ConstraintRow> rows = RowsOf(joint);
  ASSERT_EQ(rows.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].type, RowType::AnchorLine);
    // A's anchors at y = 0.5 +- 1 project onto the y axis through B.
    const Vec3 q = joint->anchorsB[i].world;
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, joint->anchorsA[i].world.y, 1e-6f);
    EXPECT_NEAR(rows[i].speed, 0.5f, 1e-5f);  // distance from the line
    EXPECT_NEAR(rows[i].worldPointA.x, 0.3f, 1e-6f);
  }
}

TEST_F(JointRowsTest, MotorRowsRespectTheViolatedBound) {
  struct Case {
    const char* name;
    JointType type;
    float degrees;  // turn of A about the axis (hinge)
    float speed;
    bool limit;
    bool row;
  };
  const Case cases[] = {
      {"upper violated, driving on", JointType::Hinge, 60.0f, 2.0f, true, false},
      {"upper violated, driving back", JointType::Hinge, 60.0f, -2.0f, true, true},
      {"lower violated, driving on", JointType::Hinge, -60.0f, -2.0f, true, false},
      {"lower violated, driving back", JointType::Hinge, -60.0f, 2.0f, true, true},
      {"inside the bounds", JointType::Hinge, 10.0f, 2.0f, true, true},
      {"limit off", JointType::Hinge, 60.0f, 2.0f, false, true},
      {"ball joints have no motor", JointType::Ball, 0.0f, 2.0f, false, false},
      {"slide", JointType::Slide, 0.0f, 2.0f, false, true},
  };
  for (const Case& c : cases) {
    Joint* joint = MakeJoint(c.type);
    joint->SetLowerLimit(-0.5f);
    joint->SetUpperLimit(0.5f);
    joint->EnableLimit(c.limit ? 1 : 0);
    joint->EnableMotor(1);
    joint->SetMotorSpeed(c.speed);
    joint->SetMotorMaximum(3.0f);
    a->state.rot = RotationAbout(kY, c.degrees * kPi / 180.0f);
    const std::vector<ConstraintRow> rows = RowsOf(joint);
    const RowType motorType =
        c.type == JointType::Slide ? RowType::SlideMotor : RowType::HingeMotor;
    const ConstraintRow* row = FindRow(rows, motorType);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(row != nullptr, c.row);
    if (c.type == JointType::Ball) {
      EXPECT_EQ(FindRow(rows, RowType::HingeMotor), nullptr);
    }
    if (!c.row) continue;
    EXPECT_EQ(row->speed, c.speed);
    EXPECT_EQ(row->depth, 3.0f);
    EXPECT_NEAR(row->localArmB.y, 1.0f, 1e-6f);
  }
}

TEST_F(JointRowsTest, TwistLimitMeasuresTheTurnAboutTheConeAxis) {
  struct Case {
    const char* name;
    Vec3 axis;
    float angle;
    bool row;
    float excess;
  };
  const Case cases[] = {
      {"twist beyond", kX, 0.5f, true, 0.3f},
      {"twist beyond the other way", kX, -0.5f, true, -0.3f},
      {"twist within", kX, 0.1f, false, 0.0f},
      // A pure cone swing carries no twist: it is turned back before measuring.
      {"swing only", kY, 0.4f, false, 0.0f},
      {"swing about z", kZ, 0.7f, false, 0.0f},
  };
  for (const Case& c : cases) {
    Joint* joint = MakeJoint(JointType::Ball);
    joint->EnableTwistLimit(1);
    joint->SetTwistLimit(0.2f);
    a->state.rot = RotationAbout(c.axis, c.angle);
    const std::vector<ConstraintRow> rows = RowsOf(joint);
    const ConstraintRow* row = FindRow(rows, RowType::TwistLimitRow);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joint->twistLimit.active, c.row ? 1 : 0);
    ASSERT_EQ(row != nullptr, c.row);
    if (!c.row) continue;
    EXPECT_NEAR(row->depth, c.excess, 1e-4f);
    EXPECT_NEAR(row->excess, c.excess, 1e-4f);
    EXPECT_NEAR(joint->twistLimit.excess[0], c.excess, 1e-4f);
    EXPECT_NEAR(row->localArmA.x, 1.0f, 1e-4f);  // axisA: A's frame column 0
  }
}

TEST_F(JointRowsTest, DampingOpposesTheRelativeTurn) {
  struct Case {
    const char* name;
    JointType type;
    bool rigidB;
    Vec3 wa, wb;
    Vec3 torqueA;  // expected, damping 50
  };
  const Case cases[] = {
      {"ball against animated", JointType::Ball, false, Vec3(1, 2, 3), Vec3(),
       Vec3(-50, -100, -150)},
      {"ball against rigid", JointType::Ball, true, Vec3(1, 2, 3), Vec3(0.5f, 0, 0),
       Vec3(-25, -100, -150)},
      {"hinge damps only about its axis", JointType::Hinge, true, Vec3(1, 2, 3), Vec3(0, 1, 0),
       Vec3(0, -50, 0)},
      {"slides are not damped", JointType::Slide, true, Vec3(1, 2, 3), Vec3(), Vec3()},
  };
  for (const Case& c : cases) {
    RigidBody* ra = AddBody(sim, Vec3());
    Body* other = c.rigidB ? static_cast<Body*>(AddBody(sim, Vec3()))
                           : static_cast<Body*>(AddAnchor(sim, Vec3()));
    Joint* joint = AddJoint(sim, ra, other, c.type, FrameAt(Vec3()));
    joint->SetDamping(50.0f);
    ra->SetAngularMomentum(c.wa);  // unit inertia: momentum = angular velocity
    if (c.rigidB) static_cast<RigidBody*>(other)->SetAngularMomentum(c.wb);
    joint->ApplyDamping();
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ra->accumulatedTorque.x, c.torqueA.x, 1e-4f);
    EXPECT_NEAR(ra->accumulatedTorque.y, c.torqueA.y, 1e-4f);
    EXPECT_NEAR(ra->accumulatedTorque.z, c.torqueA.z, 1e-4f);
    if (c.rigidB) {
      const Vec3 tb = static_cast<RigidBody*>(other)->accumulatedTorque;
      EXPECT_NEAR(tb.x, -c.torqueA.x, 1e-4f);
      EXPECT_NEAR(tb.y, -c.torqueA.y, 1e-4f);
      EXPECT_NEAR(tb.z, -c.torqueA.z, 1e-4f);
    }
  }
}

TEST_F(JointRowsTest, DampedSphereLosesSpinRelativeToItsAnchor) {
  // The hinge demo's pendulum without gravity: a unit sphere (inertia 1) turning at 0.5 rad/s
  // about an animated anchor 10 away. Damping 50 takes 50 * 0.02 = 1 of the 1 + 10^2 units of
  // angular momentum about the anchor per unit of spin and step: about 1% a step.
  struct Case {
    float damping;
    float minRatio, maxRatio;  // spin after 100 steps over the initial spin
  };
  const Case cases[] = {{0.0f, 0.95f, 1.05f}, {50.0f, 0.2f, 0.6f}};
  for (const Case& c : cases) {
    RigidBody* ball = AddBody(sim, Vec3(10.0f, 30.0f, 0.0f));
    ball->EnableGravity(0);
    AnimatedBody* anchor = AddAnchor(sim, Vec3(0.0f, 30.0f, 0.0f));
    Joint* joint = AddJoint(sim, ball, anchor, JointType::Ball, FrameAt(anchor->GetPosition()));
    joint->SetDamping(c.damping);
    const float spin = 0.5f;
    ball->SetAngularMomentum(Vec3(0.0f, 0.0f, spin));
    ball->SetVelocity(Vec3(0.0f, 10.0f * spin, 0.0f));
    for (int i = 0; i < 100; ++i) sim->Simulate(0.02f, 1, nullptr);
    const float ratio = ball->angularVelocity.z / spin;
    SCOPED_TRACE(c.damping);
    EXPECT_GT(ratio, c.minRatio);
    EXPECT_LT(ratio, c.maxRatio);
    EXPECT_LT(testing::AnchorError(joint), 0.01f);
    EXPECT_EQ(anchor->GetPosition().y, 30.0f);
  }
}

TEST_F(JointRowsTest, DampingNeverFeedsTheSpin) {
  // A light body (inertia 0.01) spinning against an animated anchor. Damping 50 as an
  // explicit torque would change the spin by 1 - 50 * 0.02 * 100 = -99 times a step; it is
  // held at the damping that stops the spin. A negative damping acts as none.
  struct Case {
    float damping;
    float maxSpinAfterOneStep;  // over the initial spin
  };
  const Case cases[] = {{50.0f, 0.01f}, {0.5f, 1.0f}, {-3.0f, 1.0f}};
  for (const Case& c : cases) {
    RigidBody* body = AddBody(sim, Vec3(), 1.0f, Vec3(0.01f, 0.01f, 0.01f));
    body->EnableGravity(0);
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    Joint* joint = AddJoint(sim, body, anchor, JointType::Ball, FrameAt(Vec3()));
    joint->SetDamping(c.damping);
    const float spin = 2.0f;
    body->UpdateDerived();  // the world inverse inertia of the new tensor
    body->SetAngularMomentum(Vec3(0.0f, 0.0f, spin * 0.01f));
    ASSERT_NEAR(body->angularVelocity.z, spin, 1e-4f);
    sim->Simulate(0.02f, 1, nullptr);
    SCOPED_TRACE(c.damping);
    EXPECT_LE(std::fabs(body->angularVelocity.z), c.maxSpinAfterOneStep * spin + 1e-4f);
    for (int i = 0; i < 50; ++i) sim->Simulate(0.02f, 1, nullptr);
    EXPECT_TRUE(testing::BodyIsFinite(body));
    EXPECT_LE(std::fabs(body->angularVelocity.z), spin + 1e-4f);
  }
}

class CountingCallback : public JointControllerCallback {
 public:
  void Update(JointController* controller, float dt) override {
    calls.push_back(step);
    lastDt = dt;
    EXPECT_NE(controller->joint, nullptr);
  }
  std::vector<int> calls;
  int step = 0;
  float lastDt = 0.0f;
};

TEST_F(JointRowsTest, ControllerOfPeriodThreeRunsEveryFourthStep) {
  Joint* joint = MakeJoint(JointType::Ball);
  CountingCallback callback;
  JointController controller;
  controller.period = 3;
  controller.callback = &callback;
  controller.forceA = Vec3(0.0f, 2.0f, 0.0f);
  joint->AddController(&controller);
  for (int step = 1; step <= 9; ++step) {
    callback.step = step;
    sim->Simulate(0.02f, 1, nullptr);
    // The forces are added on every step, for the next velocity update.
    EXPECT_NEAR(a->controllerForce.y, 2.0f, 1e-6f) << step;
  }
  EXPECT_EQ(callback.calls, (std::vector<int>{1, 5, 9}));
  EXPECT_NEAR(callback.lastDt, 0.02f, 1e-7f);
}

// The last sweep of the second pass is one-sided for slide limits: only body A is changed,
// so the limit settles against a lower body that does not move away. Contact rows no longer
// share this rule (see the contact row tests).
TEST_F(JointRowsTest, SlideLimitInTheLastSweepChangesOnlyBodyA) {
  struct Case {
    const char* name;
    uint8_t lastSweep;
    bool lowerMoves;
  };
  const Case cases[] = {{"ordinary sweep", 0, true}, {"last sweep", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidBody* upper = AddBody(sim, Vec3());
    RigidBody* lower = AddBody(sim, Vec3());
    Joint* joint = AddJoint(sim, upper, lower, JointType::Slide, FrameAt(Vec3()));
    joint->SetLowerLimit(-0.2f);
    joint->SetUpperLimit(0.2f);
    joint->EnableLimit(1);
    upper->state.pos = Vec3(0.0f, 0.3f, 0.0f, 1.0f);  // 0.1 beyond the upper limit
    const std::vector<ConstraintRow> rows = RowsOf(joint);
    const ConstraintRow* found = FindRow(rows, RowType::SlideLimit);
    ASSERT_NE(found, nullptr);
    ConstraintRow row = *found;
    upper->velocity = Vec3();
    lower->velocity = Vec3();
    sim->dt = 0.02f;
    sim->invDt = 50.0f;
    sim->passIndex = 1;
    sim->lastSweep = c.lastSweep;
    SolveRow(sim, row);
    sim->lastSweep = 0;
    EXPECT_LT(upper->velocity.y, 0.0f) << "pulled back within the limit";
    EXPECT_EQ(std::fabs(lower->velocity.y) > 1e-6f, c.lowerMoves);
  }
}

TEST_F(JointRowsTest, ControllerForcesMoveBothRigidBodies) {
  // Two free bodies joined at their midpoint, each pushed up by 10 N with gravity off: the
  // pair accelerates as one at 10 m/s^2, one step after the forces are first added.
  RigidBody* ra = AddBody(sim, Vec3(-1.0f, 0.0f, 0.0f));
  RigidBody* rb = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  ra->EnableGravity(0);
  rb->EnableGravity(0);
  Joint* joint = AddJoint(sim, ra, rb, JointType::Ball, FrameAt(Vec3()));
  JointController controller;
  controller.forceA = Vec3(0.0f, 10.0f, 0.0f);
  controller.forceB = Vec3(0.0f, 10.0f, 0.0f);
  joint->AddController(&controller);
  const int steps = 20;
  for (int i = 0; i < steps; ++i) sim->Simulate(0.02f, 1, nullptr);
  const float expected = 10.0f * 0.02f * (steps - 1);
  EXPECT_NEAR(ra->velocity.y, expected, 1e-3f);
  EXPECT_NEAR(rb->velocity.y, expected, 1e-3f);
  EXPECT_NEAR(ra->velocity.x, 0.0f, 1e-4f);

  // A disabled joint runs no controllers.
  joint->Enable(0);
  for (int i = 0; i < 3; ++i) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_NEAR(ra->controllerForce.y, 0.0f, 1e-6f);
}

TEST_F(JointRowsTest, ControllerForcesCountOnceAcrossRest) {
  // A ball held weightless by its joint controller, on an arm across the axis of its anchor:
  // it comes to rest with its set, and neither that rest nor the waking that the standing
  // force causes may change the force it feels, so it stays where it was. A force that
  // appears while the set rests wakes the set and moves the ball.
  struct Case {
    const char* name;
    bool gravity;
    float holdingForce;  // upward force on the ball before step `switchStep`
    float laterForce;    // from step `switchStep` on
    int switchStep;
    bool moves;
  };
  const Case cases[] = {
      {"held weightless", true, 9.81f, 9.81f, 0, false},
      {"pushed after resting", false, 0.0f, 5.0f, 150, true},
  };
  for (const Case& c : cases) {
    Simulator* world = MakeWorld();
    AnimatedBody* anchor = AddAnchor(world, Vec3(0.0f, 5.0f, 0.0f));
    RigidBody* ball = AddBody(world, Vec3(1.0f, 5.0f, 0.0f));
    ball->EnableGravity(c.gravity ? 1 : 0);
    Joint* joint = AddJoint(world, ball, anchor, JointType::Ball, FrameAt(anchor->GetPosition()));
    JointController controller;
    controller.forceA = Vec3(0.0f, c.holdingForce, 0.0f);
    joint->AddController(&controller);
    bool rested = false;
    for (int step = 0; step < 300; ++step) {
      if (step == c.switchStep) controller.forceA = Vec3(0.0f, c.laterForce, 0.0f);
      world->Simulate(0.02f, 1, nullptr);
      rested = rested || ball->AtRest();
    }
    EXPECT_TRUE(rested) << c.name;
    const Vec3 p = ball->GetPosition();
    const float moved = Length(p - Vec3(1.0f, 5.0f, 0.0f));
    if (c.moves) {
      EXPECT_GT(moved, 0.1f) << c.name;
    } else {
      EXPECT_LT(moved, 1e-3f) << c.name;
    }
    Simulator::Destroy(world);
  }
}

}  // namespace
}  // namespace halvorn
