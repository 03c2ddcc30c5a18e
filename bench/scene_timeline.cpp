// Runs one standard scene headless and prints, window by window, how its bodies move and what
// the stack solves work on: one JSON line per window of steps. Where the runner gives one mean
// over the whole run, this shows which steps cost it and why (a heap that tumbles for a few
// hundred steps, bodies that wait to rest, rows across gaps).
//   usage: halvorn_scene_timeline <scene> [steps] [window]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_scenes.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/stacking.h"
#include "dynamics/support.h"
#include "halvorn.h"

namespace halvorn {
namespace bench {

namespace {

// A body moving or turning faster than this (m/s, rad/s) counts as fast: tumbling or sliding,
// well above the rest speed.
constexpr float kFastSpeed = 0.5f;
constexpr int kDefaultWindow = 50;

using Clock = std::chrono::steady_clock;

// What the window's steps add up to; the body figures are read after its last step.
struct Window {
  double stepMs = 0.0;
  long awakeSteps = 0;
  int awake = 0;
  int fast = 0;
  int slow = 0;  // awake, yet slower than the rest speed
  double kineticEnergy = 0.0;
  int movingStacks = 0;
  int largestMovingStack = 0;
  int supports = 0;         // support slots of awake bodies
  int supportsApart = 0;    // of those, the ones whose points do not touch (a gap ahead)
  int terrainSupports = 0;  // of those, the ones on the terrain
  // Most awake bodies joined to one another through supports between awake bodies: what one
  // solve of a heap must sweep together however few of them move.
  int largestAwakeGroup = 0;
};

int AwakeCount(const BuiltScene& scene) {
  int awake = 0;
  for (const SceneBody& b : scene.bodies) {
    if (b.rigid && !static_cast<const RigidBody*>(b.body)->AtRest()) ++awake;
  }
  return awake;
}

// Groups of awake bodies joined through supports whose both bodies are awake (a resting body
// stands still in a row, so it joins nothing), by union-find over the scene's body indices.
int LargestAwakeGroup(const BuiltScene& scene) {
  std::unordered_map<const Body*, int> index;
  for (size_t i = 0; i < scene.bodies.size(); ++i)
    index[scene.bodies[i].body] = static_cast<int>(i);
  std::vector<int> parent(scene.bodies.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  auto awake = [](const Body* b) {
    return b->isRigid && !static_cast<const RigidBody*>(b)->AtRest();
  };
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Body* b = scene.bodies[i].body;
    if (!awake(b)) continue;
    ForEachSupport(static_cast<const RigidBody*>(b)->stackData, [&](const SupportSlot& slot) {
      const auto other = index.find(slot.other);
      if (other != index.end() && awake(slot.other))
        parent[root(static_cast<int>(i))] = root(other->second);
    });
  }
  std::vector<int> size(scene.bodies.size(), 0);
  int largest = 0;
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (awake(scene.bodies[i].body)) largest = std::max(largest, ++size[root(static_cast<int>(i))]);
  }
  return largest;
}

void ReadBodies(const BuiltScene& scene, Window& w) {
  w.largestAwakeGroup = LargestAwakeGroup(scene);
  const Simulator& sim = *scene.simulator;
  for (const SceneBody& b : scene.bodies) {
    if (!b.rigid) continue;
    const RigidBody& r = *static_cast<const RigidBody*>(b.body);
    w.kineticEnergy += 0.5 * r.mass * Dot(r.velocity, r.velocity) +
                       0.5 * Dot(r.angularVelocity, r.state.angularMomentum);
    if (r.AtRest()) continue;
    ++w.awake;
    const float fastest = std::max(Length(r.velocity), Length(r.angularVelocity));
    if (fastest > kFastSpeed) ++w.fast;
    if (LengthSquared(r.velocity) < sim.restSpeedThreshold &&
        LengthSquared(r.angularVelocity) < sim.restSpeedThreshold) {
      ++w.slow;
    }
    ForEachSupport(r.stackData, [&](const SupportSlot& slot) {
      ++w.supports;
      if (slot.separation > 0.0f) ++w.supportsApart;
      if (slot.other == &sim.terrainBody) ++w.terrainSupports;
    });
  }
  for (const Stack* s = sim.activeStacks.head; s != nullptr; s = s->next) {
    if (s->allResting) continue;
    ++w.movingStacks;
    w.largestMovingStack = std::max(w.largestMovingStack, s->memberCount);
  }
}

void PrintWindow(int lastStep, int steps, const Window& w) {
  std::printf(
      "{\"step\":%d,\"step_ms_mean\":%.5f,\"awake_mean\":%.2f,\"awake\":%d,\"fast\":%d,"
      "\"slow\":%d,\"kinetic_energy\":%.6g,\"moving_stacks\":%d,\"largest_moving_stack\":%d,"
      "\"supports\":%d,\"supports_apart\":%d,\"terrain_supports\":%d,\"largest_awake_group\":%d}\n",
      lastStep, w.stepMs / steps, static_cast<double>(w.awakeSteps) / steps, w.awake, w.fast,
      w.slow, w.kineticEnergy, w.movingStacks, w.largestMovingStack, w.supports, w.supportsApart,
      w.terrainSupports, w.largestAwakeGroup);
}

// A positive count from argument `index`, or `fallback` when it is absent or "-"; false for
// anything else.
bool ParseCount(int argc, char** argv, int index, int fallback, int& value) {
  if (argc <= index || std::strcmp(argv[index], "-") == 0) {
    value = fallback;
    return true;
  }
  char* end = nullptr;
  const long parsed = std::strtol(argv[index], &end, 10);
  if (end == argv[index] || *end != '\0' || parsed <= 0 || parsed > 100000000) return false;
  value = static_cast<int>(parsed);
  return true;
}

int Run(int argc, char** argv) {
  BuiltScene scene;
  int steps = 0;
  int window = 0;
  if (argc < 2 || argc > 4 || !BuildScene(argv[1], nullptr, scene) ||
      !ParseCount(argc, argv, 2, scene.defaultSteps, steps) ||
      !ParseCount(argc, argv, 3, kDefaultWindow, window)) {
    std::fprintf(stderr, "usage: %s <scene> [steps] [window]\n", argv[0]);
    return 2;
  }
  Window w;
  int inWindow = 0;
  for (int s = 0; s < steps; ++s) {
    if (scene.probe) scene.probe->BeforeStep(scene, s);
    const auto t0 = Clock::now();
    scene.simulator->Simulate(kStepSeconds, 1, nullptr);
    w.stepMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (scene.probe) scene.probe->AfterStep(scene, s);
    w.awakeSteps += AwakeCount(scene);
    if (++inWindow < window && s + 1 < steps) continue;
    ReadBodies(scene, w);
    PrintWindow(s + 1, inWindow, w);
    w = Window();
    inWindow = 0;
  }
  return 0;
}

}  // namespace

}  // namespace bench
}  // namespace halvorn

int main(int argc, char** argv) { return halvorn::bench::Run(argc, argv); }
