#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "halvorn.h"
#include "support/allocators.h"
#include "support/joint_world.h"

// Heap allocations by operator new while `g_countHeap` is set: a step must not take memory
// past the simulator's allocator either. AddressSanitizer builds keep the sanitizer's own
// operator new (and its new/delete pairing checks) and skip this count.
#if defined(__SANITIZE_ADDRESS__)
#define HALVORN_COUNT_HEAP 0
#else
#define HALVORN_COUNT_HEAP 1
#endif

namespace {
bool g_countHeap = false;
int g_heapAllocations = 0;

#if HALVORN_COUNT_HEAP
void* CountedNew(std::size_t size) noexcept {
  if (g_countHeap) ++g_heapAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
#endif
}  // namespace

#if HALVORN_COUNT_HEAP
void* operator new(std::size_t size) {
  if (void* block = CountedNew(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* block = CountedNew(size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace halvorn {
namespace {

constexpr size_t kWorkArrays = 10;

// The blocks the simulator's work arrays have taken (kept on the stack: this file counts
// every heap allocation).
std::array<int64_t, kWorkArrays> WorkArrayBlocks(const Simulator& sim) {
  return {sim.terrainNodes.blocksTaken, sim.terrainTriangles.blocksTaken,
          sim.jointRows.blocksTaken,    sim.contactRows.blocksTaken,
          sim.sweepRows.blocksTaken,    sim.sweepSides.blocksTaken,
          sim.sweepRolls.blocksTaken,   sim.solveList.blocksTaken,
          sim.stackList.blocksTaken,    sim.rebuildNodes.blocksTaken};
}

// Allocation calls that the growth of the simulator's work arrays accounts for: the blocks
// they took since `before`.
int64_t WorkArrayGrowths(const Simulator& sim, const std::array<int64_t, kWorkArrays>& before) {
  const std::array<int64_t, kWorkArrays> now = WorkArrayBlocks(sim);
  int64_t blocks = 0;
  for (size_t i = 0; i < kWorkArrays; ++i) blocks += now[i] - before[i];
  return blocks;
}

enum class Scene { kBoxPile, kSpherePile, kChainOnGround };

// A simulator on a counting allocator, with the scene's bodies on a 60 m ground slab.
Simulator* Build(Scene scene, testing::CountingAllocator& allocator) {
  constexpr int kSide = 10;   // pile layers are kSide x kSide bodies
  constexpr int kLayers = 6;  // stacked 1.5 m apart, so they land one on another
  SimulatorSizeInfo info;
  info.rigidBodiesCount = kSide * kSide * kLayers;
  info.animatedBodiesCount = 1;
  info.rigidParticleCount = 0;
  info.geometriesCount = info.rigidBodiesCount + 1;
  info.overlapPairsCount = 32 * info.geometriesCount;
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  Simulator* sim = Simulator::Create(info, &allocator, &gravity);
  AnimatedBody* ground = sim->CreateAnimatedBody();
  ground->AttachGeometry()->MakeBox(60.0f, 1.0f, 60.0f);
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
  if (scene == Scene::kChainOnGround) {
    std::vector<RigidBody*> chain = testing::BuildChain(sim, 30, Vec3(0.0f, 0.25f, 0.0f));
    for (RigidBody* box : chain) {
      box->AttachGeometry()->MakeBox(1.2f, 0.5f, 0.5f);
      box->RecomputeBounds();
      box->SetCollideInSet(1);
    }
    chain.front()->SetVelocity(Vec3(0.0f, 20.0f, 0.0f));
    return sim;
  }
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kSide * kSide; ++i) {
      RigidBody* body = sim->CreateRigidBody();
      TConvex* g = body->AttachGeometry();
      if (scene == Scene::kBoxPile) {
        g->MakeBox(1.0f, 1.0f, 1.0f);
      } else {
        g->MakeSphere(1.0f);
      }
      body->RecomputeBounds();
      // Spheres roll off one another into a heap; boxes would stand in columns of their own,
      // so alternate box layers are shifted by half the spacing along x and z, and each box
      // lands across the corners of four below, joining the layers into one heap. Alternate
      // rows of spheres are shifted by a third of a body.
      const bool boxes = scene == Scene::kBoxPile;
      const float rowShift = !boxes && (i / kSide) % 2 != 0 ? 0.33f : 0.0f;
      const float layerShift = boxes && layer % 2 != 0 ? 0.75f : 0.0f;
      body->SetPosition(Vec3((i % kSide) * 1.5f + rowShift + layerShift, 1.0f + layer * 1.5f,
                             (i / kSide) * 1.5f + layerShift + 0.1f * layer, 1.0f));
    }
  }
  return sim;
}

TEST(StepAllocation, OnlyTheWorkArraysGrowAndSettledStepsAllocateNothing) {
  struct Case {
    const char* name;
    Scene scene;
    bool grows;  // the scene needs more rows than the arrays start with
  };
  const Case cases[] = {
      {"falling box pile", Scene::kBoxPile, true},
      {"falling sphere pile", Scene::kSpherePile, true},
      {"kicked chain on the ground", Scene::kChainOnGround, false},
  };
  constexpr int kCalls = 400;
  constexpr int kSettledCalls = 100;  // the last calls, once every array has the room it needs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CountingAllocator allocator;
    allocator.recordSizes = false;  // keeps the heap count to the engine
    Simulator* sim = Build(c.scene, allocator);
    ASSERT_NE(sim, nullptr);
    int64_t lateAllocations = 0;
    int64_t stepAllocations = 0;
    g_heapAllocations = 0;
    for (int call = 0; call < kCalls; ++call) {
      const int before = allocator.allocations;
      const std::array<int64_t, kWorkArrays> blocksBefore = WorkArrayBlocks(*sim);
      const int32_t slotBlocksBefore = sim->slotGroups.blockCount;
      g_countHeap = true;
      sim->Simulate(0.02f, 1, nullptr);
      g_countHeap = false;
      const int64_t made = allocator.allocations - before;
      stepAllocations += made;
      // Every block taken during a step is one growth of a work array or one block of the
      // support slot group pool.
      ASSERT_EQ(made, WorkArrayGrowths(*sim, blocksBefore) +
                          (sim->slotGroups.blockCount - slotBlocksBefore))
          << "call " << call;
      if (call >= kCalls - kSettledCalls) lateAllocations += made;
    }
    EXPECT_EQ(lateAllocations, 0);
    if (HALVORN_COUNT_HEAP) {
      EXPECT_EQ(g_heapAllocations, 0);
    }
    if (c.grows) {
      EXPECT_GT(stepAllocations, 0) << "the scene should outgrow the first rows";
    }
    Simulator::Destroy(sim);
    EXPECT_EQ(allocator.outstanding, 0);
  }
}

}  // namespace
}  // namespace halvorn
