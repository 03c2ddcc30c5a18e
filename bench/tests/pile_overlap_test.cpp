// Cubes raining onto a pile land on edges and corners at up to 11 m/s. Measured from the poses
// alone after every step, no two of them may ever lie deeper inside each other than a sound
// engine lets them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_scenes.h"
#include "penetration.h"

namespace halvorn {
namespace bench {
namespace {

// Two unit cubes whose centres lie further apart than this cannot overlap: sqrt(3).
constexpr double kCubeReach = 1.7321;

// The deepest overlap of two cubes at the scene's current poses: cubes sorted along x, each
// measured against those within reach.
double DeepestCubeOverlap(const BuiltScene& scene) {
  std::vector<WorldShape> cubes;
  for (const SceneBody& b : scene.bodies) {
    if (b.rigid) AppendWorldShapes(b.body, cubes);
  }
  std::sort(cubes.begin(), cubes.end(),
            [](const WorldShape& p, const WorldShape& q) { return p.centre[0] < q.centre[0]; });
  double deepest = 0.0;
  for (size_t i = 0; i < cubes.size(); ++i) {
    for (size_t j = i + 1; j < cubes.size(); ++j) {
      if (cubes[j].centre[0] - cubes[i].centre[0] > kCubeReach) break;
      const double dy = cubes[j].centre[1] - cubes[i].centre[1];
      const double dz = cubes[j].centre[2] - cubes[i].centre[2];
      if (std::fabs(dy) > kCubeReach || std::fabs(dz) > kCubeReach) continue;
      deepest = std::max(deepest, PenetrationDepth(cubes[i], cubes[j], deepest));
    }
  }
  return deepest;
}

TEST(PileOverlap, NoTwoCubesOfPile2000EverLieDeeperThan5cm) {
  BuiltScene scene;
  ASSERT_TRUE(BuildScene("pile2000", nullptr, scene));
  double deepest = 0.0;
  int deepestStep = -1;
  for (int step = 0; step < 1000; ++step) {
    scene.simulator->Simulate(0.02f, 1, nullptr);
    const double depth = DeepestCubeOverlap(scene);
    if (depth > deepest) {
      deepest = depth;
      deepestStep = step;
    }
  }
  EXPECT_LE(deepest, 0.05) << "at step " << deepestStep;
}

}  // namespace
}  // namespace bench
}  // namespace halvorn
