#pragma once

#include <gtest/gtest.h>

#include <random>

#include "collision/collision_result.h"
#include "collision/geometry.h"
#include "math/transform.h"

namespace halvorn {
namespace testing {

// Primitives by their half sizes (the shape setters take full lengths).
TConvex BoxShape(float hx, float hy, float hz);
TConvex SphereShape(float radius);
TConvex CapsuleShape(float radius, float halfHeight);

// A pose: rotation by `angle` radians about `axis` (normalised here), then `position`.
Transform Pose(const Vec3& position, const Vec3& axis = Vec3(0.0f, 1.0f, 0.0f), float angle = 0.0f);
// A capsule pose whose axis (local y) points along `direction`.
Transform AxisPose(const Vec3& position, const Vec3& direction);

// A uniformly random orientation at a position drawn from the cube |x_i| <= extent.
Transform RandomPose(std::mt19937& rng, float extent);
// A primitive of the given type with random sizes in [0.2, 1.2].
TConvex RandomShape(std::mt19937& rng, GeometryType type);

// Every reported field is finite, the normal has unit length, the depth is not below
// `lowestDepth` (0, or -kContactMargin for a test that reports speculative contacts) and
// pointB = pointA + depth * normal, all within `tolerance`.
::testing::AssertionResult HoldsContactConvention(const CollisionResult& r, float tolerance,
                                                  float lowestDepth = 0.0f);

// Component-wise closeness of two vectors (x, y, z).
::testing::AssertionResult Near(const Vec3& actual, const Vec3& expected, float tolerance);

// A worked example of a pair test: inputs and the expected answer.
using PairTestFunction = void (*)(CollisionResult&, const TConvex&, const Transform&,
                                  const TConvex&, const Transform&);
struct PairCase {
  const char* name;
  PairTestFunction test;
  TConvex a;
  Transform ta;
  TConvex b;
  Transform tb;
  bool valid;
  Vec3 normal;
  float depth;
  Vec3 pointA;
  Vec3 pointB;
};

// Runs the case on a record whose `valid` holds neither 0 nor 1 and checks the answer: its
// `valid`, and for a contact the normal, depth and both points within `tolerance`, and the
// contact convention (a depth down to -kContactMargin allowed: the expected depth is checked
// on its own).
void ExpectPairCase(const PairCase& c, float tolerance);

// Pushing A along the case's answer by its depth separates the pair: the test run again on
// the pushed pose finds no contact, or one no deeper than `tolerance`.
::testing::AssertionResult PushSeparates(const PairCase& c, float tolerance);

}  // namespace testing
}  // namespace halvorn
