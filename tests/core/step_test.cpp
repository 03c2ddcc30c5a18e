#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/broadphase.h"
#include "collision/contact_manifold.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kG = -9.81f;

TEST(Step, FreeFallFirstTwoSubSteps) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  world.Step();
  EXPECT_EQ(body->velocity.y, 0.0f) << "no gravity is prepared for a new body's first step";
  EXPECT_EQ(body->state.pos.y, 0.0f);
  const float y1 = body->state.pos.y;
  world.Step();
  EXPECT_FLOAT_EQ(body->velocity.y, -0.1962f);
  // The position moves with the new velocity only: no a dt^2 / 2 term.
  EXPECT_NEAR(body->state.pos.y - y1, -0.1962f * 0.02f, 1e-7f);
}

// The semi-implicit scheme run by hand: velocity first, then the position with the new
// velocity alone; gravity acts from the second sub-step on.
TEST(Step, FreeFallFollowsTheSchemeStepByStep) {
  struct Case {
    const char* name;
    float dt;
    int steps;
    float startVy;
  };
  const Case cases[] = {
      {"demo frame", 0.02f, 50, 0.0f},
      {"thrown up", 0.01f, 80, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    body->SetMass(3.0f);
    body->SetVelocity(Vec3(0, c.startVy, 0));
    float v = c.startVy, y = 0.0f, force = 0.0f;
    for (int i = 0; i < c.steps; ++i) {
      world.Step(1, c.dt);
      v = v + force * (1.0f / 3.0f) * c.dt;
      y = y + v * c.dt;
      force = kG * 3.0f;
      ASSERT_FLOAT_EQ(body->velocity.y, v) << "step " << i;
      ASSERT_FLOAT_EQ(body->state.pos.y, y) << "step " << i;
      ASSERT_EQ(body->state.pos.w, 1.0f) << "integration keeps the position's w";
      ASSERT_NEAR(body->speed, std::fabs(v), 1e-3f) << "speed is |v|, 0 below 0.001";
    }
    EXPECT_EQ(body->velocity.x, 0.0f);
    EXPECT_EQ(body->state.pos.z, 0.0f);
  }
}

TEST(Step, SubStepsShareTheCallsValues) {
  struct Case {
    const char* name;
    float span;
    int32_t steps;
    float dt;
    int subSteps;
  };
  const Case cases[] = {
      {"two sub-steps", 0.02f, 2, 0.01f, 2},
      {"one sub-step", 0.02f, 1, 0.02f, 1},
      {"four sub-steps", 0.1f, 4, 0.025f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    body->SetAppliedForce(Vec3(1, 0, 0));  // felt from the first sub-step on
    EXPECT_EQ(world.sim->Simulate(c.span, c.steps, nullptr), 1) << "calls, not sub-steps";
    EXPECT_FLOAT_EQ(world.sim->dt, c.dt);
    EXPECT_FLOAT_EQ(world.sim->invDt, 1.0f / c.dt);
    EXPECT_EQ(world.sim->stepCount, 1);
    EXPECT_FLOAT_EQ(body->velocity.x, c.dt * c.subSteps);
    EXPECT_EQ(world.sim->Simulate(c.span, c.steps, nullptr), 2);
  }
}

TEST(Step, ZeroOrNegativeStepsOnlyCountTheCall) {
  for (int32_t steps : {0, -3}) {
    SCOPED_TRACE(steps);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    body->SetVelocity(Vec3(1, 2, 3));
    body->SetAppliedForce(Vec3(5, 0, 0));
    AnimatedBody* a = world.sim->CreateAnimatedBody();
    a->SetPosition(Vec3(0, 1, 0, 1));
    EXPECT_EQ(world.sim->Simulate(0.02f, steps, nullptr), 1);
    EXPECT_EQ(world.sim->Simulate(0.02f, steps, nullptr), 2);
    EXPECT_EQ(body->state.pos.x, 0.0f);
    EXPECT_EQ(body->velocity.x, 1.0f);
    EXPECT_EQ(a->moved, 0);
    // A refused call keeps the last dt (none yet): no infinite 1/dt reaches the next call.
    EXPECT_EQ(world.sim->dt, 0.0f);
    EXPECT_EQ(world.sim->invDt, 0.0f);
  }
}

TEST(Step, EachCallWritesTheNextRingSlot) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  std::vector<float> velocities;
  for (int call = 0; call < 11; ++call) {
    world.sim->Simulate(0.02f, 2, nullptr);
    velocities.push_back(body->velocity.y);
    EXPECT_EQ(body->stackData.velocityRing[call % 10].y, body->velocity.y) << "call " << call;
  }
  // Both sub-steps of a call share its slot; the eleventh call overwrote the first's.
  EXPECT_NE(velocities[0], velocities[10]);
  EXPECT_EQ(body->stackData.velocityRing[0].y, velocities[10]);
  EXPECT_EQ(body->stackData.velocityRing[1].y, velocities[1]);
  EXPECT_FLOAT_EQ(body->velocityChanges[0].y, kG * 0.01f) << "the last sub-step's change";
}

TEST(Step, RestingCountCountsBodiesKeptAtRest) {
  World world;
  RigidBody* particle = world.sim->CreateRigidBody(true);
  RigidBody* body = world.sim->CreateRigidBody();
  RigidBody* moving = world.sim->CreateRigidBody();
  particle->PutToRest();
  body->PutToRest();
  moving->SetVelocity(Vec3(0, 0, 4));
  world.Step();
  // A resting particle always stays; a resting body with no summed force is stably held.
  EXPECT_EQ(world.sim->restingCount, 2);
  world.sim->Simulate(0.02f, 3, nullptr);
  EXPECT_EQ(world.sim->restingCount, 2) << "reset in every sub-step";
  EXPECT_TRUE(particle->AtRest());
  EXPECT_EQ(particle->state.pos.y, 0.0f);
}

TEST(Step, ParticlesIntegrateAfterRigidBodies) {
  World world;
  RigidBody* particle = world.sim->CreateRigidBody(true);
  particle->SetVelocity(Vec3(1, 0, 0));
  world.Step(3);
  EXPECT_FLOAT_EQ(particle->state.pos.x, 0.06f);
  EXPECT_LT(particle->velocity.y, 0.0f);
}

TEST(Step, UpdateBoundsFollowsTheBody) {
  World world;
  RigidBody* box = world.AddBox(Vec3(2, 2, 2), Vec3(0, 10, 0));
  box->SetVelocity(Vec3(1, 0, 0));
  world.Step();
  // Bounds are refreshed at the start of a sub-step, before the body moves in it, and grown
  // by the contact margin and the 1 m/s x 0.02 s the body travels in the step.
  const float margin = kContactMargin + 0.02f;
  EXPECT_FLOAT_EQ(box->contactMargin, margin);
  EXPECT_FLOAT_EQ(box->worldMin.x, -1.0f - margin);
  EXPECT_FLOAT_EQ(box->worldMax.y, 11.0f + margin);
  world.Step();
  EXPECT_FLOAT_EQ(box->worldMin.x, -1.0f + 0.02f - margin);
}

// A rigid body's world box and contacts look ahead by what any point of its bound travels
// in the step (its centre's speed and its spin times the bound's reach), up to 0.35 m.
TEST(Step, WorldBoxesLookAheadByOneStepsTravel) {
  const float reach = std::sqrt(3.0f);  // corner of a 2 m cube
  struct Case {
    const char* name;
    Vec3 velocity;
    Vec3 spin;
    float grown;  // beyond the box's own half size
  };
  const Case cases[] = {
      {"still", Vec3(), Vec3(), kContactMargin},
      {"moving at 1 m/s", Vec3(0, 0, 1), Vec3(), kContactMargin + 0.02f},
      {"spinning at 2 rad/s", Vec3(), Vec3(0, 2, 0), kContactMargin + 2.0f * reach * 0.02f},
      {"far too fast: 0.35 m at most", Vec3(500, 0, 0), Vec3(), kContactMargin + 0.35f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world{SimulatorSizeInfo(), Vec3()};
    RigidBody* box = world.AddBox(Vec3(2, 2, 2), Vec3());
    box->UpdateDerived();
    box->SetVelocity(c.velocity);
    box->SetAngularMomentum(c.spin * box->inertia.At(1, 1));
    ASSERT_NEAR(Length(box->angularVelocity), Length(c.spin), 1e-5f);
    world.Step();
    EXPECT_NEAR(box->worldMax.y, 1.0f + c.grown, 1e-4f);
  }
}

// A body whose box met another's in the last step looks further ahead by the speed at which
// that body closes on it: struck, it is driven on about that fast. A body moving alongside or
// away lends nothing, and the look-ahead keeps its largest value.
TEST(Step, ABodyLooksFurtherAheadByTheSpeedAPartnerClosesOnIt) {
  struct Case {
    const char* name;
    Vec3 velocity;  // of the partner, 5 mm apart along +x
    float lent;     // beyond the still body's own look-ahead
  };
  const Case cases[] = {
      {"closing at 5 m/s", Vec3(-5, 0, 0), 5.0f * 0.02f},
      {"closing at 5 m/s while sliding alongside", Vec3(-5, 0, 8), 5.0f * 0.02f},
      {"alongside", Vec3(0, 0, 10), 0.0f},
      {"moving away", Vec3(3, 0, 0), 0.0f},
      {"far too fast", Vec3(-500, 0, 0), 0.35f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world{SimulatorSizeInfo(), Vec3()};
    RigidBody* still = world.AddBox(Vec3(2, 2, 2), Vec3());
    RigidBody* partner = world.AddBox(Vec3(2, 2, 2), Vec3(2.005f, 0.0f, 0.0f));
    RigidBody* apart = world.AddBox(Vec3(2, 2, 2), Vec3(-10.0f, 0.0f, 0.0f));
    world.Step();  // the pair is found
    EXPECT_FLOAT_EQ(still->contactMargin, kContactMargin);
    partner->SetVelocity(c.velocity);
    world.Step();
    EXPECT_NEAR(still->contactMargin, kContactMargin + c.lent, 1e-5f);
    EXPECT_NEAR(still->worldMax.x, 1.0f + kContactMargin + c.lent, 1e-5f);
    EXPECT_FLOAT_EQ(apart->contactMargin, kContactMargin);
  }
}

TEST(Step, ABodyPlacedBetweenCallsReachesTheBroadphaseInTheNextCall) {
  World world;
  world.AddGround();
  world.Step();
  RigidBody* box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 0.4f, 0));
  EXPECT_EQ(box->endpoints[EndpointSlot(0, false)], nullptr);
  EXPECT_EQ(world.sim->broadphase->PairCount(), 0);
  world.Step();
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NE(box->endpoints[EndpointSlot(axis, false)], nullptr);
    EXPECT_NE(box->endpoints[EndpointSlot(axis, true)], nullptr);
  }
  EXPECT_EQ(world.sim->broadphase->PairCount(), 1) << "the box overlaps the slab";
}

// The whole sub-step on one free box: it falls onto the slab, is held up by its contacts and
// supports, and is put to rest, after which it is no longer integrated.
TEST(Step, ABoxDroppedOnTheSlabComesToRestOnIt) {
  constexpr float kHalf = 0.5f;
  constexpr float kSlack = 0.05f;
  World world;
  world.AddGround();
  RigidBody* box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 2, 0));
  const int calls = world.StepUntil([box] { return box->AtRest(); }, 500);
  ASSERT_LT(calls, 500) << "the box never came to rest";
  EXPECT_NEAR(box->state.pos.y, kHalf, kSlack);
  const Vec3 restingAt = box->state.pos;
  world.Step(50);
  EXPECT_TRUE(box->AtRest());
  EXPECT_EQ(box->state.pos.y, restingAt.y);
  EXPECT_EQ(box->state.pos.x, restingAt.x);
  EXPECT_EQ(LengthSquared(box->velocity), 0.0f);
  EXPECT_GE(world.sim->restingCount, 1);
}

}  // namespace
}  // namespace halvorn
