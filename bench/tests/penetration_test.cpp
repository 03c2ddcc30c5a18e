#include "penetration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvorn {
namespace bench {
namespace {

constexpr double kDepthTolerance = 1e-9;
// The capsule-box depth comes from a golden-section search along the segment.
constexpr double kSearchTolerance = 1e-6;

WorldShape Box(double x, double y, double z) {
  WorldShape s;
  s.kind = WorldShape::kBox;
  s.centre[0] = x;
  s.centre[1] = y;
  s.centre[2] = z;
  s.half[0] = s.half[1] = s.half[2] = 0.5;
  return s;
}

// The ground slab of the scenes: 100 x 0.5 x 100, top face at y = 0.25.
WorldShape Slab() {
  WorldShape s = Box(0, 0, 0);
  s.half[0] = s.half[2] = 50.0;
  s.half[1] = 0.25;
  return s;
}

// A unit box turned by `angle` about z.
WorldShape TurnedBox(double x, double y, double angle) {
  WorldShape s = Box(x, y, 0.0);
  const double c = std::cos(angle), sn = std::sin(angle);
  s.axes[0][0] = c;
  s.axes[0][1] = sn;
  s.axes[1][0] = -sn;
  s.axes[1][1] = c;
  return s;
}

// A unit box at the origin turned by `angle` about x.
WorldShape TurnedAboutX(double angle) {
  WorldShape s = Box(0.0, 0.0, 0.0);
  const double c = std::cos(angle), sn = std::sin(angle);
  s.axes[1][1] = c;
  s.axes[1][2] = sn;
  s.axes[2][1] = -sn;
  s.axes[2][2] = c;
  return s;
}

WorldShape Sphere(double x, double y, double z, double radius) {
  WorldShape s;
  s.kind = WorldShape::kSphere;
  s.centre[0] = x;
  s.centre[1] = y;
  s.centre[2] = z;
  s.radius = radius;
  return s;
}

// Upright capsule of radius 1 whose segment runs from y = -2 to y = 2.
WorldShape Capsule() {
  WorldShape s;
  s.kind = WorldShape::kCapsule;
  s.radius = 1.0;
  s.halfHeight = 2.0;
  return s;
}

// A unit cube hull, built once by a simulator of its own.
const HullData* CubeHull() {
  struct Holder {
    Holder() : sim(Simulator::Create(SimulatorSizeInfo(), nullptr, nullptr)) {
      Vec3 corners[8];
      for (int i = 0; i < 8; ++i) {
        corners[i] = Vec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
      }
      hull = sim->BuildHull(corners, 8);
    }
    ~Holder() {
      sim->DestroyHull(hull);
      Simulator::Destroy(sim);
    }
    Simulator* sim;
    HullData* hull = nullptr;
  };
  static const Holder holder;
  return holder.hull;
}

// The unit box as a hull at the box's pose.
WorldShape AsHull(const WorldShape& box) {
  WorldShape s = box;
  s.kind = WorldShape::kHull;
  s.hull = CubeHull();
  return s;
}

TEST(Penetration, DepthOfEachPairKind) {
  const double corner = std::sqrt(0.5);  // centre-to-corner reach of a unit box turned 45 deg
  struct Case {
    const char* name;
    WorldShape a, b;
    double depth;
    double tolerance;
  };
  const Case cases[] = {
      {"boxes overlapping face to face", Box(0, 0, 0), Box(0.9, 0, 0), 0.1, kDepthTolerance},
      {"boxes apart", Box(0, 0, 0), Box(1.1, 0, 0), -0.1, kDepthTolerance},
      {"turned box's edge into a face", Box(0, 0, 0), TurnedBox(0, 0.5 + corner - 0.05, M_PI / 4),
       0.05, kDepthTolerance},
      {"thin slab under a box", Slab(), Box(3, 0.74, 1), 0.01, kDepthTolerance},
      {"spheres", Sphere(0, 0, 0, 0.5), Sphere(0, 0.8, 0, 0.5), 0.2, kDepthTolerance},
      {"sphere above a box face", Box(0, 0, 0), Sphere(0, 0.9, 0, 0.5), 0.1, kDepthTolerance},
      {"sphere centre inside a box", Box(0, 0, 0), Sphere(0, 0.3, 0, 0.5), 0.7, kDepthTolerance},
      {"sphere off a box corner", Box(0, 0, 0), Sphere(0.8, 0.8, 0.8, 0.5),
       0.5 - std::sqrt(3 * 0.09), kDepthTolerance},
      {"sphere beside a capsule's side", Capsule(), Sphere(1.3, 1, 0, 0.5), 0.2, kDepthTolerance},
      {"sphere above a capsule's cap", Capsule(), Sphere(0, 3.2, 0, 0.5), 0.3, kDepthTolerance},
      {"box beside a capsule", Capsule(), Box(1.4, 0.7, 0), 0.1, kSearchTolerance},
      {"box against a capsule's cap", Capsule(), Box(0, 3.3, 0), 0.2, kSearchTolerance},
      {"hulls overlapping face to face", AsHull(Box(0, 0, 0)), AsHull(Box(0, 0.9, 0)), 0.1,
       kDepthTolerance},
      {"hulls apart", AsHull(Box(0, 0, 0)), AsHull(Box(0, 0, 1.1)), -0.1, kDepthTolerance},
      {"turned hull's edge into a box face", Box(0, 0, 0),
       AsHull(TurnedBox(0, 0.5 + corner - 0.05, M_PI / 4)), 0.05, kDepthTolerance},
      {"hull edges crossing", AsHull(TurnedBox(0, 2 * corner - 0.05, M_PI / 4)),
       AsHull(TurnedAboutX(M_PI / 4)), 0.05, kDepthTolerance},
      {"hull on the thin slab", Slab(), AsHull(Box(3, 0.74, 1)), 0.01, kDepthTolerance},
      {"hull and sphere, not measured", AsHull(Box(0, 0, 0)), Sphere(0, 0.9, 0, 0.5), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(PenetrationDepth(c.a, c.b), c.depth, c.tolerance);
    EXPECT_NEAR(PenetrationDepth(c.b, c.a), c.depth, c.tolerance) << "swapped";
  }
}

TEST(Penetration, BoundingRadiusEnclosesEachShape) {
  struct Case {
    const char* name;
    WorldShape shape;
    double radius;
  };
  const Case cases[] = {
      {"unit box", Box(0, 0, 0), std::sqrt(0.75)},
      {"sphere", Sphere(0, 0, 0, 0.7), 0.7},
      {"capsule", Capsule(), 3.0},
      {"hull", AsHull(Box(2, 1, 0)), std::sqrt(0.75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.shape.BoundingRadius(), c.radius, kDepthTolerance);
  }
}

// A hull reaches from its centre along an axis as far as its farthest vertex does.
TEST(Penetration, HullReachFollowsItsTurn) {
  const double down[3] = {0.0, -1.0, 0.0};
  EXPECT_NEAR(HullReach(AsHull(Box(2, 1, 0)), down), 0.5, kDepthTolerance);
  EXPECT_NEAR(HullReach(AsHull(TurnedBox(2, 1, M_PI / 4)), down), std::sqrt(0.5), 1e-6);
}

}  // namespace
}  // namespace bench
}  // namespace halvorn
