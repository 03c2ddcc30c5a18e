// Rollback on the standard scenes: save at step 200, run 300 steps, restore, run them again;
// both runs must agree bit for bit at every step.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench_scenes.h"

namespace halvorn {
namespace bench {
namespace {

uint64_t Fold(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211u;
  return h;
}

// A hash of every rigid body's pose, motion and rest state.
uint64_t Checksum(const BuiltScene& scene) {
  uint64_t h = 1469598103934665603u;
  for (const SceneBody& b : scene.bodies) {
    if (!b.rigid) continue;
    const RigidBody* r = static_cast<const RigidBody*>(b.body);
    h = Fold(h, &r->state, sizeof(r->state));
    h = Fold(h, &r->velocity, sizeof(r->velocity));
    h = Fold(h, &r->angularVelocity, sizeof(r->angularVelocity));
    h = Fold(h, &r->restState, sizeof(r->restState));
  }
  return h;
}

std::vector<uint64_t> Advance(BuiltScene& scene, int steps) {
  std::vector<uint64_t> sums;
  for (int i = 0; i < steps; ++i) {
    scene.simulator->Simulate(kStepSeconds, 1, nullptr);
    sums.push_back(Checksum(scene));
  }
  return sums;
}

TEST(Rollback, RestoredScenesRepeatBitForBit) {
  for (const char* name : {"pile1000", "chain30"}) {
    SCOPED_TRACE(name);
    BuiltScene scene;
    ASSERT_TRUE(BuildScene(name, nullptr, scene));
    Simulator* sim = scene.simulator;
    Advance(scene, 200);
    std::vector<unsigned char> saved(sim->StateSize());
    ASSERT_TRUE(sim->SaveState(saved.data(), saved.size()));
    const std::vector<uint64_t> first = Advance(scene, 300);
    ASSERT_NE(first.front(), first.back()) << "the scene must still be moving";
    ASSERT_TRUE(sim->RestoreState(saved.data(), saved.size()));
    const std::vector<uint64_t> again = Advance(scene, 300);
    EXPECT_EQ(again, first);
  }
}

}  // namespace
}  // namespace bench
}  // namespace halvorn
