// The convex pair test on the pair poses of a settling hulls1000: every pair the collision
// pass would test (not both bodies at rest) at a few steps of the heap's settling, with the
// hint each pair held then. Contacts and pairs that stay apart are timed apart, as the first
// cost about thirty times the second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_scenes.h"
#include "collision/broadphase.h"
#include "collision/contact_manifold.h"
#include "collision/dispatch.h"
#include "core/rigid_body.h"

namespace halvorn {
namespace bench {
namespace {

struct RecordedPair {
  const TConvex* a;
  const TConvex* b;
  Transform ta;
  Transform tb;
  float margin;
  PairHint hint;
};

bool Resting(const Body* body) {
  return !body->isRigid || static_cast<const RigidBody*>(body)->AtRest();
}

// One test as the collision pass runs it; the pair's hint is copied, so every run starts
// from the recorded one.
bool Test(const RecordedPair& p, CollisionResult& result, ContactManifold& manifold) {
  PairHint hint = p.hint;
  manifold.margin = p.margin;
  manifold.hint = &hint;
  result.valid = 0;
  Collide(result, *p.a, p.ta, *p.b, p.tb, &manifold);
  return result.valid != 0;
}

// The pairs of the scene's settling steps, split by whether they touch. The scene is kept
// for the primitives the records point at.
struct HeapPairs {
  BuiltScene scene;
  std::vector<RecordedPair> contacts;
  std::vector<RecordedPair> apart;

  HeapPairs() {
    BuildScene("hulls1000", nullptr, scene);
    const int marks[] = {60, 100, 140, 180, 220};
    int step = 0;
    for (int mark : marks) {
      for (; step <= mark; ++step) scene.simulator->Simulate(kStepSeconds, 1, nullptr);
      Record();
    }
  }

  void Record() {
    for (OverlapPair* p = scene.simulator->broadphase->firstPair; p != nullptr; p = p->next) {
      if (Resting(p->bodyA) && Resting(p->bodyB)) continue;
      RecordedPair r;
      r.a = p->bodyA->geometry.firstGeometry;
      r.b = p->bodyB->geometry.firstGeometry;
      r.ta = p->bodyA->WorldTransform() * r.a->localTransform;
      r.tb = p->bodyB->WorldTransform() * r.b->localTransform;
      r.margin = p->bodyA->contactMargin + p->bodyB->contactMargin - kContactMargin;
      r.hint = p->hint;
      CollisionResult result;
      ContactManifold manifold;
      (Test(r, result, manifold) ? contacts : apart).push_back(r);
    }
  }

  static const HeapPairs& Get() {
    static const HeapPairs pairs;
    return pairs;
  }
};

void Run(benchmark::State& state, const std::vector<RecordedPair>& pairs) {
  CollisionResult result;
  ContactManifold manifold;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Test(pairs[n], result, manifold));
    n = n + 1 == pairs.size() ? 0 : n + 1;
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}

void BM_HullHeapContacts(benchmark::State& state) { Run(state, HeapPairs::Get().contacts); }
void BM_HullHeapApart(benchmark::State& state) { Run(state, HeapPairs::Get().apart); }

BENCHMARK(BM_HullHeapContacts);
BENCHMARK(BM_HullHeapApart);

}  // namespace
}  // namespace bench
}  // namespace halvorn
