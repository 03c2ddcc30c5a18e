/*
 * Spot checks of three rules: very short vectors count as zero, a singular matrix leaves its
 * destination alone, and box inertia follows the longest edge.
 */
#include <gtest/gtest.h>

#include "math/basis.h"
#include "math/quat.h"
#include "math/transform.h"

namespace halvorn {
namespace {

TEST(Vec3, ShortVectorsCountAsZeroLength) {
  Vec3 tiny(0.0005f, 0.0f, 0.0f);
  EXPECT_EQ(Length(tiny), 0.0f);
  tiny.Normalize();
  EXPECT_EQ(tiny.x, 0.0f);
  Vec3 small(0.01f, 0.0f, 0.0f);
  small.Normalize();
  EXPECT_FLOAT_EQ(small.x, 1.0f);
}

TEST(Mat3, InverseOfSingularMatrixLeavesDestination) {
  const Mat3 singular(Vec3(1, 0, 0), Vec3(), Vec3(0, 0, 1));
  Mat3 dst = Mat3::Diagonal(Vec3(2, 3, 4));
  EXPECT_FALSE(singular.Inverse(dst));
  // The middle diagonal entry still holds the 3 it was built with.
  EXPECT_EQ(dst.At(1, 1), 3.0f);
}

TEST(Basis, InertiaOfChainBox) {
  const Vec3 inertia = BoxInertiaTensor(Vec3(1.2f, 0.5f, 0.5f), 0.1f);
  // 2/3 * 0.1 * 1.2² = 0.096.
  EXPECT_NEAR(inertia.x, 0.096f, 1e-6f);
  EXPECT_EQ(inertia.w, 0.0f);
}

}  // namespace
}  // namespace halvorn
