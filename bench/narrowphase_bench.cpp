// Pair tests on fixed sets of poses, as a pile of unit cubes produces them: cubes resting on
// each other a little turned, cubes turned at random overlapping, and cubes whose world boxes
// overlap while the cubes themselves stay apart.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "collision/box_box.h"
#include "collision/dispatch.h"
#include "collision/geometry.h"
#include "math/quat.h"

namespace halvorn {
namespace {

constexpr int kPoses = 1024;

struct PosePair {
  Transform a;
  Transform b;
};

Transform Turned(std::mt19937& rng, float spread, const Vec3& position) {
  std::normal_distribution<float> gauss(0.0f, spread);
  Quat q(gauss(rng), gauss(rng), gauss(rng), 1.0f);
  q.Normalize();
  Transform t(RotationFromQuat(q), position);
  t.pos.w = 1.0f;
  return t;
}

// Kind 0: resting, slightly turned; 1: random turns, overlapping; 2: near misses.
std::vector<PosePair> MakePoses(int kind) {
  std::mt19937 rng(1234u + kind);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  std::vector<PosePair> poses;
  for (int n = 0; n < kPoses; ++n) {
    PosePair p;
    p.b = Turned(rng, 0.02f, Vec3(jitter(rng), 0.0f, jitter(rng)));
    if (kind == 0) {
      p.a = Turned(rng, 0.02f, Vec3(jitter(rng), 0.98f, jitter(rng)));
    } else if (kind == 1) {
      p.a = Turned(rng, 3.0f, Vec3(jitter(rng), 0.9f + jitter(rng), jitter(rng)));
    } else {
      p.a = Turned(rng, 0.6f, Vec3(0.9f + jitter(rng), 0.9f + jitter(rng), 0.9f));
    }
    poses.push_back(p);
  }
  return poses;
}

void BM_BoxBox(benchmark::State& state) {
  const std::vector<PosePair> poses = MakePoses(static_cast<int>(state.range(0)));
  TConvex cube;
  cube.MakeBox(1.0f, 1.0f, 1.0f);
  CollisionResult result;
  int n = 0;
  for (auto _ : state) {
    const PosePair& p = poses[n];
    Collide(result, cube, p.a, cube, p.b);
    benchmark::DoNotOptimize(result);
    n = (n + 1) & (kPoses - 1);
  }
}
BENCHMARK(BM_BoxBox)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind");

}  // namespace
}  // namespace halvorn
