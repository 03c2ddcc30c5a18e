#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "collision/broadphase.h"
#include "collision/collision_pass.h"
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

// A rigid body's contacts look ahead by what any point of its bound travels in the step (its
// centre's speed and its spin times the bound's reach), up to 0.35 m. Its world box reaches
// that far too, on every side by the margin, the turn and up to 0.1 m of the centre's travel,
// and by the rest of the travel (up to 2 m in all) on the sides it moves towards.
TEST(Step, WorldBoxesLookAheadByOneStepsTravel) {
  const float reach = std::sqrt(3.0f);      // corner of a 2 m cube
  const float turn = 2.0f * reach * 0.02f;  // of the corner at 2 rad/s
  struct Case {
    const char* name;
    Vec3 velocity;
    Vec3 spin;
    float margin;  // the contacts' look-ahead
    Vec3 below;    // how far the box reaches below the body's own, per axis
    Vec3 above;    // and above
  };
  const float m = kContactMargin;
  const float r = m + 0.1f;  // all round, once the body travels more than 0.1 m
  const Case cases[] = {
      {"still", Vec3(), Vec3(), m, Vec3(m, m, m), Vec3(m, m, m)},
      {"moving at 1 m/s", Vec3(0, 0, 1), Vec3(), m + 0.02f,
       Vec3(m, m, m) + Vec3(0.02f, 0.02f, 0.02f), Vec3(m, m, m) + Vec3(0.02f, 0.02f, 0.02f)},
      {"moving down and back at 10 m/s", Vec3(0, -6, -8), Vec3(), m + 0.2f,
       Vec3(r, r + 0.06f, r + 0.08f), Vec3(r, r, r)},
      {"spinning at 2 rad/s", Vec3(), Vec3(0, 2, 0), m + turn, Vec3(m + turn, m + turn, m + turn),
       Vec3(m + turn, m + turn, m + turn)},
      {"moving and spinning", Vec3(10, 0, 0), Vec3(0, 2, 0), m + 0.2f + turn,
       Vec3(r + turn, r + turn, r + turn), Vec3(r + turn + 0.1f, r + turn, r + turn)},
      {"faster than the look-ahead", Vec3(-50, 0, 0), Vec3(), m + 0.35f, Vec3(r + 0.9f, r, r),
       Vec3(r, r, r)},
      {"far too fast: 0.35 m ahead, the box 2 m", Vec3(-500, 0, 0), Vec3(), m + 0.35f,
       Vec3(r + 1.9f, r, r), Vec3(r, r, r)},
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
    EXPECT_NEAR(box->contactMargin, c.margin, 1e-4f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(box->worldMin[i], -1.0f - c.below[i], 1e-4f) << "axis " << i;
      EXPECT_NEAR(box->worldMax[i], 1.0f + c.above[i], 1e-4f) << "axis " << i;
    }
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

// The pairs the collision callback heard of in the last call.
struct HeardPairs {
  static std::vector<std::pair<const Body*, const Body*>> pairs;
  static void Receive(CollisionInfo* info) { pairs.emplace_back(info->bodyA, info->bodyB); }
  static bool Heard(const Body* a, const Body* b) {
    for (const auto& p : pairs) {
      if ((p.first == a && p.second == b) || (p.first == b && p.second == a)) return true;
    }
    return false;
  }
};
std::vector<std::pair<const Body*, const Body*>> HeardPairs::pairs;

// A moving body's world box reaches beyond 0.1 m of its travel in the step only along its
// motion (up to 2 m, beyond the contacts' look-ahead), so cubes falling together beside or
// over each other form no pair, while a body reaches all it may strike within the step.
TEST(Step, AWorldBoxReachesTheTravelOnlyAlongTheMotion) {
  struct Case {
    const char* name;
    Vec3 first;   // velocity of the cube at the origin
    Vec3 second;  // velocity of the other cube
    Vec3 centre;  // of the other cube
    bool pair;
  };
  const Vec3 fall(0, -10, 0);  // 0.2 m in a step
  const Case cases[] = {
      {"falling side by side", fall, fall, Vec3(1.3f, 0, 0), false},
      {"falling one over the other", fall, fall, Vec3(0, 1.4f, 0), false},
      {"falling onto a still cube", Vec3(), fall, Vec3(0, 1.15f, 0), true},
      {"still beside a falling cube", Vec3(), fall, Vec3(1.15f, 0, 0), false},
      {"falling onto it faster than the look-ahead", Vec3(), Vec3(0, -40, 0), Vec3(0, 1.7f, 0),
       true},
      {"passing it by, faster than the look-ahead", Vec3(), Vec3(0, -40, 0), Vec3(1.15f, -1.7f, 0),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world{SimulatorSizeInfo(), Vec3()};
    RigidBody* first = world.AddBox(Vec3(1, 1, 1), Vec3());
    RigidBody* second = world.AddBox(Vec3(1, 1, 1), c.centre);
    first->SetVelocity(c.first);
    second->SetVelocity(c.second);
    world.Step();
    EXPECT_EQ(world.sim->broadphase->PairCount(), c.pair ? 1 : 0);
  }
}

// A body moving away keeps the contact of one that touches it from behind: its world box
// reaches behind it by the margin alone, and that is all the pair test may leave out.
TEST(Step, ABodyMovingAwayKeepsTheContactBehindIt) {
  for (const Vec3& velocity : {Vec3(10, 0, 0), Vec3(-10, 0, 0), Vec3(0, 0, 17)}) {
    World world{SimulatorSizeInfo(), Vec3()};
    world.sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
    world.sim->SetCollisionCallback(&HeardPairs::Receive);
    RigidBody* moving = world.AddBox(Vec3(1, 1, 1), Vec3());
    const Vec3 behind = velocity * (-1.005f / Length(velocity));
    RigidBody* still = world.AddBox(Vec3(1, 1, 1), behind);
    moving->SetVelocity(velocity);
    HeardPairs::pairs.clear();
    world.Step();
    EXPECT_TRUE(HeardPairs::Heard(moving, still)) << velocity.x << " " << velocity.z;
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
