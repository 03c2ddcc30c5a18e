// Broadphase cost on a pile of unit boxes laid out like the pile scenes: 10 x (N/100) x 10
// at 1.5 m spacing, each moved by up to 5 cm, on a ground slab. Every sub-step each box
// takes a small random step, as boxes settling in a pile do; the grid keeps many end
// points of nearly equal value, the hard case of sorted-list sweeping.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "collision/broadphase.h"
#include "core/simulator.h"

namespace halvorn {
namespace {

// Small deterministic generator for the jitter.
struct Lcg {
  uint32_t state = 12345u;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f) - 0.5f;
  }
};

struct Pile {
  // `spacing` between nominal centres; below 1 every box overlaps its grid neighbours.
  explicit Pile(int32_t count, float spacing = 1.5f) {
    SimulatorSizeInfo info;
    info.rigidBodiesCount = count;
    info.animatedBodiesCount = 1;
    info.rigidParticleCount = 0;
    info.geometriesCount = count + 1;
    info.overlapPairsCount = 16 * count;
    sim = Simulator::Create(info, nullptr, nullptr);
    AnimatedBody* ground = sim->CreateAnimatedBody();
    Shape(ground, Vec3(50.0f, 0.25f, 50.0f));
    ground->SetPosition(Vec3(0.0f, 0.0f, 0.0f, 1.0f));
    for (int32_t i = 0; i < count; ++i) {
      RigidBody* b = sim->CreateRigidBody();
      Shape(b, Vec3(0.5f, 0.5f, 0.5f));
      const int32_t iy = i / 100, ix = (i / 10) % 10, iz = i % 10;
      b->state.pos = Vec3((ix - 4.5f) * spacing + 0.1f * rng.Next(), 0.75f + iy * spacing,
                          (iz - 4.5f) * spacing + 0.1f * rng.Next(), 1.0f);
      b->UpdateWorldBounds();
      bodies.push_back(b);
      centres.push_back(b->state.pos);
    }
  }
  ~Pile() { Simulator::Destroy(sim); }

  static void Shape(Body* b, const Vec3& half) {
    b->AttachGeometry();
    b->boundAxes[0] = Vec3(half.x, 0.0f, 0.0f);
    b->boundAxes[1] = Vec3(0.0f, half.y, 0.0f);
    b->boundAxes[2] = Vec3(0.0f, 0.0f, half.z);
  }

  void Jitter() {
    const float s = 0.004f;
    for (RigidBody* b : bodies) {
      b->state.pos += Vec3(s * rng.Next(), s * rng.Next(), s * rng.Next());
      b->UpdateWorldBounds();
    }
  }

  // Every box at a new random place within `s` of where it started: the order near each
  // box changes at every update, but the pile as a whole stays the same.
  void Shake(float s) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      bodies[i]->state.pos = centres[i] + Vec3(s * rng.Next(), s * rng.Next(), s * rng.Next());
      bodies[i]->UpdateWorldBounds();
    }
  }

  Simulator* sim;
  std::vector<RigidBody*> bodies;
  std::vector<Vec3> centres;
  Lcg rng;
};

void BM_InsertPile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Pile> pile(new Pile(static_cast<int32_t>(state.range(0))));
    state.ResumeTiming();
    pile->sim->broadphase->Update();
    benchmark::DoNotOptimize(pile->sim->broadphase->firstPair);
    state.PauseTiming();
    pile.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertPile)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_UpdateSettlingPile(benchmark::State& state) {
  Pile pile(static_cast<int32_t>(state.range(0)));
  pile.sim->broadphase->Update();
  for (auto _ : state) {
    pile.Jitter();
    pile.sim->broadphase->Update();
    benchmark::DoNotOptimize(pile.sim->broadphase->firstPair);
  }
  state.counters["pairs"] = pile.sim->broadphase->PairCount();
}
// Boxes a hair apart shaken at every update: many order changes, so the cost is the pair
// slots.
void BM_UpdateChurningPile(benchmark::State& state) {
  Pile pile(static_cast<int32_t>(state.range(0)), 1.02f);
  pile.sim->broadphase->Update();
  for (auto _ : state) {
    pile.Shake(0.05f);
    pile.sim->broadphase->Update();
    benchmark::DoNotOptimize(pile.sim->broadphase->firstPair);
  }
  state.counters["pairs"] = pile.sim->broadphase->PairCount();
}
BENCHMARK(BM_UpdateChurningPile)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_UpdateSettlingPile)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

void BM_DestroyPile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Packed: each box overlaps its neighbours, so there are many pairs to give back.
    std::unique_ptr<Pile> pile(new Pile(static_cast<int32_t>(state.range(0)), 0.95f));
    pile->sim->broadphase->Update();
    state.counters["pairs"] = pile->sim->broadphase->PairCount();
    state.ResumeTiming();
    pile.reset();
  }
}
BENCHMARK(BM_DestroyPile)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvorn

BENCHMARK_MAIN();
