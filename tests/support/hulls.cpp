/*
 * Generates point sets and turns them into hull blocks shared by a whole test binary. The first
 * call of Get creates a simulator, which builds the blocks; Shape then wraps a block in a
 * primitive. The blocks go back to the same simulator before it is destroyed.
 */
#include "support/hulls.h"

#include <cmath>
#include <random>

namespace halvorn {
namespace testing {

std::vector<Vec3> IcosahedronPoints(float circumradius) {
  const float phi = 0.5f * (1.0f + std::sqrt(5.0f));
  // A corner such as (0, 1, phi) has length sqrt(1 + phi * phi), so k brings it to the
  // circumradius.
  const float k = circumradius / std::sqrt(1.0f + phi * phi);
  std::vector<Vec3> p;
  for (float a : {1.0f, -1.0f}) {
    for (float b : {1.0f, -1.0f}) {
      p.push_back(Vec3(0.0f, a * k, b * phi * k));
      p.push_back(Vec3(a * k, b * phi * k, 0.0f));
      p.push_back(Vec3(a * phi * k, 0.0f, b * k));
    }
  }
  return p;
}

std::vector<Vec3> BoxPoints(const Vec3& h) {
  std::vector<Vec3> p;
  for (int i = 0; i < 8; ++i) {
    p.push_back(Vec3((i & 4) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 1) ? h.z : -h.z));
  }
  return p;
}

namespace {

HullData* Build(Simulator* sim, const std::vector<Vec3>& points) {
  return sim->BuildHull(points.data(), static_cast<int32_t>(points.size()));
}

}  // namespace

HullLibrary::HullLibrary() {
  sim = Simulator::Create(SimulatorSizeInfo(), nullptr, nullptr);
  cube = Build(sim, BoxPoints(Vec3(0.5f, 0.5f, 0.5f)));
  slab = Build(sim, BoxPoints(Vec3(1.0f, 0.25f, 0.75f)));
  icosahedron = Build(sim, IcosahedronPoints(0.6f));
  // The fixed seed repeats the same points on every run; normalising three Gaussian values gives
  // directions without a preferred axis.
  std::mt19937 rng(80);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<Vec3> sphere;
  for (int i = 0; i < 80; ++i) {
    sphere.push_back(Normalized(Vec3(gauss(rng), gauss(rng), gauss(rng))) * 0.5f);
  }
  ball = Build(sim, sphere);
  // Each coordinate sums to 0.75 - 3 * 0.25 = 0, which puts the centroid at the origin.
  tetrahedron = Build(sim, {Vec3(-0.25f, -0.25f, -0.25f), Vec3(0.75f, -0.25f, -0.25f),
                            Vec3(-0.25f, 0.75f, -0.25f), Vec3(-0.25f, -0.25f, 0.75f)});
}

HullLibrary::~HullLibrary() {
  for (HullData* h : {cube, slab, icosahedron, ball, tetrahedron}) sim->DestroyHull(h);
  Simulator::Destroy(sim);
}

const HullLibrary& HullLibrary::Get() {
  static HullLibrary library;
  return library;
}

TConvex HullLibrary::Shape(const HullData* hull) {
  TConvex t;
  t.MakeHull(hull, hull->byteSize);
  return t;
}

}  // namespace testing
}  // namespace halvorn
