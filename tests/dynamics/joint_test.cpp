/*
 * Checks how joints between two bodies are created, configured, anchored and switched on and off,
 * by reading the fields of joints, bodies and simulator after the calls; no simulation step is
 * run. Creating a joint links it into both bodies' lists but leaves it detached, and the setters
 * store values or refuse them with a message. The first Enable(1) turns type, frame and length
 * into anchors, puts the bodies in a constraint set and wakes them, so a joint must be configured
 * before it. Most tests share a fixture with one simulator per test.
 */
#include "dynamics/joint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::AddJoint;
using testing::FrameAt;
using testing::LogCapture;
using testing::MakeWorld;
using testing::RotationAbout;

// Absolute, per component, for vectors and matrices that went through rotation arithmetic. Scalars
// that are only stored are compared exactly with EXPECT_EQ.
constexpr float kTol = 1e-5f;

// The checks are not fatal, so a failure reports all differing components at once. A NaN component
// fails as well, since its difference is never within the tolerance.
void ExpectVec(const Vec3& v, const Vec3& expected, float tol = kTol) {
  EXPECT_NEAR(v.x, expected.x, tol);
  EXPECT_NEAR(v.y, expected.y, tol);
  EXPECT_NEAR(v.z, expected.z, tol);
}

// Mat3 is held by columns, so a reported difference belongs to one axis of the frame.
void ExpectMat(const Mat3& m, const Mat3& expected, float tol = kTol) {
  for (int c = 0; c < 3; ++c) ExpectVec(m.col[c], expected.col[c], tol);
}

// GoogleTest builds a new fixture for each test, which is why the tests can expect exact pool and
// constraint set counts starting from zero.
class JointTest : public ::testing::Test {
 protected:
  void SetUp() override { sim = MakeWorld(); }
  // Runs even after a fatal ASSERT has left the test body early, so the simulator is still
  // destroyed.
  void TearDown() override { Simulator::Destroy(sim); }
  Simulator* sim = nullptr;
};

TEST_F(JointTest, CreateJointGivesTheDefaults) {
  RigidBody* a = AddBody(sim, Vec3(1.0f, 2.0f, 3.0f));
  AnimatedBody* b = AddAnchor(sim, Vec3(0.0f, 5.0f, 0.0f));
  Joint* joint = sim->CreateJoint(a, b);
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->type, JointType::Ball);
  EXPECT_EQ(joint->anchorCount, 1);
  // For tolerance and iterations, -1 means that the joint makes no request of its own.
  // SetErrorTolerance accepts it too, although its range otherwise starts at 0.
  EXPECT_EQ(joint->errorTolerance, -1.0f);
  EXPECT_EQ(joint->solverIterations, -1);
  EXPECT_EQ(joint->length, 1.0f);
  EXPECT_EQ(joint->damping, 0.0f);
  // Switching on and being attached are separate states; both start at 0 and the first Enable(1)
  // sets both.
  EXPECT_EQ(joint->enabled, 0);
  EXPECT_EQ(joint->attached, 0);
  EXPECT_EQ(joint->limit.enabled, 0);
  EXPECT_EQ(joint->limit.upper, 0.0f);
  EXPECT_EQ(joint->limit.lower, 0.0f);
  EXPECT_EQ(joint->twistLimit.enabled, 0);
  EXPECT_EQ(joint->twistLimit.limitAngle, 0.0f);
  EXPECT_EQ(joint->motor.enabled, 0);
  EXPECT_EQ(joint->motor.gain, 1.0f);
  EXPECT_EQ(joint->controllers, nullptr);
  EXPECT_EQ(joint->simulator, sim);
  EXPECT_EQ(joint->bodyA, a);
  EXPECT_EQ(joint->bodyB, b);
  ExpectMat(joint->frameA.rot, Mat3::Identity());
  ExpectVec(joint->frameB.pos, Vec3());
  // Creation alone forms no constraint set; that waits for the first enabling.
  EXPECT_EQ(a->constraintSet, nullptr);
  // The joint hangs at the end of both bodies' joint lists.
  ASSERT_EQ(a->jointCount, 1);
  // The counts are asserted fatally because lastJoint is dereferenced next, which an empty list
  // would not survive.
  ASSERT_EQ(b->jointCount, 1);
  EXPECT_EQ(a->lastJoint->joint, joint);
  EXPECT_EQ(b->lastJoint->joint, joint);
}

// A joint has one link in each body's list. Body b takes part in both joints, so its list must
// read ab, cb in order of creation and be walkable in both directions, while c holds cb alone.
TEST_F(JointTest, CreateJointAppendsToBothBodiesLists) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  RigidBody* c = AddBody(sim, Vec3(2.0f, 0.0f, 0.0f));
  Joint* ab = sim->CreateJoint(a, b);
  Joint* cb = sim->CreateJoint(c, b);
  ASSERT_EQ(b->jointCount, 2);
  EXPECT_EQ(b->firstJoint->joint, ab);
  EXPECT_EQ(b->firstJoint->next->joint, cb);
  EXPECT_EQ(b->lastJoint->joint, cb);
  EXPECT_EQ(b->lastJoint->prev->joint, ab);
  EXPECT_EQ(c->firstJoint->joint, cb);
}

TEST_F(JointTest, MissingBodyGivesNoneWithoutMessage) {
  LogCapture log(sim);
  RigidBody* a = AddBody(sim, Vec3());
  EXPECT_EQ(sim->CreateJoint(a, nullptr), nullptr);
  EXPECT_EQ(sim->CreateJoint(nullptr, a), nullptr);
  EXPECT_TRUE(log.messages().empty());
  // A refused creation must not use up a pool slot.
  EXPECT_EQ(sim->jointPool.usedCount, 0);
}

// Builds its own world instead of using the fixture because it needs a pool of two joints: two
// creations succeed silently, and the third returns null with one message.
TEST(JointPoolTest, ExhaustedPoolReportsOnceAndGivesNone) {
  Simulator* sim = MakeWorld(10, 2, 10);
  LogCapture log(sim);
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  EXPECT_NE(sim->CreateJoint(a, b), nullptr);
  EXPECT_NE(sim->CreateJoint(a, b), nullptr);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(sim->CreateJoint(a, b), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Run out of Constraints. Increase 'constraintsCount'.\n");
  // The failed third creation must leave the body's list untouched, so the count stays at 2 rather
  // than 3.
  EXPECT_EQ(a->jointCount, 2);
  Simulator::Destroy(sim);
}

TEST_F(JointTest, SetTypeAcceptsOnlyTheThreeKinds) {
  struct Case {
    int32_t code;
    JointType type;
    int32_t anchors;
  };
  // Codes 1, 4 and -1 give Ball here only because a new joint already is one. The hinge after the
  // loop tells a code that is ignored from one that resets the type.
  const Case cases[] = {{0, JointType::Ball, 1},  {1, JointType::Ball, 1},
                        {2, JointType::Hinge, 2}, {3, JointType::Slide, 2},
                        {4, JointType::Ball, 1},  {-1, JointType::Ball, 1}};
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  for (const Case& c : cases) {
    Joint* joint = sim->CreateJoint(a, b);
    joint->SetType(c.code);
    EXPECT_EQ(joint->type, c.type) << c.code;
    EXPECT_EQ(joint->anchorCount, c.anchors) << c.code;
  }
  // An unknown code keeps whatever the joint was.
  Joint* hinge = sim->CreateJoint(a, b);
  hinge->SetType(2);
  // Code 1 lies between Ball (0) and Hinge (2) but names no kind. Had it reset the joint to Ball,
  // anchorCount would drop from 2 to 1.
  hinge->SetType(1);
  EXPECT_EQ(hinge->type, JointType::Hinge);
  EXPECT_EQ(hinge->anchorCount, 2);
}

// The frame is given in world space and stored twice, once relative to each body. The bodies are
// turned about different axes, so a frame left in world axes or stored with the bodies swapped
// would not pass.
TEST_F(JointTest, SetWorldFrameExpressesOneFrameInBothBodies) {
  RigidBody* a = AddBody(sim, Vec3(1.0f, 2.0f, 3.0f));
  a->state.rot = RotationAbout(Vec3(0.0f, 0.0f, 1.0f), 0.7f);
  RigidBody* b = AddBody(sim, Vec3(-2.0f, 0.0f, 1.0f));
  b->state.rot = RotationAbout(Vec3(1.0f, 1.0f, 0.0f), -1.1f);
  const Transform world = FrameAt(Vec3(0.5f, 4.0f, -1.0f), RotationAbout(Vec3(0, 1, 0), 0.3f));
  Joint* joint = sim->CreateJoint(a, b);
  joint->SetWorldFrame(world);
  // Multiplying a body's transform by its local frame undoes the conversion, so both products must
  // give back the same world frame.
  const Transform fromA = a->WorldTransform() * joint->frameA;
  const Transform fromB = b->WorldTransform() * joint->frameB;
  ExpectMat(fromA.rot, world.rot);
  ExpectVec(fromA.pos, world.pos);
  ExpectMat(fromB.rot, world.rot);
  ExpectVec(fromB.pos, world.pos);

  // Body A's own transform as the frame gives the identity in A.
  joint->SetWorldFrame(a->WorldTransform());
  ExpectMat(joint->frameA.rot, Mat3::Identity());
  ExpectVec(joint->frameA.pos, Vec3());
}

TEST_F(JointTest, ComputeAnchorsFollowsTypeAndLength) {
  // Expected anchors in each body's own space: a0 and a1 in A, b0 and b1 in B.
  struct Case {
    const char* name;
    JointType type;
    float length;
    Vec3 a0, a1, b0, b1;
  };
  // A at the origin, B at (0, 0, 10); the frame at (0, 0, 5) with its axis (column 1)
  // along world z.
  const Mat3 axisZ(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0));
  // A ball has one anchor at the frame's origin and ignores the length: world z 5 is 5 in A and 5
  // - 10 = -5 in B. A hinge of length 4 puts its anchors 2 to either side along the axis, at z 7
  // and 3, which are -3 and -7 in B. A slide of length 2 has 6 and 4 in A, but its first anchor in
  // B is B's own origin.
  const Case cases[] = {
      {"ball", JointType::Ball, 4.0f, Vec3(0, 0, 5), Vec3(), Vec3(0, 0, -5), Vec3()},
      {"hinge", JointType::Hinge, 4.0f, Vec3(0, 0, 7), Vec3(0, 0, 3), Vec3(0, 0, -3),
       Vec3(0, 0, -7)},
      {"slide", JointType::Slide, 2.0f, Vec3(0, 0, 6), Vec3(0, 0, 4), Vec3(), Vec3()},
  };
  for (const Case& c : cases) {
    RigidBody* a = AddBody(sim, Vec3());
    RigidBody* b = AddBody(sim, Vec3(0.0f, 0.0f, 10.0f));
    Joint* joint = sim->CreateJoint(a, b);
    // Type, frame and length are all set before Enable(1), because that call computes the anchors
    // from them.
    joint->SetType(static_cast<int32_t>(c.type));
    joint->SetWorldFrame(FrameAt(Vec3(0, 0, 5), axisZ));
    joint->SetLength(c.length);
    joint->Enable(1);
    SCOPED_TRACE(c.name);
    ExpectVec(joint->anchorsA[0].local, c.a0);
    ExpectVec(joint->anchorsB[0].local, c.b0);
    // A ball has no second anchor to compare, and the second anchor in B is compared for the hinge
    // alone.
    if (c.type != JointType::Ball) ExpectVec(joint->anchorsA[1].local, c.a1);
    if (c.type == JointType::Hinge) ExpectVec(joint->anchorsB[1].local, c.b1);
    // Anchors are fixed at the first enabling: later changes do not move them.
    joint->SetLength(100.0f);
    joint->SetWorldFrame(FrameAt(Vec3(3, 3, 3)));
    // Switching off and on again gives the joint a chance to recompute its anchors from the new
    // length and frame; the old values must remain.
    joint->Enable(0);
    joint->Enable(1);
    ExpectVec(joint->anchorsA[0].local, c.a0);
    ExpectVec(joint->anchorsB[0].local, c.b0);
  }
}

TEST_F(JointTest, EnableChangesNothingWhenTheStateIsTheSame) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  Joint* joint = sim->CreateJoint(a, b);
  // Both bodies are put to rest first so that a wake-up can be seen: restState is 1 at rest and 0
  // when awake.
  a->PutToRest();
  b->PutToRest();
  // Disabling a joint that was never enabled: nothing happens, nobody wakes.
  joint->Enable(0);
  EXPECT_EQ(joint->attached, 0);
  EXPECT_EQ(a->restState, 1);
  EXPECT_EQ(b->restState, 1);
  EXPECT_EQ(sim->constraintSets.count, 0);

  joint->Enable(1);
  EXPECT_EQ(joint->attached, 1);
  EXPECT_EQ(joint->enabled, 1);
  EXPECT_EQ(a->restState, 0);
  EXPECT_EQ(b->restState, 0);
  ASSERT_EQ(sim->constraintSets.count, 1);

  // Enabling again: nothing happens, nobody wakes.
  a->PutToRest();
  b->PutToRest();
  // Any nonzero argument means on. Comparing 5 directly with the stored 1 would look like a change
  // and wake the bodies.
  joint->Enable(5);
  EXPECT_EQ(a->restState, 1);
  EXPECT_EQ(b->restState, 1);
  EXPECT_EQ(sim->constraintSets.count, 1);
}

TEST_F(JointTest, ReenablingWakesEachTimeAndKeepsTheSets) {
  RigidBody* a = AddBody(sim, Vec3());
  AnimatedBody* b = AddAnchor(sim, Vec3(1.0f, 0.0f, 0.0f));
  Joint* joint = AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3(1.0f, 0.0f, 0.0f)));
  // AddJoint returns a joint that is already enabled, so the set exists here and can be compared
  // by address after each switch.
  ConstraintSet* set = a->constraintSet;
  ASSERT_NE(set, nullptr);
  // Two rounds, so that a body or joint added again at each switch would show as a growing count
  // or a changed list end.
  for (int i = 0; i < 2; ++i) {
    a->PutToRest();
    joint->Enable(0);
    EXPECT_EQ(joint->enabled, 0);
    EXPECT_EQ(a->restState, 0) << "switching off wakes body A";
    // Switching off has just woken the body, so it must rest again or the next wake check would
    // pass by itself.
    a->PutToRest();
    joint->Enable(1);
    EXPECT_EQ(joint->enabled, 1);
    EXPECT_EQ(a->restState, 0) << "switching on wakes body A";
    EXPECT_EQ(a->constraintSet, set);
    EXPECT_EQ(b->constraintSet, set);
    EXPECT_EQ(set->bodyCount, 2);
    // First and last being the same joint shows that it is linked into the set once.
    EXPECT_EQ(set->firstJoint, joint);
    EXPECT_EQ(set->lastJoint, joint);
    EXPECT_EQ(sim->constraintSets.count, 1);
  }
}

// The numbers differ from each other and from the defaults, so a setter that writes to the wrong
// field is noticed.
TEST_F(JointTest, SettersStoreTheirValues) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  Joint* joint = sim->CreateJoint(a, b);
  joint->SetErrorTolerance(0.1f);
  joint->SetSolverIterations(5);
  joint->SetLength(10.0f);
  joint->SetDamping(50.0f);
  joint->SetUpperLimit(2.5f);
  joint->SetLowerLimit(-1.5f);
  joint->EnableLimit(1);
  joint->EnableMotor(1);
  joint->SetMotorSpeed(2.0f);
  joint->SetMotorMaximum(7.0f);
  joint->EnableTwistLimit(1);
  joint->SetTwistLimit(0.25f);
  EXPECT_EQ(joint->errorTolerance, 0.1f);
  EXPECT_EQ(joint->solverIterations, 5);
  EXPECT_EQ(joint->length, 10.0f);
  EXPECT_EQ(joint->damping, 50.0f);
  EXPECT_EQ(joint->limit.upper, 2.5f);
  EXPECT_EQ(joint->limit.lower, -1.5f);
  EXPECT_EQ(joint->limit.enabled, 1);
  EXPECT_EQ(joint->motor.enabled, 1);
  EXPECT_EQ(joint->motor.desiredSpeed, 2.0f);
  EXPECT_EQ(joint->motor.maximum, 7.0f);
  EXPECT_EQ(joint->twistLimit.enabled, 1);
  EXPECT_EQ(joint->twistLimit.limitAngle, 0.25f);
  // Setters do nothing else: the joint is still detached.
  EXPECT_EQ(joint->attached, 0);
  EXPECT_EQ(a->constraintSet, nullptr);
}

TEST_F(JointTest, ValuesThatWouldBreakTheRowsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One setter call: the member function to call, its argument, the result it must return and the
  // exact message, null when the value is accepted.
  struct Case {
    const char* name;
    bool (Joint::*setter)(float);
    float value;
    bool accepted;
    const char* message;
  };
  // NaN needs cases of its own because every ordering comparison with it is false, so a plain test
  // for below or above the range would let it through. The range ends are included, as 1e4 for the
  // upper limit shows.
  const Case cases[] = {
      {"length nan", &Joint::SetLength, nan, false,
       "Joint::SetLength - error: value must be finite and within 0..10000\n"},
      {"length inf", &Joint::SetLength, inf, false,
       "Joint::SetLength - error: value must be finite and within 0..10000\n"},
      {"damping inf", &Joint::SetDamping, -inf, false,
       "Joint::SetDamping - error: value must be finite and within 0..1e+09\n"},
      {"motor speed inf", &Joint::SetMotorSpeed, inf, false,
       "Joint::SetMotorSpeed - error: value must be finite and within -10000..10000\n"},
      {"upper nan", &Joint::SetUpperLimit, nan, false,
       "Joint::SetUpperLimit - error: value must be finite and within -10000..10000\n"},
      {"lower nan", &Joint::SetLowerLimit, nan, false,
       "Joint::SetLowerLimit - error: value must be finite and within -10000..10000\n"},
      {"twist nan", &Joint::SetTwistLimit, nan, false,
       "Joint::SetTwistLimit - error: value must be finite and within 0..3.14159\n"},
      {"maximum nan", &Joint::SetMotorMaximum, nan, false,
       "Joint::SetMotorMaximum - error: value must be finite and within 0..1e+09\n"},
      {"tolerance nan", &Joint::SetErrorTolerance, nan, false,
       "Joint::SetErrorTolerance - error: value must be finite and within 0..10000\n"},
      // Finite but out of range: FLT_MAX bounds and speeds made the rows NaN; an open bound
      // is written as the range's end.
      {"upper inf", &Joint::SetUpperLimit, inf, false,
       "Joint::SetUpperLimit - error: value must be finite and within -10000..10000\n"},
      {"maximum inf", &Joint::SetMotorMaximum, inf, false,
       "Joint::SetMotorMaximum - error: value must be finite and within 0..1e+09\n"},
      {"negative length", &Joint::SetLength, -2.0f, false,
       "Joint::SetLength - error: value must be finite and within 0..10000\n"},
      {"length FLT_MAX", &Joint::SetLength, 3.4e38f, false,
       "Joint::SetLength - error: value must be finite and within 0..10000\n"},
      {"lower FLT_MAX", &Joint::SetLowerLimit, -3.4e38f, false,
       "Joint::SetLowerLimit - error: value must be finite and within -10000..10000\n"},
      {"motor speed FLT_MAX", &Joint::SetMotorSpeed, 3.4e38f, false,
       "Joint::SetMotorSpeed - error: value must be finite and within -10000..10000\n"},
      {"damping 1e20", &Joint::SetDamping, 1e20f, false,
       "Joint::SetDamping - error: value must be finite and within 0..1e+09\n"},
      {"upper at the range end", &Joint::SetUpperLimit, 1e4f, true, nullptr},
      {"tolerance -1 asks for nothing", &Joint::SetErrorTolerance, -1.0f, true, nullptr},
  };
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  LogCapture log(sim);
  for (const Case& c : cases) {
    Joint* joint = sim->CreateJoint(a, b);
    // Clearing here makes the count below cover this one setter call.
    log.Clear();
    // A snapshot by value, used to show that a refused call leaves the stored numbers as they
    // were.
    const Joint before = *joint;
    SCOPED_TRACE(c.name);
    EXPECT_EQ((joint->*c.setter)(c.value), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    // Fatal, because the next line indexes the first message.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], c.message);
    EXPECT_EQ(joint->length, before.length);
    EXPECT_EQ(joint->damping, before.damping);
    EXPECT_EQ(joint->limit.upper, before.limit.upper);
    EXPECT_EQ(joint->motor.desiredSpeed, before.motor.desiredSpeed);
    EXPECT_EQ(joint->errorTolerance, before.errorTolerance);
  }
  Joint* joint = sim->CreateJoint(a, b);
  Transform bad = FrameAt(Vec3(1.0f, 2.0f, 3.0f));
  // One NaN element makes the whole frame refused: the valid position (1, 2, 3) is not stored
  // either, and frameA stays the identity at the origin.
  bad.rot.col[1].y = nan;
  log.Clear();
  EXPECT_FALSE(joint->SetWorldFrame(bad));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "Joint::SetWorldFrame - error: frame must be a rotation and a position within "
            "-1e+06..1e+06\n");
  ExpectMat(joint->frameA.rot, Mat3::Identity());
  ExpectVec(joint->frameA.pos, Vec3());
}

// Controllers form a linked list through their own next pointers. The joint links the caller's
// objects rather than copies, so the addresses can be compared.
TEST_F(JointTest, ControllersAreAppendedOnce) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  Joint* joint = sim->CreateJoint(a, b);
  JointController first;
  JointController second;
  joint->AddController(&first);
  joint->AddController(&second);
  // Appending first again would point second.next back at it and close the list into a loop, so a
  // repeated controller is ignored, as is null. The count therefore stays at 2.
  joint->AddController(&first);
  joint->AddController(nullptr);
  EXPECT_EQ(joint->controllerCount, 2);
  EXPECT_EQ(joint->controllers, &first);
  EXPECT_EQ(first.next, &second);
  EXPECT_EQ(second.next, nullptr);
  EXPECT_EQ(second.joint, joint);
}

}  // namespace
}  // namespace halvorn
