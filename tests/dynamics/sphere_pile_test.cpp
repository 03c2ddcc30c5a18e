// Spheres resting on spheres: columns and piles dropped on a wide slab whose top face lies at
// y = 0. Spheres roll far on flat ground before rolling resistance stops them; what must hold
// is that contacts between spheres never pump energy into the pile and never let a sphere
// sink into the ground.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/fp_traps.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kRadius = 0.5f;
constexpr float kGravity = 9.81f;
// Wide enough that no sphere rolls off it within the runs below.
constexpr float kSlabWidth = 200.0f;

struct SphereScene {
  testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  World world;
  std::vector<RigidBody*> spheres;

  explicit SphereScene(int32_t rigid, int32_t animated = 1)
      : world(testing::RoomFor(rigid, animated)) {
    world.AddGround(kSlabWidth);
  }

  // A sphere of diameter 1 and mass 1 with the inertia of a solid ball.
  void AddSphere(const Vec3& centre) {
    RigidBody* body = world.sim->CreateRigidBody();
    body->AttachGeometry()->MakeSphere(2.0f * kRadius);
    body->RecomputeBounds();
    body->SetMass(1.0f);
    const float moment = 0.4f * kRadius * kRadius;
    body->SetInertiaTensor(Vec3(moment, moment, moment));
    body->SetPosition(Vec3(centre.x, centre.y, centre.z, 1.0f));
    spheres.push_back(body);
  }
  float KineticEnergy() const { return testing::KineticEnergy(spheres); }
  // Kinetic plus potential energy, the slab top as zero height.
  float MechanicalEnergy() const {
    float e = KineticEnergy();
    for (const RigidBody* b : spheres) e += b->mass * kGravity * b->state.pos.y;
    return e;
  }
  float LowestCentre() const {
    float lowest = INFINITY;
    for (const RigidBody* b : spheres) lowest = std::min(lowest, b->state.pos.y);
    return lowest;
  }
  bool AllFinite() const { return testing::AllFinite(spheres); }
};

TEST(SpherePile, ColumnStandsWithoutGainingEnergy) {
  struct Case {
    int count;  // spheres in the column, each resting exactly on the one below
  };
  const Case cases[] = {{2}, {5}, {10}};
  constexpr int kSteps = 500;
  for (const Case& c : cases) {
    SphereScene s(c.count);
    for (int i = 0; i < c.count; ++i) s.AddSphere(Vec3(0.0f, kRadius + 2.0f * kRadius * i, 0.0f));
    const float start = s.MechanicalEnergy();
    float highest = start;
    for (int step = 0; step < kSteps; ++step) {
      s.world.Step(1);
      highest = std::max(highest, s.MechanicalEnergy());
    }
    ASSERT_TRUE(s.AllFinite()) << c.count;
    EXPECT_LE(highest, start + 1e-3f * c.count) << c.count << " spheres: energy gained";
    EXPECT_LT(s.KineticEnergy(), 0.02f * c.count) << c.count << " spheres: still moving";
    for (int i = 0; i < c.count; ++i) {
      const Vec3& p = s.spheres[i]->state.pos;
      EXPECT_LT(std::fabs(p.x) + std::fabs(p.z), 1e-3f)
          << c.count << " spheres: #" << i << " left the column";
      const float below = i == 0 ? -kRadius : s.spheres[i - 1]->state.pos.y;
      EXPECT_NEAR(p.y - below, 2.0f * kRadius, 0.03f) << c.count << " spheres: #" << i;
    }
  }
}

TEST(SpherePile, DroppedPileSettlesAboveTheGround) {
  struct Case {
    int side;  // side x layers x side spheres
    int layers;
  };
  const Case cases[] = {{3, 2}, {3, 3}};
  constexpr float kSpacing = 1.5f;
  constexpr float kLowestLayer = 1.5f;
  constexpr int kSteps = 500;
  constexpr int kLandedStep = 150;  // every layer has come down by then
  for (const Case& c : cases) {
    SphereScene s(c.side * c.side * c.layers);
    // A grid of columns, each sphere moved sideways a little so that the columns topple.
    for (int iy = 0; iy < c.layers; ++iy) {
      for (int ix = 0; ix < c.side; ++ix) {
        for (int iz = 0; iz < c.side; ++iz) {
          const float dx = 0.02f * static_cast<float>((ix * 7 + iz * 3 + iy) % 5 - 2);
          const float dz = 0.02f * static_cast<float>((ix * 3 + iz * 5 + iy) % 5 - 2);
          const float half = 0.5f * static_cast<float>(c.side - 1);
          s.AddSphere(Vec3((ix - half) * kSpacing + dx, kLowestLayer + iy * kSpacing,
                           (iz - half) * kSpacing + dz));
        }
      }
    }
    const float start = s.MechanicalEnergy();
    const float grounded = s.spheres.size() * kGravity * kRadius;  // every sphere on the slab
    float highest = start;
    float largestLateRise = 0.0f;
    float lowest = INFINITY;
    float previous = start;
    for (int step = 0; step < kSteps; ++step) {
      s.world.Step(1);
      const float e = s.MechanicalEnergy();
      highest = std::max(highest, e);
      if (step >= kLandedStep) largestLateRise = std::max(largestLateRise, e - previous);
      previous = e;
      lowest = std::min(lowest, s.LowestCentre());
    }
    const char* name = c.layers == 2 ? "two layers" : "three layers";
    ASSERT_TRUE(s.AllFinite()) << name;
    EXPECT_LE(highest, start) << name << ": energy above the dropped pile's";
    EXPECT_LT(largestLateRise, 0.5f) << name << ": energy pumped into the landed pile";
    // The most the pile could turn into motion is what it loses coming down to the slab.
    EXPECT_LT(s.KineticEnergy(), 0.15f * (start - grounded)) << name;
    // Landing at about 4 m/s sinks a sphere by one step's travel at most.
    EXPECT_GT(lowest, kRadius - 0.1f) << name << ": a sphere sank into the ground";
    for (const RigidBody* b : s.spheres) {
      EXPECT_GT(b->state.pos.y, kRadius - 0.03f) << name << ": resting below the surface";
    }
  }
}

// Spheres that roll apart on the ground keep touching it: when the stack their contacts made
// breaks up, a sphere left linked to no other one still stands on the ground instead of
// falling through it for a step.
TEST(SpherePile, SpheresRollingApartStayOnTheGround) {
  constexpr int kSide = 5;
  SphereScene s(kSide * kSide);
  for (int ix = 0; ix < kSide; ++ix) {
    for (int iz = 0; iz < kSide; ++iz) {
      s.AddSphere(Vec3(ix * 1.001f, kRadius, iz * 1.001f + 0.01f * ix));
      RigidBody* b = s.spheres.back();
      // Rolling without slipping, each a little faster than the one behind it.
      const Vec3 v(0.5f + 0.1f * ix, 0.0f, 0.3f * static_cast<float>((ix + 2 * iz) % 3 - 1));
      b->SetVelocity(v);
      b->SetAngularMomentum(Vec3(v.z / kRadius, 0.0f, -v.x / kRadius) * (0.4f * kRadius * kRadius));
    }
  }
  float lowest = INFINITY;
  for (int step = 0; step < 300; ++step) {
    s.world.Step(1);
    lowest = std::min(lowest, s.LowestCentre());
  }
  EXPECT_GT(lowest, kRadius - 0.01f);
}

// Balls poured into a square bin five wide, twelve layers deep: a heap whose balls cannot roll
// away, so its rows must hold the whole weight of the heap above them. Once settled, no two balls
// lie more than 1.5 cm inside each other and most of the heap rests.
TEST(SpherePile, DeepBinOfBallsSettlesOutOfItself) {
  constexpr int kSide = 5;
  constexpr int kLayers = 12;
  constexpr int kSteps = 800;
  constexpr int kLateSteps = 100;
  constexpr float kHalfWidth = 0.5f * kSide;
  SphereScene s(kSide * kSide * kLayers, 5);  // the ground and four walls
  World& w = s.world;
  auto wall = [&](const Vec3& size, const Vec3& centre) {
    AnimatedBody* body = w.sim->CreateAnimatedBody();
    ASSERT_NE(body, nullptr);
    body->AttachGeometry()->MakeBox(size.x, size.y, size.z);
    body->RecomputeBounds();
    body->SetPosition(Vec3(centre.x, centre.y, centre.z, 1.0f));
  };
  const float wide = 2.0f * kHalfWidth + 2.0f;
  wall(Vec3(1.0f, 20.0f, wide), Vec3(-kHalfWidth - 0.5f, 10.0f, 0.0f));
  wall(Vec3(1.0f, 20.0f, wide), Vec3(kHalfWidth + 0.5f, 10.0f, 0.0f));
  wall(Vec3(wide, 20.0f, 1.0f), Vec3(0.0f, 10.0f, -kHalfWidth - 0.5f));
  wall(Vec3(wide, 20.0f, 1.0f), Vec3(0.0f, 10.0f, kHalfWidth + 0.5f));
  for (int i = 0; i < kSide * kSide * kLayers; ++i) {
    const float x = -2.0f + static_cast<float>(i % kSide) + 0.05f * static_cast<float>((i * 7) % 3);
    const float z = -2.0f + static_cast<float>((i / kSide) % kSide);
    s.AddSphere(Vec3(x, 0.6f + 1.1f * static_cast<float>(i / (kSide * kSide)), z));
  }
  float deepest = 0.0f;
  for (int step = 0; step < kSteps; ++step) {
    w.Step(1);
    if (step < kSteps - kLateSteps) continue;
    for (size_t i = 0; i < s.spheres.size(); ++i) {
      for (size_t j = i + 1; j < s.spheres.size(); ++j) {
        const float apart = Length(s.spheres[i]->state.pos - s.spheres[j]->state.pos);
        deepest = std::max(deepest, 2.0f * kRadius - apart);
      }
    }
  }
  ASSERT_TRUE(s.AllFinite());
  EXPECT_LT(deepest, 0.015f);
  int resting = 0;
  for (const RigidBody* b : s.spheres) resting += b->AtRest() ? 1 : 0;
  EXPECT_GT(resting, static_cast<int>(s.spheres.size()) / 3);
}

}  // namespace
}  // namespace halvorn
