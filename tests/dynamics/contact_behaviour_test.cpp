// Scene-level behaviour of contacts: friction that holds and bodies that land flat and come to
// rest. Every figure is one that a
// sound rigid-body engine reaches with 0.02 s steps, friction 0.5 and restitution 0.4.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "halvorn.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

const Vec3 kUnitCube(1.0f, 1.0f, 1.0f);

// A world with a 100 m ground slab whose top face lies at y = 0, room for `rigid` bodies.
struct Ground {
  explicit Ground(int32_t rigid) : world(Sizes(rigid)) { world.AddGround(100.0f, 0.5f); }
  static SimulatorSizeInfo Sizes(int32_t rigid) {
    SimulatorSizeInfo info = testing::RoomFor(rigid, 1);
    info.overlapPairsCount = (rigid + 1) * 32;
    return info;
  }
  World world;
};

float LargestDrift(const std::vector<RigidBody*>& bodies, const std::vector<Vec3>& starts) {
  float drift = 0.0f;
  for (size_t i = 0; i < bodies.size(); ++i) {
    drift = std::max(drift, Length(bodies[i]->GetPosition() - starts[i]));
  }
  return drift;
}

bool AllAtRest(const std::vector<RigidBody*>& bodies) {
  return std::all_of(bodies.begin(), bodies.end(), [](RigidBody* b) { return b->AtRest(); });
}

// Columns and pyramids of touching unit cubes stand: no cube's centre moves further than the
// stated drift over 10 s, and all of them come to rest.
TEST(ContactBehaviour, StacksStandStill) {
  struct Case {
    const char* name;
    int base;  // boxes in the lowest row; 1 makes a column
    int rows;
    float maxDrift;
  };
  const Case cases[] = {{"column of 10", 1, 10, 0.01f}, {"pyramid of 20", 20, 20, 0.02f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ground g(c.base * (c.base + 1) / 2 + c.rows);
    std::vector<RigidBody*> boxes;
    std::vector<Vec3> starts;
    for (int row = 0; row < c.rows; ++row) {
      const int count = c.base == 1 ? 1 : c.base - row;
      for (int j = 0; j < count; ++j) {
        const Vec3 p((j - (count - 1) * 0.5f), 0.5f + row, 0.0f);
        boxes.push_back(g.world.AddBox(kUnitCube, p));
        starts.push_back(p);
      }
    }
    g.world.Step(500);
    EXPECT_LE(LargestDrift(boxes, starts), c.maxDrift);
    EXPECT_TRUE(AllAtRest(boxes));
  }
}

// A sphere set down still on flat ground rests within a second; a cube set exactly on the
// ground neither wanders nor sinks.
TEST(ContactBehaviour, BodiesSetDownStillStayPut) {
  Ground g(2);
  RigidBody* ball = g.world.sim->CreateRigidBody();
  ball->AttachGeometry()->MakeSphere(1.0f);
  ball->RecomputeBounds();
  ball->SetMass(1.0f);
  ball->SetInertiaTensor(Vec3(0.1f, 0.1f, 0.1f));
  ball->SetPosition(Vec3(-5.0f, 0.5f, 0.0f));
  const Vec3 cubeStart(5.0f, 0.5f, 0.0f);
  RigidBody* cube = g.world.AddBox(kUnitCube, cubeStart);
  const int calls = g.world.StepUntil([&] { return ball->AtRest(); }, 50);
  EXPECT_LT(calls, 50) << "the sphere is still moving after 1 s";
  g.world.Step(150);
  const Vec3 moved = cube->GetPosition() - cubeStart;
  EXPECT_LT(std::hypot(moved.x, moved.z), 0.005f);
  EXPECT_GT(moved.y, -0.005f);
}

// A cube on an animated slab tilted by the slope angle, mu 0.5: at 35 degrees it slides down at
// g (sin 35 - mu cos 35) = 1.61 m/s^2 (within 3 %); at 24 degrees (below atan 0.5) it holds,
// moving less than 5 mm in 3 s.
TEST(ContactBehaviour, CubeOnASlopeSlidesOnlyPastTheFrictionAngle) {
  struct Case {
    const char* name;
    float degrees;
    bool slides;
  };
  const Case cases[] = {{"35 degrees", 35.0f, true}, {"24 degrees", 24.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(testing::RoomFor(1, 1));
    const float angle = c.degrees * 3.14159265f / 180.0f;
    const Mat3 turn = testing::RotationAbout(Vec3(0.0f, 0.0f, 1.0f), angle);
    AnimatedBody* slope = world.sim->CreateAnimatedBody();
    slope->AttachGeometry()->MakeBox(40.0f, 1.0f, 40.0f);
    slope->RecomputeBounds();
    slope->transform.rot = turn;
    slope->SetPosition(Vec3(0.0f, 0.0f, 0.0f));
    const Vec3 downhill = -turn.col[0];
    RigidBody* cube = world.AddBox(kUnitCube, turn.col[1] * 1.0f);
    cube->state.orientation = testing::QuatAbout(Vec3(0.0f, 0.0f, 1.0f), angle);
    cube->UpdateDerived();
    const Vec3 start = cube->GetPosition();
    world.Step(25);
    if (c.slides) {
      const float v0 = Dot(cube->velocity, downhill);
      world.Step(50);
      const float accel = (Dot(cube->velocity, downhill) - v0) / (50 * 0.02f);
      const float expected = 9.81f * (std::sin(angle) - 0.5f * std::cos(angle));
      EXPECT_NEAR(accel, expected, 0.03f * expected);
    } else {
      world.Step(125);
      EXPECT_LT(Length(cube->GetPosition() - start), 0.005f);
    }
  }
}

// A cube sent sliding at 5 m/s with mu 0.5 decelerates at mu g = 4.905 m/s^2 (within 3 %),
// travels v^2 / (2 mu g) = 2.55 m and is stopped by friction, not frozen by the rest rule.
TEST(ContactBehaviour, SlidingCubeStopsUnderFullFriction) {
  Ground g(1);
  RigidBody* cube = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f, 0.0f));
  g.world.Step(30);
  cube->SetVelocity(Vec3(5.0f, 0.0f, 0.0f));
  const float startX = cube->GetPosition().x;
  g.world.Step(10);
  const float v10 = cube->velocity.x;
  g.world.Step(20);
  const float decel = (v10 - cube->velocity.x) / (20 * 0.02f);
  EXPECT_NEAR(decel, 4.905f, 0.03f * 4.905f);
  float speedBeforeRest = 0.0f;
  for (int i = 0; i < 200 && !cube->AtRest(); ++i) {
    speedBeforeRest = Length(cube->velocity);
    g.world.Step();
  }
  EXPECT_TRUE(cube->AtRest());
  EXPECT_LT(speedBeforeRest, 0.05f);
  EXPECT_NEAR(cube->GetPosition().x - startX, 2.5f, 0.1f);
}

// Dropped flat from 5 m, a cube lands flat: it ends upright, on its face, at rest.
TEST(ContactBehaviour, CubeDroppedFlatLandsFlat) {
  Ground g(1);
  RigidBody* cube = g.world.AddBox(kUnitCube, Vec3(0.0f, 5.5f, 0.0f));
  g.world.Step(300);
  float up = 0.0f;
  for (int k = 0; k < 3; ++k) up = std::max(up, std::fabs(cube->state.rot.col[k].y));
  EXPECT_GT(up, std::cos(2.0f * 3.14159265f / 180.0f));
  EXPECT_NEAR(cube->GetPosition().y, 0.5f, 0.01f);
  EXPECT_TRUE(cube->AtRest());
}

// A cube closing on the one below it is struck from above within the same step: the
// contact it had made ahead of landing must still hold it after the blow, so that it does not
// carry the striker's speed into the cube below.
TEST(ContactBehaviour, StruckCubeKeepsItsContactBelow) {
  struct Case {
    float gap;           // between the middle cube and the lowest one
    float speed;         // of the middle cube, downwards
    float strikerSpeed;  // of the top cube, 1 cm above the middle one
  };
  const Case cases[] = {{0.05f, 3.0f, 12.0f}, {0.04f, 2.5f, 10.0f}, {0.1f, 6.0f, 12.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    Ground g(3);
    RigidBody* lowest = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* middle = g.world.AddBox(kUnitCube, Vec3(0.0f, 1.5f + c.gap, 0.0f));
    RigidBody* top = g.world.AddBox(kUnitCube, Vec3(0.0f, 2.5f + c.gap + 0.01f, 0.0f));
    middle->SetVelocity(Vec3(0.0f, -c.speed, 0.0f));
    top->SetVelocity(Vec3(0.0f, -c.strikerSpeed, 0.0f));
    float deepest = 0.0f;
    for (int step = 0; step < 10; ++step) {
      g.world.Step(1);
      deepest = std::max(deepest, 1.0f - (middle->GetPosition().y - lowest->GetPosition().y));
    }
    EXPECT_LT(deepest, 0.02f);
  }
}

// A cube closing too slowly for its own look-ahead to reach the cube below, struck in the
// next step by a cube falling at 12 m/s: the striker's travel, lent to it, gives it that
// contact in time, and it does not carry the striker's speed into the cube below.
TEST(ContactBehaviour, CubeStruckFarAboveItsSupportStaysOutOfIt) {
  for (float gap : {0.06f, 0.1f, 0.15f}) {
    SCOPED_TRACE(gap);
    Ground g(3);
    RigidBody* lowest = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* middle = g.world.AddBox(kUnitCube, Vec3(0.0f, 1.5f + gap, 0.0f));
    RigidBody* top = g.world.AddBox(kUnitCube, Vec3(0.0f, 2.5f + gap + 0.25f, 0.0f));
    middle->SetVelocity(Vec3(0.0f, -0.5f, 0.0f));
    top->SetVelocity(Vec3(0.0f, -12.0f, 0.0f));
    float deepest = 0.0f;
    for (int step = 0; step < 10; ++step) {
      g.world.Step(1);
      deepest = std::max(deepest, 1.0f - (middle->GetPosition().y - lowest->GetPosition().y));
    }
    EXPECT_LT(deepest, 0.02f);
  }
}

// A cube landing on a column of resting cubes: the blow must pass down the column without
// any cube sinking into the one under it (a resting cube that took the blow's speed without
// moving let the cube above sink into it, and carried the speed into the next one down).
TEST(ContactBehaviour, StruckRestingColumnStaysOutOfItself) {
  for (float speed : {1.5f, 3.0f, 6.0f, 11.0f}) {
    SCOPED_TRACE(speed);
    Ground g(7);
    std::vector<RigidBody*> column;
    for (int k = 0; k < 6; ++k) column.push_back(g.world.AddBox(kUnitCube, Vec3(0, 0.5f + k, 0)));
    ASSERT_LT(g.world.StepUntil([&] { return AllAtRest(column); }, 200), 200);
    RigidBody* striker = g.world.AddBox(kUnitCube, Vec3(0.0f, 6.55f, 0.0f));
    striker->SetVelocity(Vec3(0.0f, -speed, 0.0f));
    column.push_back(striker);
    float deepest = 0.0f;
    for (int step = 0; step < 60; ++step) {
      g.world.Step(1);
      for (size_t k = 1; k < column.size(); ++k) {
        const float dy = column[k]->GetPosition().y - column[k - 1]->GetPosition().y;
        deepest = std::max(deepest, 1.0f - dy);
      }
    }
    EXPECT_LT(deepest, 0.01f);
    EXPECT_LT(0.5f - column[0]->GetPosition().y, 0.01f) << "the lowest cube stays on the ground";
  }
}

// How far two unit cubes overlap: the least overlap of their projections over the fifteen
// axes that can separate two boxes (negative: the gap between them).
float CubeOverlap(const RigidBody& a, const RigidBody& b) {
  const Mat3& ra = a.state.rot;
  const Mat3& rb = b.state.rot;
  const Vec3 d = b.GetPosition() - a.GetPosition();
  float least = 1e9f;
  auto along = [&](Vec3 axis) {
    const float length = Length(axis);
    if (length < 1e-3f) return;  // parallel edges: a face axis covers them
    axis = axis * (1.0f / length);
    float reach = 0.0f;
    for (int k = 0; k < 3; ++k) {
      reach += 0.5f * (std::fabs(Dot(ra.col[k], axis)) + std::fabs(Dot(rb.col[k], axis)));
    }
    least = std::min(least, reach - std::fabs(Dot(d, axis)));
  };
  for (int i = 0; i < 3; ++i) {
    along(ra.col[i]);
    along(rb.col[i]);
    for (int j = 0; j < 3; ++j) along(Cross(ra.col[i], rb.col[j]));
  }
  return least;
}

// A cube falling at 11 m/s, turned and spinning, onto a cube resting on the ground: where an
// edge or a corner meets the lower cube first, that one point must not become a pivot about
// which the falling cube swings another corner into the lower one within the step.
TEST(ContactBehaviour, FastCubeLandingOnAnEdgeStaysOutOfTheCubeBelow) {
  struct Case {
    Vec3 axis;     // of the falling cube's turn
    float angle;   // radians
    float offset;  // of the falling cube's centre beyond the lower cube's centre, along x
    float spin;    // about z, rad/s
  };
  const Case cases[] = {
      {Vec3(1, 0, -1), 0.6f, 0.3f, 4.0f},      {Vec3(1, 0, 1), 0.6f, 0.5f, 4.0f},
      {Vec3(1, 0.2f, 0.5f), 0.6f, 0.5f, 4.0f}, {Vec3(1, 0, -1), 0.6f, 0.9f, 4.0f},
      {Vec3(1, 0, 1), 0.6f, 0.3f, 4.0f},       {Vec3(1, 0, -1), 0.35f, 0.6f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset + c.angle + c.axis.z);
    Ground g(2);
    RigidBody* lower = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = g.world.AddBox(kUnitCube, Vec3(c.offset, 2.3f, 0.1f));
    upper->state.orientation = testing::QuatAbout(c.axis, c.angle);
    upper->UpdateDerived();
    upper->SetVelocity(Vec3(0.0f, -11.0f, 0.0f));
    upper->SetAngularMomentum(Vec3(0.0f, 0.0f, c.spin) * upper->inertia.At(1, 1));
    float deepest = 0.0f;
    for (int step = 0; step < 60; ++step) {
      g.world.Step(1);
      deepest = std::max(deepest, CubeOverlap(*lower, *upper));
    }
    EXPECT_LE(deepest, 0.05f);
  }
}

// A pyramid of cubes, each row touching face to face, comes to rest about as soon as a lone
// cube does: a neighbour at the side carries none of a cube's weight, so no cube waits on the
// next one to rest first.
TEST(ContactBehaviour, PyramidRestsAboutAsSoonAsALoneCube) {
  auto stepsToRest = [](int base) {
    Ground g(base * (base + 1) / 2);
    std::vector<RigidBody*> boxes;
    for (int row = 0; row < base; ++row) {
      for (int j = 0; j < base - row; ++j) {
        boxes.push_back(
            g.world.AddBox(kUnitCube, Vec3(j - 0.5f * (base - row - 1), 0.5f + row, 0.0f)));
      }
    }
    for (int step = 1; step <= 500; ++step) {
      g.world.Step(1);
      if (AllAtRest(boxes)) return step;
    }
    return 1000;
  };
  const int lone = stepsToRest(1);
  ASSERT_LT(lone, 100);
  // A pyramid set down touching bears its weight from its first solve, so that no row sags
  // and has to settle again: small or tall, it rests with the lone cube.
  EXPECT_LE(stepsToRest(8), lone + 2);
  EXPECT_LE(stepsToRest(20), lone + 2);
}

// A cube landing flat slower than the bounce threshold, from a gap it closes within the step,
// is held by its support rows alone: it reaches the ground without sinking in, stops in the
// next step without a bounce, and stays on the ground.
TEST(ContactBehaviour, SlowLandingStopsWithoutSinking) {
  for (float approach : {0.1f, 0.3f, 0.5f}) {
    SCOPED_TRACE(approach);
    Ground g(1);
    const float gap = 0.5f * approach * 0.02f;
    RigidBody* cube = g.world.AddBox(kUnitCube, Vec3(0.0f, 0.5f + gap, 0.0f));
    cube->SetVelocity(Vec3(0.0f, -approach, 0.0f));
    g.world.Step(1);
    EXPECT_GT(cube->GetPosition().y, 0.5f - 0.002f);
    g.world.Step(1);
    EXPECT_NEAR(cube->velocity.y, 0.0f, 0.02f);
    g.world.Step(20);
    EXPECT_NEAR(cube->GetPosition().y, 0.5f, 0.002f);
  }
}

}  // namespace
}  // namespace halvorn
