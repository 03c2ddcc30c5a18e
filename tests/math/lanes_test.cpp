/*
 * Runs the same random inputs through the plain Vec3 and Mat3 operations and through their Lanes
 * and MatLanes counterparts, and demands identical bits. The plain result stands on the expected
 * side; Load carries the inputs into lanes, and ToVec3 or ToMat3 carries the result back for
 * comparison. A second test checks what happens to w when lanes are stored over an existing vector
 * or turned into a new one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "math/lanes.h"

namespace halvorn {
namespace {

// Bit patterns, so that the comparison also tells -0 from +0.
uint32_t Bits(float f) {
  // Copying the bytes is the defined way to read a float's representation; a pointer cast would
  // break the aliasing rules.
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

void ExpectSameVec(const Vec3& expected, const Vec3& actual, const char* what) {
  // The loop runs to 4, so w is compared along with x, y and z.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Bits(expected[i]), Bits(actual[i])) << what << " component " << i;
  }
}

void ExpectSameMat(const Mat3& expected, const Mat3& actual, const char* what) {
  for (int c = 0; c < 3; ++c) ExpectSameVec(expected.col[c], actual.col[c], what);
}

// Components over many magnitudes and both signs, with exact zeros mixed in.
float Component(std::mt19937& rng) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::uniform_int_distribution<int> zero(0, 9);
  const int z = zero(rng);
  if (z == 0) return 0.0f;
  if (z == 1) return -0.0f;
  // Scaling by 2^-20 to 2^20 gives magnitudes up to about a million, so sums often mix very
  // unequal terms and rounding matters.
  return std::ldexp(mantissa(rng), exponent(rng));
}

Vec3 RandomVec(std::mt19937& rng, float w) {
  // Drawn in separate statements because C++ leaves the evaluation order of function arguments
  // open.
  const float x = Component(rng);
  const float y = Component(rng);
  const float z = Component(rng);
  return Vec3(x, y, z, w);
}

Mat3 RandomMat(std::mt19937& rng) {
  return Mat3(RandomVec(rng, 0.0f), RandomVec(rng, 0.0f), RandomVec(rng, 0.0f));
}

// The solver's results must not depend on whether a product ran in lanes or component by
// component: every lane operation rounds exactly like its scalar counterpart.
TEST(Lanes, MatchScalarOperationsBitForBit) {
  std::mt19937 rng(20261222u);
  for (int trial = 0; trial < 2000; ++trial) {
    const Vec3 a = RandomVec(rng, 1.0f);
    const Vec3 b = RandomVec(rng, 0.0f);
    const Mat3 m = RandomMat(rng);
    const Mat3 n = RandomMat(rng);
    const float s = Component(rng);
    ExpectSameVec(Cross(a, b), ToVec3(Cross(Load(a), Load(b))), "cross");
    EXPECT_EQ(Bits(Dot(a, b)), Bits(Dot(Load(a), Load(b))));
    // The product and the sum each round once here; a fused multiply-add on one side only could
    // differ in the last bit.
    ExpectSameVec(a + b * s, ToVec3(Load(a) + Load(b) * Splat(s)), "scaled sum");
    ExpectSameVec(m * a, ToVec3(Mul(m, Load(a))), "matrix times vector");
    ExpectSameVec(
        Vec3(std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(a.w)),
        [&] {
          // Read lane by lane, because ToVec3 returns w as 0 and would lose the 1 expected there.
          const Lanes magnitude = Abs(Load(a));
          return Vec3(magnitude[0], magnitude[1], magnitude[2], magnitude[3]);
        }(),
        "magnitude");
    // On a tie std::min returns its first argument, so for +0 and -0 the lane version must also
    // pick the operand from a.
    ExpectSameVec(
        Vec3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)),
        [&] {
          const Lanes smaller = Min(Load(a), Load(b));
          return Vec3(smaller[0], smaller[1], smaller[2], smaller[3]);
        }(),
        "smaller");
    ExpectSameMat(m * n, ToMat3(Mul(Load(m), Load(n))), "matrix product");
    // Passing the columns of m as rows builds its transpose.
    const MatLanes transposed = FromRows(Load(m.col[0]), Load(m.col[1]), Load(m.col[2]));
    ExpectSameMat(m * n * Transpose(m), ToMat3(Mul(Mul(Load(m), Load(n)), transposed)),
                  "matrix turned into another frame");
    // Both destinations start as n, so when m has no inverse the last comparison still shows
    // whether the two versions left the same contents.
    Mat3 inverse = n;
    MatLanes inverseLanes = Load(n);
    const bool invertible = m.Inverse(inverse);
    EXPECT_EQ(invertible, Inverse(Load(m), inverseLanes));
    ExpectSameMat(inverse, ToMat3(inverseLanes), "inverse");
  }
}

TEST(Lanes, StoresKeepOrClearW) {
  struct Case {
    const char* name;
    float w;
  };
  const Case cases[] = {{"position", 1.0f}, {"direction", 0.0f}, {"odd w", -3.5f}};
  for (const Case& c : cases) {
    Vec3 target(1.0f, 2.0f, 3.0f, c.w);
    Vec3 compound = target;
    compound += Vec3(0.5f, -0.25f, 4.0f);
    // The sum is (1.5, 1.75, 7), and w has to match what += left in the copy, whichever w the case
    // began with.
    StoreXyz(target, Load(target) + Load(Vec3(0.5f, -0.25f, 4.0f)));
    ExpectSameVec(compound, target, c.name);
    EXPECT_EQ(Bits(0.0f), Bits(ToVec3(Load(Vec3(1.0f, 2.0f, 3.0f, c.w))).w)) << c.name;
  }
}

}  // namespace
}  // namespace halvorn
