#include "dynamics/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"
#include "dynamics/joint.h"
#include "dynamics/joint_rows.h"
#include "dynamics/stacking.h"
#include "math/basis.h"
#include "support/allocators.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::AddJoint;
using testing::AnchorError;
using testing::BodyIsFinite;
using testing::BuildChain;
using testing::CountingAllocator;
using testing::FrameAt;
using testing::MakeWorld;
using testing::RotationAbout;

constexpr float kPi = 3.14159265f;
constexpr float kDt = 0.02f;

void Step(Simulator* sim, int calls = 1) {
  for (int i = 0; i < calls; ++i) sim->Simulate(kDt, 1, nullptr);
}

// The step values that Simulate sets, for driving the solver directly.
void SetStep(Simulator* sim) {
  sim->dt = kDt;
  sim->invDt = 1.0f / kDt;
}

class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = MakeWorld();
    SetStep(sim);
  }
  void TearDown() override { Simulator::Destroy(sim); }

  // A free unit body on a ball joint to an animated anchor at the origin, then moved by
  // `error` away from the anchor, so that its one anchor row sees that error.
  Joint* DisplacedBall(const Vec3& error) {
    a = AddBody(sim, Vec3());
    b = AddAnchor(sim, Vec3());
    Joint* joint = AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3()));
    a->state.pos = Vec3(error.x, error.y, error.z, 1.0f);
    return joint;
  }

  Simulator* sim = nullptr;
  RigidBody* a = nullptr;
  AnimatedBody* b = nullptr;
};

TEST_F(SolverTest, SweepCountsFollowTheIterationRequest) {
  // Each visit of the anchor row removes the relative velocity and aims at a correction speed
  // u = invDt * error / 2 = 1: any sweep leaves -u, no sweep leaves the body at rest. A request
  // of 0 is refused, so the set keeps its default sweeps.
  struct Case {
    int32_t request;
    int32_t count;  // sweeps per pass handed to IterateRows
  };
  const Case cases[] = {{-1, -1}, {5, 5}, {1, 1}, {0, -1}};
  for (const Case& c : cases) {
    Joint* joint = DisplacedBall(Vec3(0.04f, 0.0f, 0.0f));
    joint->SetSolverIterations(c.request);
    float tolerance = -1.0f;
    int32_t iterations = -1;
    BuildSetRows(a->constraintSet, tolerance, iterations);
    ASSERT_EQ(sim->jointRows.count, 1);
    EXPECT_EQ(iterations, c.count) << c.request;
    IterateRows(sim, tolerance, iterations);
    EXPECT_NEAR(a->velocity.x, -1.0f, 1e-5f) << c.request;
    EXPECT_EQ(sim->jointRows.count, 0) << "rows are consumed";
    EXPECT_EQ(sim->lastSweep, 0);
  }
  // With no sweep at all, no row is visited.
  DisplacedBall(Vec3(0.04f, 0.0f, 0.0f));
  float tolerance = -1.0f;
  int32_t iterations = -1;
  BuildSetRows(a->constraintSet, tolerance, iterations);
  IterateRows(sim, tolerance, 0);
  EXPECT_EQ(a->velocity.x, 0.0f);
}

TEST_F(SolverTest, BuildSetRowsGathersToleranceAndIterations) {
  struct Case {
    const char* name;
    float tolerances[2];
    int32_t requests[2];
    float tolerance;
    int32_t iterations;
  };
  const Case cases[] = {
      {"defaults", {-1.0f, -1.0f}, {-1, -1}, -1.0f, -1},
      {"zero is refused", {-1.0f, -1.0f}, {0, -1}, -1.0f, -1},
      {"a billion is refused", {-1.0f, -1.0f}, {1000000000, 2}, -1.0f, 2},
      {"more wins over one", {-1.0f, -1.0f}, {1, 3}, -1.0f, 3},
      {"the largest request", {-1.0f, -1.0f}, {5, 2}, -1.0f, 5},
      {"first positive tolerance", {-1.0f, 0.1f}, {-1, -1}, 0.1f, -1},
      {"smallest positive tolerance", {0.3f, 0.1f}, {-1, -1}, 0.1f, -1},
      {"larger tolerance ignored", {0.1f, 0.3f}, {-1, -1}, 0.1f, -1},
      {"a first zero sticks", {0.0f, 0.2f}, {-1, -1}, 0.0f, -1},
  };
  for (const Case& c : cases) {
    AnimatedBody* anchor = AddAnchor(sim, Vec3());
    ConstraintSet* set = nullptr;
    for (int i = 0; i < 2; ++i) {
      RigidBody* body = AddBody(sim, Vec3(static_cast<float>(i) + 1.0f, 0.0f, 0.0f));
      Joint* joint = AddJoint(sim, body, anchor, JointType::Ball, FrameAt(Vec3()));
      joint->SetErrorTolerance(c.tolerances[i]);
      joint->SetSolverIterations(c.requests[i]);
      set = body->constraintSet;
    }
    float tolerance = -1.0f;
    int32_t iterations = -1;
    BuildSetRows(set, tolerance, iterations);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tolerance, c.tolerance);
    EXPECT_EQ(iterations, c.iterations);
    EXPECT_EQ(set->visited, 1);
    EXPECT_EQ(sim->jointRows.count, 2);
    sim->jointRows.Clear();
  }
}

TEST_F(SolverTest, AnchorRowCorrectsHalfTheErrorUpToATenth) {
  struct Case {
    Vec3 error;
    float correction;  // distance the first visit aims to close over one step
  };
  const Case cases[] = {
      {Vec3(0.04f, 0.0f, 0.0f), 0.02f},
      {Vec3(0.0f, 0.3f, 0.0f), 0.1f},
      {Vec3(0.06f, 0.0f, -0.08f), 0.05f},  // length 0.1: exactly at the cap
      {Vec3(0.1f, 0.1f, 0.1f), 0.1f},
      {Vec3(0.0f, 0.0f, 1e-4f), 0.0f},  // below the zero-length guard: no correction
  };
  for (const Case& c : cases) {
    DisplacedBall(c.error);
    float tolerance = -1.0f;
    int32_t iterations = -1;
    BuildSetRows(a->constraintSet, tolerance, iterations);
    ASSERT_EQ(sim->jointRows.count, 1);
    SolveRow(sim, sim->jointRows[0]);
    sim->jointRows.Clear();
    const Vec3 step = a->velocity * kDt;
    SCOPED_TRACE(c.correction);
    EXPECT_NEAR(Length(step), c.correction, 1e-5f);
    if (c.correction > 0.0f) {
      // Along the error, towards the anchor.
      EXPECT_NEAR(Dot(Normalized(step), Normalized(c.error)), -1.0f, 1e-5f);
    }
  }
}

TEST_F(SolverTest, AnchorLineHalvesTheVelocityAcrossItsLineEachVisit) {
  // A light-inertia body held by an arm of 1.1 on a line through an animated body: the
  // impulse across the line turns the body strongly, so the point's response is far from
  // uniform. Each visit removes half the point's motion across the line (the whole of it
  // overshoots when the masses are far apart), so it dies away as 0.5 per visit.
  struct Case {
    Vec3 direction;
    Vec3 velocity;
  };
  const Case cases[] = {
      {Vec3(1.0f, 1.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f)},
      {Vec3(0.2f, 1.0f, -0.5f), Vec3(1.0f, -2.0f, 0.5f)},
      {Vec3(0.0f, 0.0f, 1.0f), Vec3(3.0f, 0.0f, 0.0f)},
  };
  for (const Case& c : cases) {
    RigidBody* body = AddBody(sim, Vec3(), 1.0f, Vec3(0.01f, 0.02f, 0.05f));
    AnimatedBody* rail = AddAnchor(sim, Vec3(5.0f, 0.0f, 0.0f));
    const Vec3 d = Normalized(c.direction);
    ConstraintRow row;
    row.type = RowType::AnchorLine;
    row.bodyA = body;
    row.bodyB = rail;
    row.pointA = Vec3(1.0f, 0.5f, 0.0f);
    row.pointB = Vec3(1.0f, 0.5f, 0.0f);
    row.worldPointB = d;  // direction
    row.speed = 0.0f;     // on the line
    PrepareRow(row, false, false);
    body->velocity = c.velocity;
    const Vec3 v0 = c.velocity + Cross(body->angularVelocity, row.pointA);
    float expected = Length(v0 - d * Dot(v0, d));
    for (int visit = 0; visit < 10; ++visit) {
      SolveRow(sim, row);
      const Vec3 v = body->velocity + Cross(body->angularVelocity, row.pointA);
      const Vec3 across = v - d * Dot(v, d);
      expected *= 0.5f;
      ASSERT_NEAR(Length(across), expected, 1e-3f * Length(c.velocity)) << "visit " << visit;
    }
    EXPECT_TRUE(BodyIsFinite(body));
  }
}

TEST_F(SolverTest, AnchorRowsNeverFeedTheVelocityTheyHold) {
  // A light body B held at an anchor on arm rB against body A. With the arm far outside a
  // small body, or masses far apart, the effective mass spans more orders of magnitude than
  // single precision resolves: its inverse is then not formed and the row holds nothing.
  // Every visit must leave the anchor's relative velocity no faster than it found it, and a
  // row whose effective mass is resolved must remove it.
  struct Case {
    const char* name;
    float massA, inertiaA;  // inertia moments of a cube
    float massB, inertiaB;
    Vec3 armB;
    bool resolved;
  };
  const Case cases[] = {
      {"unit bodies", 1.0f, 0.17f, 1.0f, 0.17f, Vec3(0.3f, -0.4f, 0.2f), true},
      // With the true inverse of its 1.7e-8 moments (no longer replaced by the identity as a
      // singular tensor) the row is held within the visits but not brought to rest in 20.
      {"centimetre body on half a metre", 1e4f, 1.7e3f, 1e-3f, 1.7e-8f, Vec3(0.3f, -0.4f, 0.2f),
       false},
      {"tenth-millimetre body on half a metre", 1e4f, 1.7e3f, 1e-3f, 1.7e-12f,
       Vec3(0.3f, -0.4f, 0.2f), false},
      {"gram body far out on its arm", 1e4f, 1.7e3f, 1e-3f, 4e-5f, Vec3(1727.0f, -1359.6f, -74.6f),
       false},
  };
  const Vec3 velocities[] = {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.3f, -2.0f, 0.7f),
                             Vec3(-0.5f, 0.2f, 1.5f)};
  const RowType types[] = {RowType::AnchorPoint, RowType::AnchorLine};
  const Vec3 d = Normalized(Vec3(0.2f, 1.0f, -0.5f));
  for (const Case& c : cases) {
    for (RowType type : types) {
      for (const Vec3& v0 : velocities) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", row type " << static_cast<int>(type) << ", velocity (" << v0.x
                     << ", " << v0.y << ", " << v0.z << ")");
        RigidBody* a = AddBody(sim, Vec3(), c.massA, Vec3(c.inertiaA, c.inertiaA, c.inertiaA));
        RigidBody* b = AddBody(sim, Vec3(), c.massB, Vec3(c.inertiaB, c.inertiaB, c.inertiaB));
        a->worldInvInertia = a->invInertia;
        b->worldInvInertia = b->invInertia;
        b->velocity = v0;
        b->SetAngularMomentum(Cross(v0, Vec3(0.0f, 0.0f, 1.0f)) * c.inertiaB);
        ConstraintRow row;
        row.type = type;
        row.bodyA = a;
        row.bodyB = b;
        row.pointA = Vec3(0.2f, 0.1f, -0.3f);
        row.pointB = c.armB;
        row.worldPointB = d;  // direction of an anchor line
        row.depth = 0.0f;     // no position error: each visit aims at no relative velocity
        row.speed = 0.0f;
        PrepareRow(row, false, false);
        // An anchor point aims at the rate at which its turning points part (none for a line).
        auto held = [&]() {
          const Vec3 v = a->velocity + Cross(a->angularVelocity, row.pointA) - b->velocity -
                         Cross(b->angularVelocity, row.pointB);
          if (type == RowType::AnchorLine) return Length(v - d * Dot(v, d));
          return Length(v + PartingRate(row, sim->dt));
        };
        const float initial = held();
        float last = initial;
        for (int visit = 0; visit < 20; ++visit) {
          SolveRow(sim, row);
          const float now = held();
          ASSERT_LE(now, last * 1.001f + 1e-6f) << "visit " << visit;
          last = now;
        }
        EXPECT_TRUE(BodyIsFinite(a));
        EXPECT_TRUE(BodyIsFinite(b));
        if (c.resolved) {
          EXPECT_LT(last, 1e-2f * initial);
        }
      }
    }
  }
}

TEST_F(SolverTest, SingularRowIsInactive) {
  // A body that cannot turn (zero inverse inertia) against an animated body: the angular
  // effective mass is singular. Whatever invK held before, the row applies nothing.
  RigidBody* body = AddBody(sim, Vec3());
  AnimatedBody* anchor = AddAnchor(sim, Vec3());
  body->worldInvInertia = Mat3::Zero();
  body->angularVelocity = Vec3(0.0f, 1.0f, 0.0f);
  const Vec3 momentum = body->state.angularMomentum;
  ConstraintRow row;
  row.type = RowType::AngleLimit;
  row.bodyA = body;
  row.bodyB = anchor;
  row.localArmB = Vec3(0.0f, 1.0f, 0.0f);
  row.depth = 0.5f;
  row.invK = Mat3::Identity();
  PrepareRow(row, false, false);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(LengthSquared(row.invK.col[c]), 0.0f);
  SolveRow(sim, row);
  EXPECT_EQ(body->state.angularMomentum.y, momentum.y);
  EXPECT_EQ(body->state.angularMomentum.x, momentum.x);

  // A slide motor between two bodies that cannot move has no scalar mass (not infinite).
  body->invMass = 0.0f;
  body->velocity = Vec3(1.0f, 0.0f, 0.0f);
  ConstraintRow motor;
  motor.type = RowType::SlideMotor;
  motor.bodyA = body;
  motor.bodyB = anchor;
  motor.localArmA = Vec3(1.0f, 0.0f, 0.0f);
  motor.speed = 3.0f;
  motor.depth = 10.0f;
  PrepareRow(motor, false, false);
  EXPECT_EQ(motor.invK.col[0].x, 0.0f);
  SolveRow(sim, motor);
  EXPECT_TRUE(BodyIsFinite(body));
  EXPECT_EQ(body->velocity.x, 1.0f);
}

TEST_F(SolverTest, RowsBetweenAnimatedBodiesChangeNothing) {
  AnimatedBody* first = AddAnchor(sim, Vec3(1.0f, 2.0f, 3.0f));
  AnimatedBody* second = AddAnchor(sim, Vec3(-1.0f, 0.0f, 0.0f));
  const RowType types[] = {RowType::AnchorPoint,  RowType::AnchorLine, RowType::SlideLimit,
                           RowType::AngleLimit,   RowType::HingeMotor, RowType::SlideMotor,
                           RowType::TwistLimitRow};
  for (RowType type : types) {
    ConstraintRow row;
    row.type = type;
    row.bodyA = first;
    row.bodyB = second;
    row.worldPointA = Vec3(0.5f, 0.0f, 0.0f);
    row.worldPointB = Vec3(0.0f, 1.0f, 0.0f);
    row.localArmA = row.localArmB = Vec3(1.0f, 0.0f, 0.0f);
    row.K = Mat3::Identity();
    row.depth = 0.5f;
    row.speed = 1.0f;
    PrepareRow(row, false, false);
    EXPECT_EQ(SolveRow(sim, row), 0.0f);
    EXPECT_EQ(first->GetPosition().x, 1.0f);
    EXPECT_EQ(second->GetPosition().x, -1.0f);
  }
}

TEST_F(SolverTest, RestingSetIsNotSolved) {
  const std::vector<RigidBody*> boxes = BuildChain(sim, 5);
  ConstraintSet* set = boxes[0]->constraintSet;
  for (RigidBody* box : boxes) box->PutToRest();
  boxes[2]->state.pos.y += 0.5f;  // an anchor error the solver would answer
  SolveConstraintSets(sim);
  EXPECT_EQ(set->visited, 0);
  for (RigidBody* box : boxes) {
    EXPECT_EQ(box->restState, 1);
    EXPECT_EQ(LengthSquared(box->velocity), 0.0f);
  }
  // One moving body makes the whole set solved.
  boxes[4]->Wake();
  SolveConstraintSets(sim);
  EXPECT_EQ(set->visited, 1);
  EXPECT_GT(LengthSquared(boxes[2]->velocity), 0.0f);
}

TEST_F(SolverTest, TheDemoChainAsksForFiveSweepsAndATenth) {
  const std::vector<RigidBody*> boxes = BuildChain(sim, 30);
  float tolerance = -1.0f;
  int32_t iterations = -1;
  BuildSetRows(boxes[0]->constraintSet, tolerance, iterations);
  EXPECT_EQ(sim->jointRows.count, 29);
  EXPECT_EQ(tolerance, 0.1f);
  EXPECT_EQ(iterations, 5);
  sim->jointRows.Clear();
}

// Box `upper` lies on box `lower` (unit cubes, one above the other at x = 0): a support of
// the upper one on the lower one, as contact creation records it.
void RestOn(Simulator* sim, RigidBody* upper, RigidBody* lower) {
  SupportData data;
  data.other = lower;
  data.localPoint = Vec3(0.0f, -0.5f, 0.0f);
  data.otherLocalPoint = Vec3(0.0f, 0.5f, 0.0f);
  data.localNormal = Vec3(0.0f, 1.0f, 0.0f);
  data.depth = 0.001f;
  ASSERT_EQ(AddSupport(sim, upper, data), 1);
}

TEST_F(SolverTest, SetSolveTakesInTheStacksItsBodiesTouch) {
  // U hangs on a joint and lies on L, a free box rising into it: U's stack joins U's set
  // solve, L is solved with it (through the scratch set) and the support row stops it.
  RigidBody* upper = AddBody(sim, Vec3(0.0f, 1.0f, 0.0f));
  RigidBody* lower = AddBody(sim, Vec3(0.0f, 0.0f, 0.0f));
  AnimatedBody* hook = AddAnchor(sim, Vec3(0.0f, 3.0f, 0.0f));
  AddJoint(sim, upper, hook, JointType::Ball, FrameAt(Vec3(0.0f, 3.0f, 0.0f)));
  RestOn(sim, upper, lower);
  lower->SetVelocity(Vec3(0.0f, 1.0f, 0.0f));
  SolveConstraintSets(sim);
  EXPECT_LT(lower->velocity.y, 0.5f) << "the support row acted on the lower box";
  EXPECT_EQ(lower->constraintSet, nullptr) << "the scratch set is emptied after the solve";
  EXPECT_EQ(sim->scratchSet.bodyCount, 0);
  EXPECT_EQ(sim->contactRows.count, 0);
}

TEST_F(SolverTest, SetReachedThroughAStackIsSolvedWithIt) {
  // Two sets: U on its hook, and L on another hook, L at rest. U lies on L. Alone, L's set
  // would be skipped (no moving body); reached through the stack, it is built and solved.
  RigidBody* upper = AddBody(sim, Vec3(0.0f, 1.0f, 0.0f));
  RigidBody* lower = AddBody(sim, Vec3(0.0f, 0.0f, 0.0f));
  AnimatedBody* hookU = AddAnchor(sim, Vec3(0.0f, 3.0f, 0.0f));
  AnimatedBody* hookL = AddAnchor(sim, Vec3(2.0f, 0.0f, 0.0f));
  AddJoint(sim, upper, hookU, JointType::Ball, FrameAt(Vec3(0.0f, 3.0f, 0.0f)));
  AddJoint(sim, lower, hookL, JointType::Ball, FrameAt(Vec3(2.0f, 0.0f, 0.0f)));
  ConstraintSet* setU = upper->constraintSet;
  ConstraintSet* setL = lower->constraintSet;
  ASSERT_NE(setU, setL);
  RestOn(sim, upper, lower);
  lower->PutToRest();
  upper->SetVelocity(Vec3(0.0f, -1.0f, 0.0f));
  SolveConstraintSets(sim);
  EXPECT_EQ(setU->visited, 1);
  EXPECT_EQ(setL->visited, 1);
  EXPECT_EQ(sim->solveList.count, 2);
  EXPECT_EQ(sim->solveList[1], setL);
  EXPECT_EQ(lower->restState, 0) << "one moving body keeps the whole solve active";

  // Without the stack link L's set is left alone.
  RigidBody* other = AddBody(sim, Vec3(5.0f, 0.0f, 0.0f));
  AnimatedBody* hookO = AddAnchor(sim, Vec3(6.0f, 0.0f, 0.0f));
  AddJoint(sim, other, hookO, JointType::Ball, FrameAt(Vec3(6.0f, 0.0f, 0.0f)));
  other->PutToRest();
  SolveConstraintSets(sim);
  EXPECT_EQ(other->constraintSet->visited, 0);
}

// A chain of `count` bodies joined by hinges about z, each joint making two anchor rows.
std::vector<RigidBody*> HingeChain(Simulator* sim, int count) {
  std::vector<RigidBody*> bodies;
  const Mat3 axisZ(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0));
  for (int i = 0; i < count; ++i) {
    RigidBody* body = AddBody(sim, Vec3(static_cast<float>(i), 5.0f, 0.0f));
    if (i > 0) {
      AddJoint(sim, body, bodies.back(), JointType::Hinge,
               FrameAt(Vec3(static_cast<float>(i) - 0.5f, 5.0f, 0.0f), axisZ));
    }
    bodies.push_back(body);
  }
  return bodies;
}

TEST(SolverGrowthTest, RowsThatDoNotFitAreDropped) {
  CountingAllocator allocator;
  Simulator* sim = MakeWorld(80, 80, 10, &allocator);
  SetStep(sim);
  const std::vector<RigidBody*> bodies = HingeChain(sim, 61);  // 120 anchor rows
  ASSERT_EQ(sim->jointRows.capacity, 100);
  allocator.failing = true;
  float tolerance = -1.0f;
  int32_t iterations = -1;
  BuildSetRows(bodies[0]->constraintSet, tolerance, iterations);
  EXPECT_EQ(sim->jointRows.count, 100);
  EXPECT_EQ(sim->jointRows.capacity, 100);
  EXPECT_GT(allocator.refused, 0);
  IterateRows(sim, tolerance, iterations);
  EXPECT_EQ(sim->jointRows.count, 0);

  // Stepping on with the array unable to grow stays sound.
  bodies[30]->SetVelocity(Vec3(0.0f, 3.0f, 1.0f));
  Step(sim, 50);
  for (RigidBody* body : bodies) ASSERT_TRUE(BodyIsFinite(body));
  EXPECT_EQ(sim->jointRows.capacity, 100);

  // Once the allocator gives again, the array grows and every row fits.
  allocator.failing = false;
  Step(sim, 1);
  EXPECT_EQ(sim->jointRows.capacity, 200);
  Simulator::Destroy(sim);
}

TEST(SolverGrowthTest, NoAllocationInTheSteadyState) {
  CountingAllocator allocator;
  Simulator* sim = MakeWorld(100, 100, 100, &allocator);
  const std::vector<RigidBody*> boxes = BuildChain(sim, 30);
  AnimatedBody* anchor = AddAnchor(sim, Vec3(-0.6f, 0.0f, 0.0f));
  AddJoint(sim, boxes[0], anchor, JointType::Ball, FrameAt(Vec3(-0.6f, 0.0f, 0.0f)));
  HingeChain(sim, 60);
  Step(sim, 5);
  const int32_t before = allocator.allocations;
  Step(sim, 200);
  EXPECT_EQ(allocator.allocations, before);
  Simulator::Destroy(sim);
}

// Upward zero crossings of a sampled signal, interpolated, in sample units.
std::vector<float> UpwardCrossings(const std::vector<float>& samples) {
  std::vector<float> crossings;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      const float t = samples[i - 1] / (samples[i - 1] - samples[i]);
      crossings.push_back(static_cast<float>(i - 1) + t);
    }
  }
  return crossings;
}

TEST(JointBehaviourTest, PendulumKeepsItsArmAndSwingsWithItsPeriod) {
  // A unit ball (inertia 1) on a ball joint 10 below an animated anchor, released at 0.2
  // rad. It swings as a physical pendulum about the anchor: T = 2 pi sqrt((I + m L^2) /
  // (m g L)) = 6.375 s at small amplitude (0.25% longer at 0.2 rad), against 6.344 s for a
  // point mass. (Much smaller swings can pass the rest reference test, which compares
  // positions 60 steps apart against 0.24, and be put to rest.)
  Simulator* sim = MakeWorld();
  const float length = 10.0f;
  const float start = 0.2f;
  const Vec3 pivot(0.0f, 30.0f, 0.0f);
  AnimatedBody* anchor = AddAnchor(sim, pivot);
  RigidBody* ball =
      AddBody(sim, pivot + Vec3(length * std::sin(start), -length * std::cos(start), 0.0f));
  Joint* joint = AddJoint(sim, ball, anchor, JointType::Ball, FrameAt(anchor->GetPosition()));
  std::vector<float> x;
  float worst = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    Step(sim);
    ASSERT_TRUE(BodyIsFinite(ball));
    worst = std::fmax(worst, AnchorError(joint));
    x.push_back(ball->GetPosition().x);
  }
  EXPECT_LT(worst, 0.01f);
  EXPECT_EQ(ball->restState, 0);
  const std::vector<float> crossings = UpwardCrossings(x);
  ASSERT_GE(crossings.size(), 3u);
  const float period =
      (crossings.back() - crossings.front()) / static_cast<float>(crossings.size() - 1) * kDt;
  const float expected = 2.0f * kPi * std::sqrt((1.0f + length * length) / (9.81f * length));
  EXPECT_NEAR(period, expected, 0.02f * expected);
  Simulator::Destroy(sim);
}

// Total angular momentum about the origin: orbital plus spin.
Vec3 AngularMomentum(const std::vector<RigidBody*>& bodies) {
  Vec3 total;
  for (const RigidBody* b : bodies) {
    total += Cross(b->GetPosition(), b->velocity * b->mass) + b->state.angularMomentum;
  }
  return total;
}

TEST(JointBehaviourTest, FreePairKeepsItsMomenta) {
  // Two free bodies joined at their midpoint, thrown into a spin without gravity: the joint's
  // impulses are equal and opposite at one point, so linear and angular momentum stay.
  struct Case {
    const char* name;
    JointType type;
    Vec3 spinB;
  };
  const Case cases[] = {
      {"ball", JointType::Ball, Vec3()},
      {"hinge about z", JointType::Hinge, Vec3()},
      {"ball, tumbling", JointType::Ball, Vec3(1.0f, 0.5f, 0.0f)},
  };
  const Mat3 axisZ(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0));
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    RigidBody* a = AddBody(sim, Vec3(-1.0f, 0.0f, 0.0f), 1.0f, Vec3(0.2f, 0.3f, 0.4f));
    RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f), 2.0f, Vec3(0.5f, 0.5f, 0.5f));
    a->EnableGravity(0);
    b->EnableGravity(0);
    Joint* joint = AddJoint(sim, a, b, c.type, FrameAt(Vec3(), axisZ), 0.5f);
    a->SetVelocity(Vec3(0.0f, 2.0f, 0.0f));
    b->SetVelocity(Vec3(0.0f, -1.0f, 0.0f));
    b->SetAngularMomentum(c.spinB);
    const std::vector<RigidBody*> pair = {a, b};
    Step(sim);
    const Vec3 start = AngularMomentum(pair);
    float worst = 0.0f;
    for (int i = 0; i < 200; ++i) {
      Step(sim);
      worst = std::fmax(worst, AnchorError(joint));
    }
    SCOPED_TRACE(c.name);
    const Vec3 end = AngularMomentum(pair);
    EXPECT_LT(Length(end - start), 0.02f * Length(start));
    const Vec3 linear = a->velocity * a->mass + b->velocity * b->mass;
    EXPECT_LT(Length(linear), 1e-3f);
    EXPECT_LT(worst, 0.02f);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, MotorsDriveUpToTheirSpeedWithinTheirMaximum) {
  // A unit body (inertia 1) on a hinge or slide along y to an animated body, gravity off,
  // motor speed 2. Each of the 8 visits per step may apply at most maximum * dt, so a
  // maximum of 1 gains 0.16 per step; a large maximum reaches the speed in the first step.
  struct Case {
    const char* name;
    JointType type;
    float maximum;
    int steps;
    float speed;
  };
  const Case cases[] = {
      {"hinge, weak", JointType::Hinge, 1.0f, 5, 0.8f},
      {"hinge, weak, in time", JointType::Hinge, 1.0f, 20, 2.0f},
      {"hinge, strong", JointType::Hinge, 1000.0f, 1, 2.0f},
      {"slide, weak", JointType::Slide, 1.0f, 5, 0.8f},
      {"slide, strong", JointType::Slide, 1000.0f, 1, 2.0f},
  };
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    RigidBody* body = AddBody(sim, Vec3());
    body->EnableGravity(0);
    AnimatedBody* base = AddAnchor(sim, Vec3());
    Joint* joint = sim->CreateJoint(body, base);
    joint->SetType(static_cast<int32_t>(c.type));
    joint->SetWorldFrame(FrameAt(Vec3()));
    joint->EnableMotor(1);
    joint->SetMotorSpeed(2.0f);
    joint->SetMotorMaximum(c.maximum);
    joint->Enable(1);
    Step(sim, c.steps);
    const float speed = c.type == JointType::Hinge ? body->angularVelocity.y : body->velocity.y;
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(speed, c.speed, 0.01f);
    EXPECT_LT(AnchorError(joint), 0.01f);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, HingeHoldsItsAxisAndItsLimits) {
  // A plate hinged along x to an animated plate, as in the hinge demo, falls under gravity
  // and is held by its limits.
  struct Case {
    const char* name;
    float mass;
    Vec3 inertia;
    float limit;
  };
  const Case cases[] = {
      {"demo plate", 0.05f, Vec3(1.0f, 1.0f, 1.0f), 0.9f * kPi},
      {"heavy plate, tight limits", 1.0f, BoxInertiaTensor(10.0f, 1.0f, 10.0f, 1.0f), 0.5f},
  };
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    RigidBody* plate = AddBody(sim, Vec3(0.0f, 15.0f, 0.0f), c.mass, c.inertia);
    AnimatedBody* fixed = AddAnchor(sim, Vec3(0.0f, 15.0f, 10.0f));
    const Mat3 edge(Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0));
    Joint* joint = sim->CreateJoint(plate, fixed);
    joint->SetWorldFrame(FrameAt(Vec3(0.0f, 15.0f, 5.0f), edge));
    joint->SetType(static_cast<int32_t>(JointType::Hinge));
    joint->SetLowerLimit(-c.limit);
    joint->SetUpperLimit(c.limit);
    joint->EnableLimit(1);
    joint->SetLength(10.0f);
    joint->Enable(1);
    float worstAnchor = 0.0f;
    float worstAngle = 0.0f;
    float worstAxis = 0.0f;
    float lowest = 15.0f;
    for (int i = 0; i < 500; ++i) {
      Step(sim);
      ASSERT_TRUE(BodyIsFinite(plate)) << c.name;
      worstAnchor = std::fmax(worstAnchor, std::fmax(AnchorError(joint, 0), AnchorError(joint, 1)));
      worstAngle = std::fmax(worstAngle, std::fabs(joint->signedAngle));
      const Vec3 axisA = plate->GetRotation() * joint->frameA.rot.col[1];
      worstAxis = std::fmax(worstAxis, Length(Cross(axisA, Vec3(1.0f, 0.0f, 0.0f))));
      lowest = std::fmin(lowest, plate->GetPosition().y);
    }
    SCOPED_TRACE(c.name);
    EXPECT_LT(lowest, 13.0f) << "the plate swings down";
    EXPECT_LT(worstAnchor, 0.05f);
    EXPECT_LT(worstAxis, 0.01f);
    EXPECT_LT(worstAngle, c.limit + 0.05f);
    Simulator::Destroy(sim);
  }
}

// A unit body 2 below an animated anchor on a ball joint whose cone axis (frame column 0)
// points down the arm.
struct ConePendulum {
  explicit ConePendulum(Simulator* sim) {
    anchor = AddAnchor(sim, Vec3());
    body = AddBody(sim, Vec3(0.0f, -2.0f, 0.0f));
    const Mat3 down(Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
    joint = sim->CreateJoint(body, anchor);
    joint->SetWorldFrame(FrameAt(Vec3(), down));
  }
  AnimatedBody* anchor;
  RigidBody* body;
  Joint* joint;
};

TEST(JointBehaviourTest, BallLimitKeepsTheSwingInsideItsCone) {
  // Pushed sideways at 5 m/s, the body would swing out to about 1.2 rad; a cone limit of
  // 0.5 rad holds it there.
  struct Case {
    bool limit;
    float minAngle, maxAngle;
  };
  const Case cases[] = {{false, 1.0f, 1.4f}, {true, 0.4f, 0.55f}};
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    ConePendulum pendulum(sim);
    pendulum.joint->SetUpperLimit(0.5f);
    pendulum.joint->EnableLimit(c.limit ? 1 : 0);
    pendulum.joint->Enable(1);
    pendulum.body->SetVelocity(Vec3(5.0f, 0.0f, 0.0f));
    float widest = 0.0f;
    for (int i = 0; i < 100; ++i) {
      Step(sim);
      ASSERT_TRUE(BodyIsFinite(pendulum.body));
      const Vec3 arm = Normalized(pendulum.body->GetPosition());
      widest = std::fmax(widest, std::acos(std::fmin(1.0f, -arm.y)));
    }
    SCOPED_TRACE(c.limit);
    EXPECT_GT(widest, c.minAngle);
    EXPECT_LT(widest, c.maxAngle);
    EXPECT_LT(AnchorError(pendulum.joint), 0.02f);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, TwistLimitStopsTheTurnAboutTheConeAxis) {
  // Without gravity, the body spins at 3 rad/s about its arm, the cone axis: free, it turns
  // past a radian within the run; with a twist limit of 0.3 it is held near 0.3 (the limit
  // acts once it is passed, so it may overshoot by about one step's turn, 0.06).
  struct Case {
    bool limit;
    float minTwist, maxTwist;
  };
  const Case cases[] = {{false, 1.0f, 10.0f}, {true, 0.25f, 0.38f}};
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    ConePendulum pendulum(sim);
    pendulum.body->EnableGravity(0);
    pendulum.joint->SetTwistLimit(0.3f);
    pendulum.joint->EnableTwistLimit(c.limit ? 1 : 0);
    pendulum.joint->Enable(1);
    pendulum.body->SetAngularMomentum(Vec3(0.0f, 3.0f, 0.0f));
    float widest = 0.0f;
    for (int i = 0; i < 100; ++i) {
      Step(sim);
      ASSERT_TRUE(BodyIsFinite(pendulum.body));
      const Vec3 x = pendulum.body->GetRotation().col[0];
      widest = std::fmax(widest, std::fabs(std::atan2(-x.z, x.x)));
    }
    SCOPED_TRACE(c.limit);
    EXPECT_GT(widest, c.minTwist);
    EXPECT_LT(widest, c.maxTwist);
    EXPECT_LT(AnchorError(pendulum.joint), 0.02f);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, SlideMovesOnlyAlongItsAxis) {
  struct Case {
    const char* name;
    bool limit;
    float minTravel, maxTravel;
  };
  const Case cases[] = {
      {"free", false, 5.0f, 1000.0f},
      {"upper bound 1", true, 0.9f, 1.05f},
  };
  // The axis runs down a 45 degree line, so gravity drives the body along it.
  const Vec3 d = Normalized(Vec3(1.0f, -1.0f, 0.0f));
  const Mat3 frame(Normalized(Vec3(1.0f, 1.0f, 0.0f)), d, Vec3(0.0f, 0.0f, -1.0f));
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    const Vec3 start(0.0f, 10.0f, 0.0f);
    RigidBody* body = AddBody(sim, start);
    AnimatedBody* rail = AddAnchor(sim, start);
    Joint* joint = sim->CreateJoint(body, rail);
    joint->SetType(static_cast<int32_t>(JointType::Slide));
    joint->SetWorldFrame(FrameAt(start, frame));
    joint->SetLength(2.0f);
    joint->SetLowerLimit(-1.0f);
    joint->SetUpperLimit(1.0f);
    joint->EnableLimit(c.limit ? 1 : 0);
    joint->Enable(1);
    float worstOff = 0.0f;
    for (int i = 0; i < 100; ++i) {
      Step(sim);
      ASSERT_TRUE(BodyIsFinite(body)) << c.name;
      const Vec3 moved = body->GetPosition() - start;
      worstOff = std::fmax(worstOff, Length(moved - d * Dot(moved, d)));
    }
    const float travel = Dot(body->GetPosition() - start, d);
    SCOPED_TRACE(c.name);
    EXPECT_LT(worstOff, 0.01f);
    EXPECT_GT(travel, c.minTravel);
    EXPECT_LT(travel, c.maxTravel);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, DampingSlowsTheSwing) {
  // The hinge demo's pendulum, released level: with damping 50 the swing dies away,
  // without it the ball comes back near its start height.
  struct Case {
    float damping;
    float minReach, maxReach;  // largest |x| over the last 100 of 500 steps
  };
  const Case cases[] = {{0.0f, 8.0f, 10.1f}, {50.0f, 0.0f, 4.0f}};
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    AnimatedBody* anchor = AddAnchor(sim, Vec3(0.0f, 30.0f, 0.0f));
    RigidBody* ball = AddBody(sim, Vec3(10.0f, 30.0f, 0.0f));
    Joint* joint = AddJoint(sim, ball, anchor, JointType::Ball, FrameAt(anchor->GetPosition()));
    joint->SetDamping(c.damping);
    float reach = 0.0f;
    for (int i = 0; i < 500; ++i) {
      Step(sim);
      ASSERT_TRUE(BodyIsFinite(ball));
      if (i >= 400) reach = std::fmax(reach, std::fabs(ball->GetPosition().x));
    }
    SCOPED_TRACE(c.damping);
    EXPECT_GT(reach, c.minReach);
    EXPECT_LT(reach, c.maxReach);
    EXPECT_LT(AnchorError(joint), 0.05f);
    Simulator::Destroy(sim);
  }
}

TEST(JointBehaviourTest, ChainHangsFromAMovingAnchor) {
  // Ten links (0.5 x 1.2 x 0.5, mass 0.1) hang from an animated body that the application
  // moves to and fro each step; every joint keeps its anchors together.
  Simulator* sim = MakeWorld();
  const float top = 20.0f;
  AnimatedBody* anchor = AddAnchor(sim, Vec3(0.0f, top, 0.0f));
  std::vector<Joint*> joints;
  Body* above = anchor;
  for (int i = 0; i < 10; ++i) {
    const float y = top - 0.6f - 1.2f * static_cast<float>(i);
    RigidBody* link = AddBody(sim, Vec3(0.0f, y, 0.0f), 0.1f, Vec3(0.096f, 0.096f, 0.096f));
    joints.push_back(
        AddJoint(sim, link, above, JointType::Ball, FrameAt(Vec3(0.0f, y + 0.6f, 0.0f))));
    above = link;
  }
  ASSERT_EQ(sim->constraintSets.count, 1);
  float worst = 0.0f;
  for (int i = 0; i < 500; ++i) {
    const float t = static_cast<float>(i) * kDt;
    anchor->SetPosition(Vec3(2.0f * std::sin(0.5f * t), top, std::sin(0.3f * t), 1.0f));
    Step(sim);
    for (Joint* joint : joints) {
      ASSERT_TRUE(BodyIsFinite(joint->bodyA));
      worst = std::fmax(worst, AnchorError(joint));
    }
  }
  EXPECT_LT(worst, 0.05f);
  Simulator::Destroy(sim);
}

TEST(JointBehaviourTest, StillSetComesToRestAndSwingingSetDoesNot) {
  // After a set's solve every body takes the rest reference test; a pendulum hanging
  // still passes it once its reference is 60 steps old, a swinging one keeps failing it.
  struct Case {
    float angle;
    bool rests;
  };
  const Case cases[] = {{0.0f, true}, {1.0f, false}};
  for (const Case& c : cases) {
    Simulator* sim = MakeWorld();
    const Vec3 pivot(0.0f, 30.0f, 0.0f);
    AnimatedBody* anchor = AddAnchor(sim, pivot);
    RigidBody* ball =
        AddBody(sim, pivot + Vec3(5.0f * std::sin(c.angle), -5.0f * std::cos(c.angle), 0.0f));
    AddJoint(sim, ball, anchor, JointType::Ball, FrameAt(pivot));
    Step(sim, 50);
    EXPECT_EQ(ball->restState, 0) << "a reference younger than 60 steps never rests";
    Step(sim, 150);
    EXPECT_EQ(ball->restState, c.rests ? 1 : 0) << c.angle;
    EXPECT_TRUE(BodyIsFinite(ball));
    Simulator::Destroy(sim);
  }
}

// Deterministic stream of floats in [0, 1) for the randomized scene below.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  float Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
  }
  float Range(float lo, float hi) { return lo + (hi - lo) * Next(); }

 private:
  uint32_t state_;
};

TEST(JointBehaviourTest, RandomJointedPileStaysFinite) {
  // Boxes on a slab linked at random by every kind of joint, with limits, twist limits,
  // motors and damping switched on at random, some joints hanging from animated bodies:
  // whatever the joints fight over, no state becomes NaN and the anchors stay bounded.
  for (uint32_t seed : {1u, 7u, 27u, 42u}) {
    SimulatorSizeInfo info;
    info.rigidBodiesCount = 40;
    info.animatedBodiesCount = 10;
    info.overlapPairsCount = 1225;
    info.geometriesCount = 50;
    testing::World world(info);
    Simulator* sim = world.sim;
    world.AddGround(40.0f, 1.0f);
    Lcg rng(seed);
    std::vector<RigidBody*> boxes;
    for (int i = 0; i < 20; ++i) {
      const Vec3 size(rng.Range(0.3f, 1.5f), rng.Range(0.3f, 1.5f), rng.Range(0.3f, 1.5f));
      const Vec3 at(rng.Range(-5.0f, 5.0f), rng.Range(1.0f, 6.0f), rng.Range(-5.0f, 5.0f));
      RigidBody* box = world.AddBox(size, at, rng.Range(0.1f, 3.0f));
      box->SetCollideInSet(1);
      boxes.push_back(box);
    }
    std::vector<AnimatedBody*> hooks;
    for (int i = 0; i < 3; ++i) {
      hooks.push_back(AddAnchor(sim, Vec3(rng.Range(-4.0f, 4.0f), 8.0f, rng.Range(-4.0f, 4.0f))));
    }
    const JointType types[] = {JointType::Ball, JointType::Hinge, JointType::Slide};
    std::vector<Joint*> joints;
    for (int i = 0; i < 25; ++i) {
      RigidBody* a = boxes[static_cast<size_t>(rng.Next() * boxes.size())];
      Body* b = rng.Next() < 0.2f
                    ? static_cast<Body*>(hooks[static_cast<size_t>(rng.Next() * hooks.size())])
                    : static_cast<Body*>(boxes[static_cast<size_t>(rng.Next() * boxes.size())]);
      Joint* joint = sim->CreateJoint(a, b);
      ASSERT_NE(joint, nullptr);
      joint->SetType(static_cast<int32_t>(types[static_cast<int>(rng.Next() * 3.0f)]));
      const Vec3 axis(rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1));
      const Vec3 mid = (a->GetPosition() + b->WorldTransform().pos) * 0.5f;
      joint->SetWorldFrame(FrameAt(mid, RotationAbout(axis, rng.Range(-3.0f, 3.0f))));
      joint->SetLength(rng.Range(0.0f, 2.0f));
      joint->SetLowerLimit(rng.Range(-2.0f, 0.5f));
      joint->SetUpperLimit(rng.Range(-0.5f, 2.0f));
      joint->EnableLimit(rng.Next() < 0.5f);
      joint->SetTwistLimit(rng.Range(0.0f, 1.0f));
      joint->EnableTwistLimit(rng.Next() < 0.3f);
      joint->SetMotorSpeed(rng.Range(-3.0f, 3.0f));
      joint->SetMotorMaximum(rng.Range(0.0f, 20.0f));
      joint->EnableMotor(rng.Next() < 0.3f);
      joint->SetDamping(rng.Range(0.0f, 5.0f));
      joint->SetSolverIterations(static_cast<int32_t>(rng.Range(-1.0f, 8.0f)));
      joint->Enable(1);
      joints.push_back(joint);
    }
    for (int i = 0; i < 400; ++i) {
      if (i % 50 == 0) boxes[static_cast<size_t>(i / 50)]->SetVelocity(Vec3(0.0f, 8.0f, 3.0f));
      hooks[0]->SetPosition(Vec3(2.0f * std::sin(0.02f * i), 8.0f, 0.0f, 1.0f));
      world.Step();
      for (RigidBody* box : boxes)
        ASSERT_TRUE(BodyIsFinite(box)) << "seed " << seed << " step " << i;
    }
    for (Joint* joint : joints) {
      EXPECT_TRUE(std::isfinite(joint->position)) << seed;
      EXPECT_LT(AnchorError(joint), 50.0f) << seed;
    }
  }
}

}  // namespace
}  // namespace halvorn
