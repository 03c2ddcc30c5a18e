/*
 * Creates the simulator, requests bodies from it and keeps their handles in fixed arrays for
 * drawing. The simulator has to be created first: until then the add calls store null handles and
 * a step does nothing. The used-slot counters grow with each add, while the drawing range comes
 * from the capacities given at creation. The store destroys its simulator at the end of its own
 * life but leaves links to the application.
 */
#include "scene_store.h"

#include <algorithm>
#include <limits>

#include "halvorn.h"

namespace halvorn {

namespace {

// Fixed capacities of the size record that do not depend on the scene's body counts.
constexpr int32_t kControllers = 50;
constexpr int32_t kConstraints = 100;
constexpr int32_t kConstraintSets = 100;
constexpr int32_t kSpareA = 2000;
constexpr int32_t kSensors = 100;
constexpr int32_t kSpareB = 200;
constexpr int32_t kSpareC = -1;

// n (n - 1) / 2 overlap records for n bodies, saturated to the 32-bit range instead of
// overflowing; the simulator refuses a pool it cannot allocate.
int32_t OverlapPairsFor(int64_t n) {
  // 110 bodies give 110 * 109 / 2 = 5995 pairs; 65537 bodies give 2147516416, which is clamped to
  // 2147483647.
  const int64_t pairs = n * (n - 1) / 2;
  return static_cast<int32_t>(std::clamp<int64_t>(pairs, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A capacity of 100 stays 100, 5000 is cut to 1000, and a negative one becomes 0.
int32_t SlotsFor(int32_t capacity) { return std::clamp(capacity, 0, kSceneSlots); }

}  // namespace

SceneStore::~SceneStore() {
  if (simulator != nullptr) {
    Simulator::Destroy(simulator);
    simulator = nullptr;
  }
}

void SceneStore::CreateSimulator(int32_t rigidCount, int32_t animatedCount, const Vec3& gravity) {
  // The parameters hide the members rigidCount and animatedCount here, so the used-slot counters
  // keep their values.
  rigidCapacity = rigidCount;
  animatedCapacity = animatedCount;
  const int64_t n = static_cast<int64_t>(rigidCount) + animatedCount;

  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigidCount;
  info.animatedBodiesCount = animatedCount;
  info.rigidParticleCount = 0;
  info.controllersCount = kControllers;
  info.overlapPairsCount = OverlapPairsFor(n);
  info.geometriesCount =
      static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
  info.constraintsCount = kConstraints;
  info.constraintSetsCount = kConstraintSets;
  info.spareCountA = kSpareA;
  info.sensorsCount = kSensors;
  info.spareCountB = kSpareB;
  info.spareCountC = kSpareC;
  simulator = Simulator::Create(info, nullptr, &gravity);
}

RigidBody* SceneStore::AddRigidBody() {
  if (rigidCount >= kSceneSlots) {
    return nullptr;
  }
  // A null handle still takes a slot, which keeps slot numbers in step with the order of calls;
  // Draw skips null slots.
  RigidBody* body = simulator != nullptr ? simulator->CreateRigidBody() : nullptr;
  rigidBodies[rigidCount++] = body;
  return body;
}

AnimatedBody* SceneStore::AddAnimatedBody() {
  if (animatedCount >= kSceneSlots) {
    return nullptr;
  }
  AnimatedBody* body = simulator != nullptr ? simulator->CreateAnimatedBody() : nullptr;
  animatedBodies[animatedCount++] = body;
  return body;
}

bool SceneStore::AddLink(Link* link) {
  if (linkCount >= kSceneSlots) {
    return false;
  }
  links[linkCount++] = link;
  return true;
}

bool SceneStore::Step(float seconds) {
  if (simulator != nullptr) {
    simulator->Simulate(seconds, 1, nullptr);
  }
  return true;
}

// Goes by capacity, not by rigidCount; slots not yet filled are null.
int32_t SceneStore::DrawnRigidSlots() const { return SlotsFor(rigidCapacity); }

int32_t SceneStore::DrawnAnimatedSlots() const { return SlotsFor(animatedCapacity); }

}  // namespace halvorn
