#pragma once

#include "math/vec3.h"

namespace halvorn {

struct Quat;

// Three columns; column i is the image of the i-th coordinate axis. The w slot of each
// column is 0 in every matrix the engine hands out.
struct Mat3 {
  Vec3 col[3];

  Mat3() = default;
  Mat3(const Vec3& c0, const Vec3& c1, const Vec3& c2) : col{c0, c1, c2} {}

  static Mat3 Identity() {
    return Mat3(Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f));
  }
  static Mat3 Zero() { return Mat3(Vec3(), Vec3(), Vec3()); }
  static Mat3 Diagonal(const Vec3& d) {
    return Mat3(Vec3(d.x, 0.0f, 0.0f), Vec3(0.0f, d.y, 0.0f), Vec3(0.0f, 0.0f, d.z));
  }

  Vec3& operator[](int i) { return col[i]; }
  const Vec3& operator[](int i) const { return col[i]; }

  // Element in row r and column c.
  float At(int r, int c) const { return col[c][r]; }

  // Writes the inverse into dst and returns true, or leaves dst untouched and returns
  // false when |det| is below kSingularDeterminant.
  bool Inverse(Mat3& dst) const;

  // Rotation matrix of a unit quaternion.
  void SetFromQuat(const Quat& q);
};

static_assert(sizeof(Mat3) == 48, "Mat3 is three Vec3 columns");
static_assert(offsetof(Mat3, col) == 0, "Mat3 starts with its first column");

// M·v = c0·v.x + c1·v.y + c2·v.z
inline Vec3 operator*(const Mat3& m, const Vec3& v) {
  return m.col[0] * v.x + m.col[1] * v.y + m.col[2] * v.z;
}

// Mᵀ·v = (c0·v, c1·v, c2·v)
inline Vec3 TransposeMul(const Mat3& m, const Vec3& v) {
  return Vec3(Dot(m.col[0], v), Dot(m.col[1], v), Dot(m.col[2], v));
}

inline Mat3 operator*(const Mat3& a, const Mat3& b) {
  return Mat3(a * b.col[0], a * b.col[1], a * b.col[2]);
}

inline Mat3 Transpose(const Mat3& m) {
  return Mat3(Vec3(m.col[0].x, m.col[1].x, m.col[2].x), Vec3(m.col[0].y, m.col[1].y, m.col[2].y),
              Vec3(m.col[0].z, m.col[1].z, m.col[2].z));
}

inline bool Mat3::Inverse(Mat3& dst) const {
  const Vec3 r0 = Cross(col[1], col[2]);
  const Vec3 r1 = Cross(col[2], col[0]);
  const Vec3 r2 = Cross(col[0], col[1]);
  const float det = Dot(col[2], r2);
  if (std::fabs(det) < kSingularDeterminant) return false;
  const float inv = 1.0f / det;
  // The cross products are the rows of the inverse; store them transposed as columns.
  dst = Transpose(Mat3(r0 * inv, r1 * inv, r2 * inv));
  return true;
}

}  // namespace halvorn
