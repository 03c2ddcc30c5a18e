/*
 * Checks the length, normalisation, product and finiteness functions of Vec3, above all their
 * treatment of w. The inputs carry conspicuous w values, so a function that reads, copies or
 * rescales w by mistake gives a visibly different result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/vec3.h"

namespace halvorn {
namespace {

TEST(Vec3, LengthAndNormalizeHonourTheZeroGuard) {
  struct Case {
    const char* name;
    Vec3 v;
    float length;
    Vec3 normalized;
  };
  // In the last row the three components combine to a length of about 0.00087, still under 0.001,
  // so the guard acts on the whole length.
  const Case cases[] = {
      {"shorter than 0.001 is zero", Vec3(0.0005f, 0.0f, 0.0f), 0.0f, Vec3()},
      {"just above the guard", Vec3(0.01f, 0.0f, 0.0f), 0.01f, Vec3(1.0f, 0.0f, 0.0f)},
      {"zero", Vec3(), 0.0f, Vec3()},
      {"3-4-0", Vec3(3.0f, 4.0f, 0.0f), 5.0f, Vec3(0.6f, 0.8f, 0.0f)},
      {"negative", Vec3(0.0f, -2.0f, 0.0f), 2.0f, Vec3(0.0f, -1.0f, 0.0f)},
      {"all below guard together", Vec3(0.0005f, 0.0005f, 0.0005f), 0.0f, Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(Length(c.v), c.length);
    Vec3 n = c.v;
    // Were w divided by the length as well, the 3-4-0 row would turn this 7 into 1.4.
    n.w = 7.0f;
    n.Normalize();
    EXPECT_FLOAT_EQ(n.x, c.normalized.x);
    EXPECT_FLOAT_EQ(n.y, c.normalized.y);
    EXPECT_FLOAT_EQ(n.z, c.normalized.z);
    EXPECT_EQ(n.w, 7.0f) << "Normalize leaves w as it was";
  }
}

TEST(Vec3, CrossWritesZeroW) {
  const Vec3 a(1.0f, 0.0f, 0.0f, 5.0f);
  const Vec3 b(0.0f, 1.0f, 0.0f, 9.0f);
  const Vec3 c = Cross(a, b);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, 0.0f);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(c.w, 0.0f);
  // 4 + 10 + 18 = 32; counting w would add 10000.
  EXPECT_EQ(Dot(Vec3(1, 2, 3, 100), Vec3(4, 5, 6, 100)), 32.0f) << "w takes no part in Dot";
}

TEST(Vec3, IsFiniteRejectsInfinityAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(IsFinite(Vec3(1, 2, 3)));
  // The three rejections each spoil a different component, so a check that skipped one of them
  // would fail here.
  EXPECT_FALSE(IsFinite(Vec3(inf, 0, 0)));
  EXPECT_FALSE(IsFinite(Vec3(0, nan, 0)));
  EXPECT_FALSE(IsFinite(Vec3(0, 0, -inf)));
  EXPECT_TRUE(IsFinite(Vec3(0, 0, 0, nan))) << "w carries nothing";
}

}  // namespace
}  // namespace halvorn
