#include "dynamics/rolling_resistance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/solver.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kG = 9.81f;
constexpr float kPi = 3.14159265f;

enum class Kind { Ball, Capsule, Box };

enum class Ground { Terrain, Slab };

// A world whose ground is level at y = 0, 100 m across: a two-triangle terrain, or an animated
// box slab.
struct LevelWorld {
  explicit LevelWorld(Ground ground = Ground::Terrain) : world(testing::RoomFor(1, 1)) {
    if (ground == Ground::Slab) {
      world.AddGround(100.0f, 1.0f);
      return;
    }
    const Vec3 v[4] = {Vec3(-50.0f, 0.0f, -50.0f), Vec3(-50.0f, 0.0f, 50.0f),
                       Vec3(50.0f, 0.0f, 50.0f), Vec3(50.0f, 0.0f, -50.0f)};
    const MeshTriangle tri[2] = {{0, 1, 2, 0, kSolidTriangle, 0}, {0, 2, 3, 0, kSolidTriangle, 0}};
    world.sim->SetTerrainMesh(v, 4, tri, 2);
  }
  World world;
};

// Where bodies are set down: away from the diagonal the ground's two triangles share.
const Vec3 kStart(2.0f, 0.0f, -3.0f);

// A body of mass 1 on the ground (y = 0) at kStart: a ball of radius `radius`, a capsule of that
// radius lying along z, or a cube of edge 2 * radius; `moment` is its moment about the axis it
// rolls or spins about (every axis for the ball).
RigidBody* AddRoller(World& w, Kind kind, float radius, float moment) {
  RigidBody* body = w.sim->CreateRigidBody();
  TConvex* g = body->AttachGeometry();
  switch (kind) {
    case Kind::Ball:
      g->MakeSphere(2.0f * radius);
      break;
    case Kind::Capsule:
      g->MakeCylinder(2.0f * radius, 1.0f);
      body->state.orientation = testing::QuatAbout(Vec3(1.0f, 0.0f, 0.0f), 0.5f * kPi);
      break;
    case Kind::Box:
      g->MakeBox(2.0f * radius, 2.0f * radius, 2.0f * radius);
      break;
  }
  body->RecomputeBounds();
  body->SetMass(1.0f);
  body->SetInertiaTensor(Vec3(moment, moment, moment));
  body->UpdateDerived();
  body->SetPosition(Vec3(kStart.x, radius, kStart.z, 1.0f));
  return body;
}

// A ball or capsule rolling on level ground without slipping slows down at
// k g / (1 + I / (m r^2)), k the resistance coefficient: the resisting torque k m g r against
// the rolling inertia, and it stays on the ground. Balls of two sizes and a capsule (smaller
// moment per radius) on the terrain, a ball and the capsule on a box slab.
TEST(RollingResistance, RollingBodySlowsAtTheCoefficientsRate) {
  struct Case {
    const char* name;
    Kind kind;
    float radius;
    float moment;
    Ground ground;
  };
  const Case cases[] = {{"ball r 0.5", Kind::Ball, 0.5f, 0.1f, Ground::Terrain},
                        {"ball r 0.25", Kind::Ball, 0.25f, 0.025f, Ground::Terrain},
                        {"capsule r 0.3", Kind::Capsule, 0.3f, 0.05f, Ground::Terrain},
                        {"ball r 0.5 on a slab", Kind::Ball, 0.5f, 0.1f, Ground::Slab},
                        {"capsule r 0.3 on a slab", Kind::Capsule, 0.3f, 0.05f, Ground::Slab}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelWorld level(c.ground);
    World& w = level.world;
    RigidBody* body = AddRoller(w, c.kind, c.radius, c.moment);
    const float speed = 1.0f;
    body->SetVelocity(Vec3(speed, 0.0f, 0.0f));
    body->SetAngularMomentum(Vec3(0.0f, 0.0f, -c.moment * speed / c.radius));
    w.Step(10);
    const float v0 = body->velocity.x;
    w.Step(50);
    const float v1 = body->velocity.x;
    const float expected = kRollingResistance * kG / (1.0f + c.moment / (c.radius * c.radius));
    EXPECT_NEAR((v0 - v1) / 1.0f, expected, 0.05f * expected);
    // Still rolling: the contact point does not slip.
    EXPECT_NEAR(body->velocity.x + body->angularVelocity.z * c.radius, 0.0f, 1e-3f);
    EXPECT_NEAR(body->GetPosition().y, c.radius, 0.002f);
  }
}

// A ball spinning in place about the vertical stops at the rate k m g r / I, and then rests.
TEST(RollingResistance, SpinningBallStopsAndRests) {
  LevelWorld level;
  World& w = level.world;
  const float radius = 0.5f, moment = 0.1f, spin = 1.0f;
  RigidBody* ball = AddRoller(w, Kind::Ball, radius, moment);
  ball->SetAngularMomentum(Vec3(0.0f, moment * spin, 0.0f));
  w.Step(10);
  const float w0 = ball->angularVelocity.y;
  w.Step(50);
  const float w1 = ball->angularVelocity.y;
  const float expected = kRollingResistance * kG * radius / moment;
  EXPECT_NEAR(w0 - w1, expected, 0.05f * expected);
  const int calls = w.StepUntil([&] { return ball->AtRest(); }, 1000);
  EXPECT_LT(calls, 1000);
  EXPECT_NEAR(ball->GetPosition().x, kStart.x, 1e-3f);
  EXPECT_NEAR(ball->GetPosition().z, kStart.z, 1e-3f);
}

// One row of a body lying on the ground (no body B) with the turn `spin` about z: the rule
// takes at most k N r out of the turn, however often it visits the row, stops a turn that
// needs less, and leaves a body without a round primitive alone.
TEST(RollingResistance, TurnTakenIsBoundedByTheLoad) {
  struct Case {
    const char* name;
    Kind kind;
    float load;  // accumulated normal impulse
    float turnLeft;
  };
  const float radius = 0.5f, moment = 0.1f, spin = -2.0f;
  const float bound = kRollingResistance * radius / moment;  // turn taken per unit of load
  const Case cases[] = {{"light load: the bound", Kind::Ball, 1.0f, spin + bound * 1.0f},
                        {"heavy load: stopped", Kind::Ball, 5000.0f, 0.0f},
                        {"capsule: the bound", Kind::Capsule, 2.0f, spin + bound * 2.0f},
                        {"box: untouched", Kind::Box, 1000.0f, spin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(testing::RoomFor(1, 0));
    RigidBody* body = AddRoller(w, c.kind, radius, moment);
    body->SetAngularMomentum(Vec3(0.0f, 0.0f, moment * spin));
    ConstraintRow row;
    row.type = RowType::Contact;
    row.bodyA = body;
    row.pointA = Vec3(0.0f, -radius, 0.0f);
    row.normal = Vec3(0.0f, 1.0f, 0.0f);
    PrepareRow(row, false, false);
    row.impulse = Vec3(0.0f, 0.0f, c.load);
    for (int visit = 0; visit < 3; ++visit) {
      const RollingChange change = ResistRolling(row, body, nullptr);
      // The visit applies the turn as the solver does; the point change it reports is the one
      // that turn gives the contact point, in the contact frame.
      const Lanes before = Load(body->angularVelocity);
      body->SetAngularMomentum(body->state.angularMomentum + ToVec3(change.turn));
      const Lanes moved = Cross(Load(body->angularVelocity) - before, Load(row.pointA));
      const Vec3 expected = ToVec3(Mul(row.contactFrame, moved));
      const Vec3 pointChange = ToVec3(change.pointChange);
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(pointChange[axis], expected[axis], 1e-6f) << "visit " << visit;
      }
    }
    EXPECT_NEAR(body->angularVelocity.z, c.turnLeft, 1e-4f);
    EXPECT_NEAR(body->angularVelocity.x, 0.0f, 1e-6f);
    EXPECT_NEAR(body->angularVelocity.y, 0.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace halvorn
