// Micro-benchmarks of the engine's hot paths: the box-box test, one broadphase update of
// 1000 moving boxes, one Simulate call of a settling pile of 1000 boxes, and one and the same
// step of a scene repeated from a saved state.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_scenes.h"
#include "collision/box_box.h"
#include "collision/broadphase.h"
#include "halvorn.h"

namespace halvorn {
namespace bench {
namespace {

// Number of box pose pairs the box-box benchmark cycles through.
constexpr int kPosePairs = 256;

// A rotation of `angle` radians about a unit axis.
Mat3 Rotation(const Vec3& axis, float angle) {
  const float s = std::sin(0.5f * angle);
  Quat q(axis.x * s, axis.y * s, axis.z * s, std::cos(0.5f * angle));
  Mat3 m;
  m.SetFromQuat(q);
  return m;
}

// Seeded unit-cube pose pairs whose centres lie `spacing` apart on average: 0.9 overlaps
// nearly always, 1.8 rarely.
struct BoxPairs {
  explicit BoxPairs(float spacing) {
    a.MakeBox(1.0f, 1.0f, 1.0f);
    b.MakeBox(1.0f, 1.0f, 1.0f);
    SplitMix64 rng(4242);
    auto u = [&rng] { return static_cast<float>(rng.Uniform()); };
    for (int i = 0; i < kPosePairs; ++i) {
      Vec3 axisA(u() - 0.5f, u() - 0.5f, u() - 0.5f);
      Vec3 axisB(u() - 0.5f, u() - 0.5f, u() - 0.5f);
      axisA.Normalize();
      axisB.Normalize();
      Vec3 offset(u() - 0.5f, u() - 0.5f, u() - 0.5f);
      offset.Normalize();
      ta.push_back(Transform(Rotation(axisA, 3.0f * u()), Vec3(0.0f, 0.0f, 0.0f, 1.0f)));
      tb.push_back(
          Transform(Rotation(axisB, 3.0f * u()), offset * (spacing * (0.8f + 0.4f * u()))));
    }
  }
  TConvex a, b;
  std::vector<Transform> ta, tb;
};

void BM_BoxBoxTest(benchmark::State& state) {
  const BoxPairs pairs(static_cast<float>(state.range(0)) / 10.0f);
  CollisionResult result;
  int i = 0;
  int hits = 0;
  for (auto _ : state) {
    BoxBoxTest(result, pairs.a, pairs.ta[i], pairs.b, pairs.tb[i]);
    hits += result.valid;
    benchmark::DoNotOptimize(result);
    i = (i + 1) % kPosePairs;
  }
  state.counters["contact_fraction"] =
      benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BoxBoxTest)->Arg(9)->Arg(18)->ArgName("spacing_x10");

// 1000 boxes in the pile's grid (10 x 10 x 10, 1.5 m apart) without gravity; every update
// first moves each box along its own small circle, so the sorted lists keep changing order
// and pairs begin and end.
void BM_BroadphaseUpdate1000Moving(benchmark::State& state) {
  constexpr int kSide = 10;
  constexpr float kSpacing = 1.5f;
  constexpr float kWander = 0.4f;  // radius of each box's circle
  SimulatorSizeInfo info;
  info.rigidBodiesCount = kSide * kSide * kSide;
  info.animatedBodiesCount = 1;
  info.rigidParticleCount = 0;
  info.overlapPairsCount = 32 * info.rigidBodiesCount;
  info.geometriesCount = info.rigidBodiesCount;
  const Vec3 noGravity;
  Simulator* sim = Simulator::Create(info, nullptr, &noGravity);
  std::vector<RigidBody*> boxes;
  std::vector<Vec3> centres;
  for (int x = 0; x < kSide; ++x) {
    for (int y = 0; y < kSide; ++y) {
      for (int z = 0; z < kSide; ++z) {
        RigidBody* box = sim->CreateRigidBody();
        box->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
        box->RecomputeBounds();
        const Vec3 c(x * kSpacing, y * kSpacing, z * kSpacing);
        box->SetPosition(c);
        box->UpdateWorldBounds();
        boxes.push_back(box);
        centres.push_back(c);
      }
    }
  }
  sim->broadphase->Update();
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++frame;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const float phase = 0.05f * frame + 0.7f * static_cast<float>(i);
      boxes[i]->state.pos =
          centres[i] + Vec3(std::cos(phase), std::sin(1.3f * phase), std::sin(phase)) * kWander;
    }
    state.ResumeTiming();
    for (RigidBody* box : boxes) box->UpdateWorldBounds();
    sim->broadphase->Update();
  }
  state.counters["pairs"] = sim->broadphase->PairCount();
  Simulator::Destroy(sim);
}
BENCHMARK(BM_BroadphaseUpdate1000Moving)->Unit(benchmark::kMicrosecond);

// pile1000 after its first 100 steps, while the boxes land and settle: each iteration is
// one more Simulate call, so the run covers steps 100 to 300.
void BM_SimulatePile1000Settling(benchmark::State& state) {
  constexpr int kWarmSteps = 100;
  BuiltScene scene;
  BuildScene("pile1000", nullptr, scene);
  for (int i = 0; i < kWarmSteps; ++i) scene.simulator->Simulate(kStepSeconds, 1, nullptr);
  for (auto _ : state) scene.simulator->Simulate(kStepSeconds, 1, nullptr);
  int resting = 0;
  for (const SceneBody& b : scene.bodies) {
    if (b.rigid && static_cast<RigidBody*>(b.body)->AtRest()) ++resting;
  }
  state.counters["resting_at_end"] = resting;
}
BENCHMARK(BM_SimulatePile1000Settling)->Iterations(200)->Unit(benchmark::kMillisecond);

// One step of `sceneName` after its first `warmSteps`, run again and again from the state
// saved before it (the restore is not timed), so that every iteration does the same work and
// figures of one run compare changes to the step closely. terrain1000 at step 200 is its
// heap tumbling down the slope (some 660 awake cubes joined in one stack solve); pile1000 at
// step 100 is its pile settling after the landing; spheres1000 at step 300 is its balls
// rolling off their heaps.
void BM_RepeatedStep(benchmark::State& state, const char* sceneName, int warmSteps) {
  BuiltScene scene;
  if (!BuildScene(sceneName, nullptr, scene)) {
    state.SkipWithError("unknown scene");
    return;
  }
  Simulator* sim = scene.simulator;
  for (int i = 0; i < warmSteps; ++i) sim->Simulate(kStepSeconds, 1, nullptr);
  std::vector<unsigned char> saved(sim->StateSize());
  if (!sim->SaveState(saved.data(), saved.size())) {
    state.SkipWithError("the state could not be saved");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool restored = sim->RestoreState(saved.data(), saved.size());
    state.ResumeTiming();
    if (!restored) {
      state.SkipWithError("the state could not be restored");
      return;
    }
    sim->Simulate(kStepSeconds, 1, nullptr);
  }
  int awake = 0;
  for (const SceneBody& b : scene.bodies) {
    if (b.rigid && !static_cast<RigidBody*>(b.body)->AtRest()) ++awake;
  }
  state.counters["awake"] = awake;
}
BENCHMARK_CAPTURE(BM_RepeatedStep, terrain1000_step200, "terrain1000", 200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedStep, pile1000_step100, "pile1000", 100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedStep, spheres1000_step300, "spheres1000", 300)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace halvorn

BENCHMARK_MAIN();
