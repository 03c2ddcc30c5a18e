// Whole-step behaviour of contacts, stacking and rest: bodies dropped on the
// ground slab of the benchmark scenes (100 x 0.5 x 100, top face at y = 0.25).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "collision/contact_manifold.h"
#include "support/fp_traps.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kSlabTop = 0.25f;
constexpr float kHalfCube = 0.5f;

struct SlabScene {
  testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  World world;
  AnimatedBody* ground;
  std::vector<RigidBody*> cubes;

  explicit SlabScene(int32_t rigid) : world(testing::RoomFor(rigid, 2)) {
    ground = world.AddGround(100.0f, 0.5f);
    ground->SetPosition(Vec3(0.0f, 0.0f, 0.0f, 1.0f));
  }
  RigidBody* AddCube(const Vec3& centre) {
    RigidBody* cube = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), centre);
    cubes.push_back(cube);
    return cube;
  }
  float KineticEnergy() const { return testing::KineticEnergy(cubes); }
  bool AllFinite() const { return testing::AllFinite(cubes); }
  int32_t Resting() const {
    int32_t n = 0;
    for (const RigidBody* b : cubes) n += b->AtRest() ? 1 : 0;
    return n;
  }
};

TEST(SceneBehaviour, DroppedCubeBouncesSettlesAndRests) {
  struct Case {
    const char* name;
    float dropHeight;  // of the cube's underside above the slab
  };
  const Case cases[] = {{"from 2 m", 2.0f}, {"from 0.5 m", 0.5f}};
  for (const Case& c : cases) {
    SlabScene s(4);
    RigidBody* cube = s.AddCube(Vec3(0.0f, kSlabTop + kHalfCube + c.dropHeight, 0.0f));
    float approach = 0.0f;  // fastest fall
    float rebound = 0.0f;   // fastest rise after it
    float lowest = 1e9f;
    int restStep = -1;
    for (int i = 0; i < 300; ++i) {
      s.world.Step(1);
      approach = std::max(approach, -cube->velocity.y);
      if (i < 60) rebound = std::max(rebound, cube->velocity.y);
      lowest = std::min(lowest, cube->state.pos.y);
      if (restStep < 0 && cube->AtRest()) restStep = i;
    }
    ASSERT_GT(approach, 0.0f) << c.name << ": it bounced";
    // Restitution 0.4 of the impact speed: the fastest fall seen at the end of a step, plus
    // the gravity of the landing step within which the cube meets the slab.
    EXPECT_NEAR(rebound, 0.4f * (approach + 9.81f * 0.02f), 0.02f * approach) << c.name;
    // The cube's contacts look ahead by its travel in a step, so the slab is met before the
    // cube reaches it: it never sinks in by more than the contact margin.
    EXPECT_GT(lowest, kSlabTop + kHalfCube - kContactMargin) << c.name << ": stays above the slab";
    EXPECT_NEAR(cube->state.pos.y, kSlabTop + kHalfCube, 0.02f) << c.name;
    EXPECT_GE(restStep, 0) << c.name << ": at rest within 6 s";
    EXPECT_LT(restStep, 250) << c.name << ": at rest within 5 s";
    EXPECT_EQ(cube->restState, 1) << c.name;
    EXPECT_TRUE(s.AllFinite()) << c.name;
  }
}

// Gravity along -y and the default friction of every contact.
constexpr float kGravity = 9.81f;
constexpr float kFriction = 0.5f;

float HorizontalSpeed(const RigidBody* b) {
  return std::sqrt(b->velocity.x * b->velocity.x + b->velocity.z * b->velocity.z);
}

TEST(SceneBehaviour, SlidingCubeIsSlowedByFrictionAndRests) {
  // A cube settled flat on the slab is launched along it. Friction can never slow it faster
  // than mu * g; the contacts must still slow it at a good share of that, bring it to rest
  // on the slab, and keep it upright.
  struct Case {
    const char* name;
    Vec3 launch;
  };
  const Case cases[] = {{"along x at 3 m/s", Vec3(3.0f, 0.0f, 0.0f)},
                        {"diagonally at 2 m/s", Vec3(1.4142136f, 0.0f, -1.4142136f)},
                        {"along -z at 4 m/s", Vec3(0.0f, 0.0f, -4.0f)}};
  for (const Case& c : cases) {
    SlabScene s(4);
    RigidBody* cube = s.AddCube(Vec3(0.0f, kSlabTop + kHalfCube, 0.0f));
    s.world.Step(10);
    cube->SetVelocity(c.launch);
    const float launchSpeed = Length(c.launch);
    const Vec3 start = cube->state.pos;
    // Time until the speed first drops below half the launch speed: the deceleration over
    // that stretch is the friction the contacts deliver while the cube clearly slides.
    int halfSpeedStep = -1;
    int restStep = -1;
    for (int i = 0; i < 250 && restStep < 0; ++i) {
      s.world.Step(1);
      if (halfSpeedStep < 0 && HorizontalSpeed(cube) < 0.5f * launchSpeed) halfSpeedStep = i + 1;
      if (cube->AtRest()) restStep = i;
      ASSERT_TRUE(s.AllFinite()) << c.name << " at step " << i;
    }
    ASSERT_GT(halfSpeedStep, 0) << c.name;
    const float deceleration = 0.5f * launchSpeed / (0.02f * static_cast<float>(halfSpeedStep));
    RecordProperty(std::string("deceleration ") + c.name, std::to_string(deceleration));
    EXPECT_LE(deceleration, 1.05f * kFriction * kGravity) << c.name;
    EXPECT_GE(deceleration, 0.3f * kFriction * kGravity) << c.name;
    EXPECT_GE(restStep, 0) << c.name << ": at rest within 5 s";
    // It slid the way it was sent, at least as far as the strongest friction allows.
    Vec3 travel = cube->state.pos - start;
    travel.y = 0.0f;
    travel.w = 0.0f;
    const float ideal = launchSpeed * launchSpeed / (2.0f * kFriction * kGravity);
    EXPECT_GE(Dot(travel, c.launch) / launchSpeed, 0.95f * ideal) << c.name;
    EXPECT_NEAR(cube->state.pos.y, kSlabTop + kHalfCube, 0.02f) << c.name;
    EXPECT_GT(cube->state.rot.At(1, 1), 0.99f) << c.name << ": still upright";
  }
}

TEST(SceneBehaviour, StackOfTenCubesStaysStandingAndRests) {
  // Ten unit cubes placed exactly on one another on the slab.
  constexpr int kCubes = 10;
  SlabScene s(kCubes);
  for (int i = 0; i < kCubes; ++i) {
    s.AddCube(Vec3(0.0f, kSlabTop + kHalfCube + static_cast<float>(i), 0.0f));
  }
  float drift = 0.0f;
  for (int step = 0; step < 500; ++step) {
    s.world.Step(1);
    ASSERT_TRUE(s.AllFinite()) << "step " << step;
  }
  for (int i = 0; i < kCubes; ++i) {
    const RigidBody* cube = s.cubes[i];
    Vec3 moved = cube->state.pos - Vec3(0.0f, kSlabTop + kHalfCube + i, 0.0f);
    moved.w = 0.0f;
    drift = std::max(drift, Length(moved));
    EXPECT_EQ(cube->restState, 1) << "cube " << i;
    EXPECT_GT(cube->state.rot.At(1, 1), 0.99f) << "cube " << i << " upright";
    // Each cube still stands on the one below, its centre over that cube's top face, sunk into it
    // by no more than the contacts' position correction allows. Its contact is speculative down
    // to a gap, so a cube may also come to rest a little above the cube below, but by less than
    // one step at the rest speed (0.05 m/s for 0.02 s): more, and the row would let it fall on.
    const Vec3 below = i == 0 ? Vec3(cube->state.pos.x, kSlabTop - kHalfCube, cube->state.pos.z)
                              : s.cubes[i - 1]->state.pos;
    const float dx = cube->state.pos.x - below.x;
    const float dz = cube->state.pos.z - below.z;
    EXPECT_LT(std::sqrt(dx * dx + dz * dz), kHalfCube) << "cube " << i << " overhangs";
    const float gap = cube->state.pos.y - below.y - 2.0f * kHalfCube;
    EXPECT_LE(gap, 0.05f * 0.02f) << "cube " << i << " floats";
    EXPECT_GT(gap, -0.03f) << "cube " << i << " sank";
  }
  RecordProperty("largest centre drift", std::to_string(drift));
}

TEST(SceneBehaviour, HundredCubesDroppedInAGridSettle) {
  SlabScene s(100);
  // A loose 10 x 10 grid, 1.5 m apart, each cube turned a little so that it lands on an edge.
  for (int ix = 0; ix < 10; ++ix) {
    for (int iz = 0; iz < 10; ++iz) {
      RigidBody* cube = s.AddCube(Vec3((ix - 4.5f) * 1.5f, 1.5f, (iz - 4.5f) * 1.5f));
      const float angle = 0.03f * static_cast<float>((ix * 7 + iz * 3) % 10);
      cube->state.orientation = Quat(std::sin(angle), 0.0f, 0.0f, std::cos(angle));
      cube->UpdateDerived();
    }
  }
  float peak = 0.0f;
  for (int step = 0; step < 1000; ++step) {
    s.world.Step(1);
    peak = std::max(peak, s.KineticEnergy());
  }
  ASSERT_TRUE(s.AllFinite());
  for (const RigidBody* b : s.cubes) EXPECT_GT(b->state.pos.y, kSlabTop);
  EXPECT_LT(s.KineticEnergy(), 0.01f * peak);
  RecordProperty("resting", s.Resting());
  EXPECT_GT(s.Resting(), 0);
}

}  // namespace
}  // namespace halvorn
