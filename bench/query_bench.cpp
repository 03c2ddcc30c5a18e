// World queries over 10 000 bodies (boxes, spheres and capsules, random poses in a 200 m
// cube): a ray cast and a box overlap through the query index, the same answers by a scan
// of every primitive, and what the first query after a step (a refit) or after bodies were
// created or destroyed (a build) pays.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "collision/query.h"
#include "core/simulator.h"

namespace halvorn {
namespace {

constexpr int32_t kBodies = 10000;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Scene {
  Scene() {
    SimulatorSizeInfo info;
    info.rigidBodiesCount = 0;
    info.animatedBodiesCount = kBodies;
    info.rigidParticleCount = 0;
    info.geometriesCount = kBodies;
    info.overlapPairsCount = 16;
    sim = Simulator::Create(info, nullptr, nullptr);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.5f, 2.0f);
    for (int32_t i = 0; i < kBodies; ++i) {
      AnimatedBody* b = sim->CreateAnimatedBody();
      TConvex* g = b->AttachGeometry();
      if (i % 3 == 0) g->MakeBox(size(rng), size(rng), size(rng));
      if (i % 3 == 1) g->MakeSphere(size(rng));
      if (i % 3 == 2) g->MakeCylinder(size(rng), size(rng));
      b->RecomputeBounds();
      b->SetPosition(Vec3(coord(rng), coord(rng), coord(rng), 1.0f));
    }
    for (int i = 0; i < 256; ++i) {
      origins.push_back(Vec3(coord(rng), coord(rng), coord(rng)));
      directions.push_back(Normalized(Vec3(coord(rng), coord(rng), coord(rng))));
    }
  }
  ~Scene() { Simulator::Destroy(sim); }

  Simulator* sim;
  std::vector<Vec3> origins;
  std::vector<Vec3> directions;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_RayCastIndex(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    RayHit hit;
    benchmark::DoNotOptimize(
        s.sim->RayCast(s.origins[i % 256], s.directions[i % 256], kInf, QueryFilter(), hit));
    ++i;
  }
}
BENCHMARK(BM_RayCastIndex);

void BM_RayCastScan(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    RayHit best;
    best.distance = kInf;
    for (AnimatedBody* b = s.sim->animatedBodies.head; b != nullptr; b = b->next) {
      RayHit hit;
      if (RayPrimitive(s.origins[i % 256], s.directions[i % 256], best.distance,
                       *b->geometry.firstGeometry, *b, hit)) {
        best = hit;
      }
    }
    benchmark::DoNotOptimize(best);
    ++i;
  }
}
BENCHMARK(BM_RayCastScan);

bool Count(Body*, void* user) {
  ++*static_cast<int32_t*>(user);
  return true;
}

void BM_OverlapBoxIndex(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    const Vec3 lo = s.origins[i % 256];
    int32_t n = 0;
    s.sim->OverlapBox(lo, lo + Vec3(10.0f, 10.0f, 10.0f), QueryFilter(), Count, &n);
    benchmark::DoNotOptimize(n);
    ++i;
  }
}
BENCHMARK(BM_OverlapBoxIndex);

void BM_OverlapBoxScan(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    const Vec3 lo = s.origins[i % 256];
    const Vec3 hi = lo + Vec3(10.0f, 10.0f, 10.0f);
    int32_t n = 0;
    for (AnimatedBody* b = s.sim->animatedBodies.head; b != nullptr; b = b->next) {
      Vec3 min, max;
      PrimitiveWorldBox(*b->geometry.firstGeometry, *b, min, max);
      n += min.x <= hi.x && lo.x <= max.x && min.y <= hi.y && lo.y <= max.y && min.z <= hi.z &&
           lo.z <= max.z;
    }
    benchmark::DoNotOptimize(n);
    ++i;
  }
}
BENCHMARK(BM_OverlapBoxScan);

// A step before every query (the step itself left out): each query refits the index, and
// every thirtieth builds it anew.
void BM_RayCastAfterStep(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    ++s.sim->stepCount;
    RayHit hit;
    benchmark::DoNotOptimize(
        s.sim->RayCast(s.origins[i % 256], s.directions[i % 256], kInf, QueryFilter(), hit));
    ++i;
  }
}
BENCHMARK(BM_RayCastAfterStep);

// A world change before every query: each query rebuilds the index.
void BM_RayCastAfterChange(benchmark::State& state) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    s.sim->NoteWorldEdit();
    RayHit hit;
    benchmark::DoNotOptimize(
        s.sim->RayCast(s.origins[i % 256], s.directions[i % 256], kInf, QueryFilter(), hit));
    ++i;
  }
}
BENCHMARK(BM_RayCastAfterChange);

}  // namespace
}  // namespace halvorn

BENCHMARK_MAIN();
