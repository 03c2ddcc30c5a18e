// Long runs of a large mixed scene: the state stays finite and the allocator flat; creating
// and destroying whole worlds gives every byte back.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "halvorn.h"
#include "support/allocators.h"
#include "support/fp_traps.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::BodyIsFinite;
using testing::CountingAllocator;
using testing::FrameAt;

constexpr int kChains = 20;
constexpr int kLinks = 10;
constexpr int kLoose = 300;  // spheres, capsules and boxes dropped in a grid
constexpr int kBodies = kChains * kLinks + kLoose;

SimulatorSizeInfo SoakSizes() {
  SimulatorSizeInfo info = testing::RoomFor(kBodies, kChains + 1);
  info.constraintsCount = kChains * kLinks;
  info.constraintSetsCount = kChains + 10;
  info.controllersCount = 0;
  return info;
}

// A ground slab, 20 chains of ten primitives on ball and hinge joints hanging from animated
// anchors above it, swinging into each other, and 300 loose primitives of three kinds dropped
// beside them, sliding and rolling on it: 500 rigid bodies.
struct SoakScene {
  explicit SoakScene(Allocator* allocator) {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    sim = Simulator::Create(SoakSizes(), allocator, &gravity);
    AnimatedBody* ground = sim->CreateAnimatedBody();
    ground->AttachGeometry()->MakeBox(200.0f, 1.0f, 200.0f);
    ground->RecomputeBounds();
    ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
    for (int c = 0; c < kChains; ++c) AddChain(Vec3(-40.0f + 4.0f * c, 14.0f, -20.0f));
    for (int i = 0; i < kLoose; ++i) {
      AddLoose(i, Vec3(-30.0f + 2.0f * (i % 30), 1.0f + 0.5f * (i % 2), 8.0f + 2.0f * (i / 30)));
    }
  }
  ~SoakScene() { Simulator::Destroy(sim); }

  RigidBody* AddBody(const Vec3& p, int kind) {
    RigidBody* b = sim->CreateRigidBody();
    TConvex* g = b->AttachGeometry();
    switch (kind % 3) {
      case 0:
        g->MakeBox(0.8f, 0.5f, 0.6f);
        break;
      case 1:
        g->MakeSphere(0.9f);
        break;
      default:
        g->MakeCylinder(0.5f, 0.8f);
        break;
    }
    b->RecomputeBounds();
    b->SetMass(1.0f + 0.5f * (kind % 4));
    b->SetInertiaTensor(Vec3(0.15f, 0.12f, 0.15f) * (1.0f + 0.5f * (kind % 4)));
    b->SetPosition(p);
    return b;
  }

  void AddLoose(int i, const Vec3& p) {
    RigidBody* b = AddBody(p, i);
    b->SetVelocity(Vec3(0.1f * (i % 5) - 0.2f, 0.0f, 0.1f * (i % 3) - 0.1f));
  }

  void AddChain(const Vec3& top) {
    AnimatedBody* anchor = sim->CreateAnimatedBody();
    anchor->SetPosition(top);
    Body* above = anchor;
    for (int k = 0; k < kLinks; ++k) {
      const Vec3 p = top - Vec3(0.0f, 1.0f + 1.0f * k, 0.0f);
      RigidBody* link = AddBody(p, k);
      link->SetCollideInSet(0);
      Joint* j = sim->CreateJoint(link, above);
      j->SetType(static_cast<int32_t>(k % 3 == 2 ? JointType::Hinge : JointType::Ball));
      j->SetWorldFrame(FrameAt(p + Vec3(0.0f, 0.5f, 0.0f)));
      j->Enable(1);
      above = link;
    }
    // Kick the lowest link so the chains swing into each other and the loose bodies.
    static_cast<RigidBody*>(above)->SetVelocity(Vec3(3.0f, 0.0f, 1.0f));
  }

  bool AllFinite() const {
    for (RigidBody* b = sim->rigidBodies.head; b != nullptr; b = b->next) {
      if (!BodyIsFinite(b)) return false;
    }
    return true;
  }

  Simulator* sim;
};

// The full length in every build: about 3 s optimised, under 90 s with the sanitizers.
constexpr int kSoakSteps = 20000;
constexpr int kWarmSteps = 2000;  // the growable work arrays reach their size
constexpr int kCheckEvery = 1000;

TEST(Soak, FiveHundredBodiesStayFiniteWithFlatAllocatorBytes) {
  const testing::FloatingPointTraps traps;
  CountingAllocator allocator;
  allocator.recordSizes = false;
  SoakScene scene(&allocator);
  ASSERT_EQ(scene.sim->rigidBodies.count, kBodies);
  size_t warmBytes = 0;
  int warmAllocations = 0;
  for (int step = 1; step <= kSoakSteps; ++step) {
    scene.sim->Simulate(1.0f / 60.0f, 1, nullptr);
    if (step == kWarmSteps) {
      warmBytes = allocator.outstandingBytes;
      warmAllocations = allocator.allocations;
    }
    if (step % kCheckEvery != 0) continue;
    ASSERT_TRUE(scene.AllFinite()) << "step " << step;
    if (step > kWarmSteps) {
      ASSERT_EQ(allocator.outstandingBytes, warmBytes) << "step " << step;
      ASSERT_EQ(allocator.allocations, warmAllocations) << "step " << step;
    }
  }
}

TEST(Soak, CreatingAndDestroyingWorldsGivesEveryByteBack) {
  CountingAllocator allocator;
  allocator.recordSizes = false;
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    {
      SoakScene scene(&allocator);
      EXPECT_GT(allocator.outstandingBytes, 0u);
      for (int step = 0; step < 50 * (cycle + 1); ++step) {
        scene.sim->Simulate(1.0f / 60.0f, 1, nullptr);
      }
      EXPECT_TRUE(scene.AllFinite());
    }
    EXPECT_EQ(allocator.outstandingBytes, 0u);
    EXPECT_EQ(allocator.outstanding, 0);
  }
}

}  // namespace
}  // namespace halvorn
