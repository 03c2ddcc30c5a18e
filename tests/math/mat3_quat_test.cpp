/*
 * Checks the matrix, quaternion, basis, inertia and transform functions against values worked out
 * by hand. Most tests walk a table whose row name goes into SCOPED_TRACE, so that a failure tells
 * which case broke. Computed components are compared within a tolerance, while rules such as a
 * zero w or an untouched destination are compared exactly. The quaternion and transform tests also
 * go there and back, through a matrix or an inverse, to recover their input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "math/basis.h"
#include "math/quat.h"
#include "math/transform.h"
#include "support/rotation.h"

namespace halvorn {
namespace {

constexpr float kTol = 1e-5f;

using testing::QuatAbout;

TEST(Mat3, InverseTable) {
  struct Case {
    const char* name;
    Mat3 m;
    bool invertible;
  };
  // The tiny diagonal has determinant 1e-18, which a float can hold, so its refusal shows that
  // Inverse rejects small determinants and not just exact zero. The general matrix has determinant
  // 25.
  const Case cases[] = {
      {"zero column", Mat3(Vec3(1, 0, 0), Vec3(), Vec3(0, 0, 1)), false},
      {"repeated column", Mat3(Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(0, 0, 1)), false},
      {"tiny determinant", Mat3::Diagonal(Vec3(1e-6f, 1e-6f, 1e-6f)), false},
      {"diagonal", Mat3::Diagonal(Vec3(2, 4, 8)), true},
      {"general", Mat3(Vec3(2, 1, 0), Vec3(0, 3, 1), Vec3(1, 0, 4)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The values 5, 6 and 7 mark the destination, so any write by a refused inversion shows up in
    // the exact comparison below.
    const Mat3 before = Mat3::Diagonal(Vec3(5, 6, 7));
    Mat3 dst = before;
    EXPECT_EQ(c.m.Inverse(dst), c.invertible);
    if (!c.invertible) {
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst.At(r, k), before.At(r, k));
      }
      continue;
    }
    // The inverse is tested by its defining property, so no inverse has to be written out in the
    // table.
    const Mat3 product = c.m * dst;
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(product.At(r, k), r == k ? 1.0f : 0.0f, kTol);
      EXPECT_EQ(dst.col[r].w, 0.0f);
    }
  }
}

TEST(Quat, SetFromMat3Table) {
  struct Case {
    const char* name;
    Mat3 m;
    Quat expected;
  };
  // Matrices are given by columns, each the image of one axis. Both half turns have trace -1 and
  // so w = 0, which means the vector part cannot be found by dividing by w. For the quarter turn
  // the trace is 1, so 4w² = 2 and w = sqrt(0.5).
  const Case cases[] = {
      {"identity", Mat3::Identity(), Quat(0, 0, 0, 1)},
      {"180 about y", Mat3(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)), Quat(0, 1, 0, 0)},
      {"180 about x", Mat3(Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, -1)), Quat(1, 0, 0, 0)},
      {"90 about z", Mat3(Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1)),
       Quat(0, 0, std::sqrt(0.5f), std::sqrt(0.5f))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quat q;
    q.SetFromMat3(c.m);
    EXPECT_NEAR(q.x, c.expected.x, kTol);
    EXPECT_NEAR(q.y, c.expected.y, kTol);
    EXPECT_NEAR(q.z, c.expected.z, kTol);
    EXPECT_NEAR(q.w, c.expected.w, kTol);
    // q and -q describe the same rotation; the conversion settles on the one whose w is not
    // negative.
    EXPECT_GE(q.w, 0.0f);
  }
}

TEST(Quat, RoundTripThroughMatrixKeepsRotation) {
  // The turn of 3 rad lies close to a half turn, where w is small and the conversion is most
  // delicate.
  const Quat inputs[] = {QuatAbout(Vec3(1, 2, 3), 0.7f), QuatAbout(Vec3(0, 1, 0), 3.0f),
                         QuatAbout(Vec3(-1, 0, 1), 2.5f), QuatAbout(Vec3(0, 0, 1), -1.2f)};
  for (const Quat& in : inputs) {
    Mat3 m;
    m.SetFromQuat(in);
    Quat out;
    out.SetFromMat3(m);
    EXPECT_GE(out.w, 0.0f);
    // SetFromMat3 returns the form with w >= 0, so an input with negative w comes back with all
    // four components negated.
    const float sign = in.w < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(out.x, sign * in.x, kTol);
    EXPECT_NEAR(out.y, sign * in.y, kTol);
    EXPECT_NEAR(out.z, sign * in.z, kTol);
    EXPECT_NEAR(out.w, sign * in.w, kTol);
  }
}

TEST(Quat, RateIsHalfOmegaTimesQ) {
  // About z at 2 rad/s from the identity: dq/dt = (0, 0, 1, 0).
  const Quat r = Rate(Quat(), Vec3(0, 0, 2));
  EXPECT_FLOAT_EQ(r.z, 1.0f);
  EXPECT_FLOAT_EQ(r.x, 0.0f);
  EXPECT_FLOAT_EQ(r.w, 0.0f);
}

TEST(Basis, BasisFromNormalTable) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vec3 n;
    Vec3 t1;
    Vec3 t2;
  };
  // The rows fix which tangents are chosen, not just that they are perpendicular. In each row t2
  // is the cross product of n and t1: for up, (0, 1, 0) x (h, 0, h) = (h, 0, -h).
  const Case cases[] = {
      {"up", Vec3(0, 1, 0), Vec3(h, 0, h), Vec3(h, 0, -h)},
      {"x", Vec3(1, 0, 0), Vec3(0, h, h), Vec3(0, -h, h)},
      {"z", Vec3(0, 0, 1), Vec3(h, h, 0), Vec3(-h, h, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 t1, t2;
    BasisFromNormal(c.n, t1, t2);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t1[i], c.t1[i], kTol);
      EXPECT_NEAR(t2[i], c.t2[i], kTol);
    }
    EXPECT_EQ(t1.w, 0.0f);
    EXPECT_EQ(t2.w, 0.0f);
  }
  // Any unit normal gets an orthonormal basis.
  Vec3 n(0.3f, -0.5f, 0.8f);
  // The raw vector has length sqrt(0.98), about 0.99, so it must be normalised to count as a unit
  // normal.
  n.Normalize();
  Vec3 t1, t2;
  BasisFromNormal(n, t1, t2);
  EXPECT_NEAR(Dot(n, t1), 0.0f, kTol);
  EXPECT_NEAR(Dot(n, t2), 0.0f, kTol);
  EXPECT_NEAR(Dot(t1, t2), 0.0f, kTol);
  EXPECT_NEAR(Length(t1), 1.0f, kTol);
  EXPECT_NEAR(Length(t2), 1.0f, kTol);
}

TEST(Basis, BoxInertiaUsesTheLongestEdge) {
  struct Case {
    Vec3 size;
    float mass;
    float moment;
  };
  // Each expected moment is 2/3 of the mass times the longest edge squared, the same on all three
  // axes: 2/3 * 0.1 * 1.2² = 0.096, and 2/3 * 2 * 3² = 12.
  const Case cases[] = {
      {Vec3(1.2f, 0.5f, 0.5f), 0.1f, 0.096f},
      {Vec3(1, 1, 1), 1.0f, 2.0f / 3.0f},
      {Vec3(0.5f, 3.0f, 1.0f), 2.0f, 12.0f},
  };
  for (const Case& c : cases) {
    const Vec3 a = BoxInertiaTensor(c.size, c.mass);
    const Vec3 b = BoxInertiaTensor(c.size.x, c.size.y, c.size.z, c.mass);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i], c.moment, 1e-5f);
      // Exact equality, because the two overloads must agree to the last bit.
      EXPECT_EQ(a[i], b[i]);
    }
    EXPECT_EQ(a.w, 0.0f);
  }
}

TEST(Transform, ProductAndInverse) {
  Mat3 rz;
  rz.SetFromQuat(QuatAbout(Vec3(0, 0, 1), 1.5707964f));
  const Transform parent(rz, Vec3(1, 2, 3, 1));
  const Transform child(Mat3::Identity(), Vec3(1, 0, 0, 1));
  // The parent's quarter turn about z takes the child's offset (1, 0, 0) to (0, 1, 0), and adding
  // (1, 2, 3) gives (1, 3, 3).
  const Transform world = parent * child;
  EXPECT_NEAR(world.pos.x, 1.0f, kTol);
  EXPECT_NEAR(world.pos.y, 3.0f, kTol);
  EXPECT_NEAR(world.pos.z, 3.0f, kTol);
  // Undoing the parent must give the child back: offset (1, 0, 0) and no rotation.
  const Transform back = Inverse(parent) * world;
  EXPECT_NEAR(back.pos.x, 1.0f, kTol);
  EXPECT_NEAR(back.pos.y, 0.0f, kTol);
  EXPECT_NEAR(back.rot.At(0, 0), 1.0f, kTol);
}

TEST(Transform, IsFiniteChecksEveryColumnAndThePosition) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* name;
    int column;  // 0..2 a rotation column, 3 the position, -1 nothing spoiled
    float value;
    bool finite;
  };
  const Case cases[] = {
      {"identity", -1, 0.0f, true},           {"NaN in column 0", 0, nan, false},
      {"inf in column 1", 1, inf, false},     {"-inf in column 2", 2, -inf, false},
      {"NaN in the position", 3, nan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transform for each row keeps one row's NaN out of the next; the identity row also
    // shows that the default transform is finite.
    Transform t;
    if (c.column >= 0 && c.column < 3) t.rot.col[c.column].y = c.value;
    if (c.column == 3) t.pos.z = c.value;
    EXPECT_EQ(IsFinite(t), c.finite);
  }
  Transform homogeneous;
  homogeneous.pos.w = nan;
  EXPECT_TRUE(IsFinite(homogeneous)) << "w slots carry nothing";
}

}  // namespace
}  // namespace halvorn
