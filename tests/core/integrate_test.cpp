/*
 * Steps small simulated worlds and checks how bodies move, how controllers push them and when they
 * come to rest. The tests create a body through the world's simulator, set its state with setters
 * or by writing fields, then either step the world or call one method such as CheckRest or
 * StayAtRest directly. A step lasts 0.02 s, and most expected numbers follow from that. Forces
 * prepared at the end of one step act in the next, so gravity and controller forces miss a body's
 * first step, while applied forces and torques act at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/world.h"

namespace halvorn {
namespace {

using testing::LogCapture;
using testing::World;

TEST(Integrate, FreeSpinKeepsAngularMomentumExactly) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  body->SetInertiaTensor(Vec3(1, 2, 3));
  // Refreshes what depends on the inertia before the momentum is set, so omega0 below belongs to
  // the tensor (1, 2, 3) and not to the default one.
  body->UpdateDerived();
  const Vec3 l(0.3f, 1.1f, -0.7f);
  body->SetAngularMomentum(l);
  const Vec3 omega0 = body->angularVelocity;
  world.Step(100);
  // Exact comparison is intended: with no torque and no damping, a step must leave the stored
  // momentum untouched, without even a rounding error. An integrator that stored angular velocity
  // and rebuilt the momentum from it would fail here.
  EXPECT_EQ(body->state.angularMomentum.x, l.x);
  EXPECT_EQ(body->state.angularMomentum.y, l.y);
  EXPECT_EQ(body->state.angularMomentum.z, l.z);
  // The squared difference must exceed 1e-4, so the angular velocity has to change by more than
  // 0.01 rad/s over the 100 steps.
  EXPECT_GT(LengthSquared(body->angularVelocity - omega0), 1e-4f)
      << "a non-spherical body's angular velocity changes as it turns";
  const Quat& q = body->state.orientation;
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
  EXPECT_EQ(body->state.pos.x, 0.0f) << "spinning alone does not move the centre";
}

TEST(Integrate, SphericalInertiaKeepsAngularVelocity) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  body->SetInertiaTensor(Vec3(2, 2, 2));
  body->UpdateDerived();
  // Momentum 1 over inertia 2 gives 0.5 rad/s. With equal inertia on all axes, turning the body
  // cannot change that value.
  body->SetAngularMomentum(Vec3(0, 0, 1));
  world.Step(30);
  EXPECT_NEAR(body->angularVelocity.z, 0.5f, 1e-6f);
  // Turned about z by 0.5 rad/s for 0.6 s.
  const float angle = 2.0f * std::atan2(body->state.orientation.z, body->state.orientation.w);
  // Twice atan2(z, w) is the full turn because the rotation is purely about z: the quaternion
  // holds sin(0.15) and cos(0.15), which gives 0.3.
  EXPECT_NEAR(angle, 0.3f, 1e-3f);
}

TEST(Integrate, ForcesDampingAndGravitySwitch) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*setup)(RigidBody*);
    int steps;
    Vec3 velocity;
  };
  const Case cases[] = {
      {"gravity off", [](RigidBody* b) { b->EnableGravity(0); }, 10, Vec3()},
      {"applied force against gravity",
       [](RigidBody* b) {
         b->SetMass(2.0f);
         // The force is twice 9.81 on a mass of 2, an acceleration of 9.81. One step adds 9.81 *
         // 0.02 = 0.1962, undiminished because gravity does not yet act in the first step.
         b->SetAppliedForce(Vec3(0, 2.0f * 9.81f, 0));
       },
       1, Vec3(0, 0.1962f, 0)},
      {"applied force balances gravity after the first step",
       [](RigidBody* b) {
         b->SetMass(2.0f);
         // From the second step on, gravity cancels this force, so the 0.1962 gained in the first
         // step stays unchanged through step 5.
         b->SetAppliedForce(Vec3(0, 2.0f * 9.81f, 0));
       },
       5, Vec3(0, 0.1962f, 0)},
      {"linear damping halves the velocity",
       [](RigidBody* b) {
         b->EnableGravity(0);
         // Damping is a fraction lost per step, not per second: 8 goes to 4, 2 and then 1 in three
         // steps.
         b->SetLinearDamping(0.5f);
         b->SetVelocity(Vec3(8, 0, 0));
       },
       3, Vec3(1, 0, 0)},
      {"applied torque does not push",
       [](RigidBody* b) {
         b->EnableGravity(0);
         b->SetAppliedTorque(Vec3(0, 1, 0));
       },
       4, Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default world has gravity, unlike the worlds built with a zero vector elsewhere, and a
    // fresh one for each case keeps the cases independent.
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    c.setup(body);
    world.Step(c.steps);
    EXPECT_NEAR(body->velocity.x, c.velocity.x, 1e-5f);
    EXPECT_NEAR(body->velocity.y, c.velocity.y, 1e-5f);
    EXPECT_NEAR(body->velocity.z, c.velocity.z, 1e-5f);
  }
}

TEST(Integrate, AngularDampingAndTorque) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  body->SetAppliedTorque(Vec3(0, 0, 5));
  world.Step(2);
  // The applied torque stays set across steps and acts from the first one, so two steps give 5 *
  // 0.02 * 2 = 0.2.
  EXPECT_FLOAT_EQ(body->state.angularMomentum.z, 5.0f * 0.02f * 2.0f);
  body->SetAppliedTorque(Vec3());
  // With the torque cleared, one step at damping 0.5 halves the momentum of 0.2 to 0.1.
  body->SetAngularDamping(0.5f);
  world.Step(1);
  EXPECT_FLOAT_EQ(body->state.angularMomentum.z, 0.1f);
}

TEST(Integrate, SmoothedMotionFiltersTheDisplacement) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  body->SetVelocity(Vec3(1, 0, 0));
  world.Step(2);
  const float d = 0.02f;
  // Each step keeps 0.7 of the old value and adds 0.3 of the new displacement. With d = 0.02 that
  // is 0.006 after the first step and 0.0042 + 0.006 = 0.0102 after the second.
  EXPECT_FLOAT_EQ(body->smoothedMotion.x, (d * 0.3f) * 0.7f + d * 0.3f);
}

// Sets a constant controller force and counts its calls.
class ConstantPush : public BodyControllerCallback {
 public:
  explicit ConstantPush(Vec3 force) : force_(force) {}
  void Update(BodyControllerCallback* self, BodyController* controller, float dt) override {
    // The simulator passes the callback its own pointer as the first argument, which must be the
    // registered object.
    EXPECT_EQ(self, this);
    lastDt = dt;
    ++calls;
    // The force stays on the controller until it is set again, so it keeps pushing in the steps
    // between two calls.
    controller->SetForce(force_);
  }
  int calls = 0;
  float lastDt = 0.0f;

 private:
  Vec3 force_;
};

TEST(BodyController, CallbackRunsEveryPeriodPlusOneSteps) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  ConstantPush push(Vec3(1, 0, 0));
  // A period of 2 leaves two steps without a call between calls, hence one call in three steps.
  BodyController* c = body->AddController(&push, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->body, body);
  EXPECT_EQ(body->controllers, c);
  world.Step(7);
  EXPECT_EQ(push.calls, 3) << "calls after the steps 1, 4 and 7";
  EXPECT_EQ(push.lastDt, 0.02f);
  // The force prepared after step 1 pushes in steps 2 to 7.
  EXPECT_FLOAT_EQ(body->velocity.x, 6 * 0.02f);
}

TEST(BodyController, ControllersAddUpInListOrder) {
  World world{SimulatorSizeInfo(), Vec3()};
  RigidBody* body = world.sim->CreateRigidBody();
  ConstantPush a(Vec3(1, 0, 0)), b(Vec3(0, 0, 2));
  // Period 0 calls back after each step. The force set after step 1 acts in step 2, so two steps
  // give just one push: 1 * 0.02 along x and 2 * 0.02 along z.
  BodyController* first = body->AddController(&a, 0);
  BodyController* second = body->AddController(&b, 0);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  world.Step(2);
  EXPECT_FLOAT_EQ(body->velocity.x, 0.02f);
  EXPECT_FLOAT_EQ(body->velocity.z, 0.04f);
}

TEST(BodyController, ExhaustedPoolReports) {
  SimulatorSizeInfo info;
  info.controllersCount = 1;
  World world(info);
  // Must be in place before the failing AddController, since it collects the message that call
  // reports.
  LogCapture log(world.sim);
  RigidBody* body = world.sim->CreateRigidBody();
  EXPECT_NE(body->AddController(nullptr, 0), nullptr);
  EXPECT_EQ(body->AddController(nullptr, 0), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Run out of Controllers. Increase 'controllersCount'.\n");
  world.Step(2);  // a controller without a callback is a plain constant force
}

TEST(BodyController, ControllerForceWakesARestingBodyAboveTheThreshold) {
  struct Case {
    const char* name;
    Vec3 force;
    Vec3 torque;
    bool wakes;
  };
  const Case cases[] = {
      {"force 1e-5", Vec3(0, 0, 1e-5f), Vec3(), true},
      {"force 1e-7", Vec3(0, 0, 1e-7f), Vec3(), false},
      {"torque 1e-5", Vec3(), Vec3(-1e-5f, 0, 0), true},
      {"torque 1e-7", Vec3(), Vec3(0, 1e-7f, 0), false},
      // A NaN component is not "at least" the threshold: it cannot wake the body into NaN.
      {"force NaN", Vec3(0, std::nanf(""), 0), Vec3(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    BodyController* ctl = body->AddController(nullptr, 0);
    ctl->SetForce(c.force);
    ctl->SetTorque(c.torque);
    // Put to rest after the force and torque are set, so that a wake-up can only come from the
    // calls below.
    body->PutToRest();
    body->PrepareForces();
    world.Step();
    EXPECT_EQ(!body->AtRest(), c.wakes);
    // A woken body carries its weight from the waking step on (its supports need the load
    // for friction at once); one left at rest does not move.
    EXPECT_EQ(body->velocity.y < 0.0f, c.wakes) << "gravity from the waking step on";
  }
}

TEST(Rest, PutToRestZeroesMotionAndEveryRing) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  body->SetVelocity(Vec3(0, 0, 3));
  body->SetAngularMomentum(Vec3(1, 1, 1));
  world.Step(12);
  for (int k = 0; k < kRingSize; ++k) {
    // Guards the checks below: 12 steps must have filled each velocity entry, otherwise finding
    // zeros after PutToRest would prove nothing.
    ASSERT_NE(LengthSquared(body->stackData.velocityRing[k]), 0.0f);
  }
  body->PutToRest();
  EXPECT_TRUE(body->AtRest());
  for (int k = 0; k < kRingSize; ++k) {
    EXPECT_EQ(LengthSquared(body->stackData.velocityRing[k]), 0.0f);
    EXPECT_EQ(LengthSquared(body->stackData.angularVelocityRing[k]), 0.0f);
    EXPECT_EQ(LengthSquared(body->velocityChanges[k]), 0.0f);
    EXPECT_EQ(LengthSquared(body->angularVelocityChanges[k]), 0.0f);
  }
  EXPECT_EQ(LengthSquared(body->state.angularMomentum), 0.0f);
  EXPECT_EQ(LengthSquared(body->velocity), 0.0f);
  EXPECT_EQ(LengthSquared(body->angularVelocity), 0.0f);
  EXPECT_EQ(body->orientationRate.w, 0.0f);
  EXPECT_EQ(body->speed, 0.0f);
}

// A check counts a step only while the body may rest: moving and turning slower than the
// rest speed (0.05), whatever its velocity rings say, with no support and no contact deeper
// than kRestDepth; any other step starts the count again.
TEST(Rest, CheckRestCountsOnlySlowBodiesOnShallowSupports) {
  struct Case {
    const char* name;
    Vec3 velocity;         // current velocity
    Vec3 spin;             // current angular velocity
    Vec3 ring;             // every ring entry of the velocity
    float supportDepth;    // depth of one support slot; 0: none in use
    int counter;           // restCounter after one check from 5
    // Comes last and has a default, so rows without an overlap can leave it out.
    float overlap = 0.0f;  // deepest contact found on the body in this sub-step
  };
  const Case cases[] = {
      {"slow", Vec3(0.04f, 0, 0), Vec3(), Vec3(0.04f, 0, 0), 0.0f, 6},
      {"slow, turning slowly", Vec3(0, 0, 0.03f), Vec3(0.04f, 0, 0), Vec3(), 0.0f, 6},
      {"just above the rest speed", Vec3(0.06f, 0, 0), Vec3(), Vec3(0.06f, 0, 0), 0.0f, 0},
      {"sinking along gravity", Vec3(0, -0.2f, 0), Vec3(), Vec3(0, -0.2f, 0), 0.0f, 0},
      {"rising against gravity", Vec3(0, 1.5f, 0), Vec3(), Vec3(0, 1.5f, 0), 0.0f, 0},
      {"fast but averaging slow", Vec3(0.5f, 0, 0), Vec3(), Vec3(), 0.0f, 0},
      {"turning", Vec3(), Vec3(0, 0.06f, 0), Vec3(), 0.0f, 0},
      {"slow on a support 4 mm deep", Vec3(0.04f, 0, 0), Vec3(), Vec3(), 0.004f, 6},
      {"slow on a support 6 mm deep", Vec3(0.04f, 0, 0), Vec3(), Vec3(), 0.006f, 0},
      {"slow, overlapping another body 4 mm", Vec3(0.04f, 0, 0), Vec3(), Vec3(), 0.0f, 6, 0.004f},
      {"slow, overlapping another body 6 mm", Vec3(0.04f, 0, 0), Vec3(), Vec3(), 0.0f, 0, 0.006f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    body->velocity = c.velocity;
    body->angularVelocity = c.spin;
    for (int k = 0; k < kRingSize; ++k) {
      // Written separately from the current velocity so the two can disagree. The row with
      // velocity 0.5 and empty rings must reset the count, which shows that the current velocity
      // decides.
      body->stackData.velocityRing[k] = c.ring;
      body->stackData.angularVelocityRing[k] = Vec3();
    }
    if (c.supportDepth > 0.0f) {
      SupportSlot& slot = *body->stackData.Slot(kSupportSlots - 1);
      slot.otherKind = kSupportOnAnimated;
      // The bit number in inUse is the slot's index. Using the last slot shows that the check
      // looks through to the end.
      body->stackData.inUse = 1u << (kSupportSlots - 1);
      // Separation is negative when the surfaces overlap, so a depth of 6 mm is stored as -0.006.
      slot.separation = -c.supportDepth;
    }
    body->contactDepth = c.overlap;
    // Starting from 5 tells the outcomes apart: a counted step gives 6 and a restart gives 0.
    body->restCounter = 5;
    body->CheckRest();
    EXPECT_EQ(body->restCounter, c.counter);
    EXPECT_FALSE(body->AtRest()) << "no supports: never put to rest";
  }
}

TEST(Rest, StayAtRestWakesAMovingBody) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  body->PutToRest();
  // A non-zero start value makes the reset to 0 on waking visible.
  body->stepsSinceReference = 40;
  body->velocity = Vec3(0.04f, 0, 0);
  body->angularVelocity = Vec3(0, 0.04f, 0);  // each below the rest speed, but 0.0032 >= 0.0025
  EXPECT_FALSE(body->StayAtRest());
  EXPECT_FALSE(body->AtRest());
  EXPECT_EQ(body->stepsSinceReference, 0);

  RigidBody* slow = world.sim->CreateRigidBody();
  slow->PutToRest();
  // Squared speed 0.0016 lies below the limit of 0.0025, so this body stays at rest and its
  // leftover velocity is cleared.
  slow->velocity = Vec3(0.04f, 0, 0);
  EXPECT_TRUE(slow->StayAtRest()) << "no net force counts as stably held";
  EXPECT_EQ(slow->velocity.x, 0.0f);
  // Just the second body is counted, as the first one woke up.
  EXPECT_EQ(world.sim->restingCount, 1);
}

TEST(Rest, UnsupportedRestingBodyIsUpdatedButNotIntegrated) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  body->PutToRest();
  // A net force with no support to carry it: StayAtRest must refuse, yet the slow body keeps its
  // rest state and is left out of restingCount.
  body->accumulatedForce = Vec3(0, -9.81f, 0);
  body->velocity = Vec3(0.03f, 0, 0);
  EXPECT_FALSE(body->StayAtRest()) << "a force and no support";
  EXPECT_TRUE(body->AtRest());
  EXPECT_EQ(world.sim->restingCount, 0);
}

}  // namespace
}  // namespace halvorn
