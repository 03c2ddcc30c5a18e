#pragma once

#include <cmath>
#include <cstddef>

namespace halvorn {

// A squared length below this counts as zero: such a vector has length 0 and
// normalises to the zero vector. Vectors shorter than 0.001 are therefore "no direction".
constexpr float kZeroLengthSquared = 1e-6f;

// A 3x3 determinant smaller than this in magnitude is treated as singular.
constexpr float kSingularDeterminant = 1e-17f;

// Four floats; w carries nothing in directions, velocities, forces and extents.
// Positions handed to the application keep w = 1.
struct Vec3 {
  float x, y, z, w;

  Vec3() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  Vec3(float x_, float y_, float z_, float w_ = 0.0f) : x(x_), y(y_), z(z_), w(w_) {}

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  Vec3& operator+=(const Vec3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Vec3& operator-=(const Vec3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Vec3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }

  // In place, with the zero-length guard; w is left as it was.
  void Normalize();
};

static_assert(sizeof(Vec3) == 16, "Vec3 is four floats");
static_assert(offsetof(Vec3, y) == 4 && offsetof(Vec3, z) == 8, "Vec3 keeps x, y, z in order");
static_assert(offsetof(Vec3, w) == 12, "Vec3 w is the fourth float");

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
  return Vec3(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
  return Vec3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline Vec3 operator-(const Vec3& a) { return Vec3(-a.x, -a.y, -a.z); }
inline Vec3 operator*(const Vec3& a, float s) { return Vec3(a.x * s, a.y * s, a.z * s); }
inline Vec3 operator*(float s, const Vec3& a) { return Vec3(a.x * s, a.y * s, a.z * s); }

inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float LengthSquared(const Vec3& v) { return Dot(v, v); }

inline float Length(const Vec3& v) {
  const float s = LengthSquared(v);
  return std::fabs(s) < kZeroLengthSquared ? 0.0f : std::sqrt(s);
}

inline void Vec3::Normalize() {
  const float s = x * x + y * y + z * z;
  const float len = std::sqrt(s);
  if (std::fabs(s) < kZeroLengthSquared || len == 0.0f) {
    x = y = z = 0.0f;
    return;
  }
  const float inv = 1.0f / len;
  x *= inv;
  y *= inv;
  z *= inv;
}

// Normalised copy, with the same guard as Vec3::Normalize.
inline Vec3 Normalized(Vec3 v) {
  v.Normalize();
  return v;
}

// Component-wise product (scaling a vector by per-axis factors).
inline Vec3 Scale(const Vec3& a, const Vec3& b) { return Vec3(a.x * b.x, a.y * b.y, a.z * b.z); }

inline Vec3 Abs(const Vec3& a) { return Vec3(std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)); }

// Every component is smaller than `limit` in magnitude: a per-axis test, unlike the
// squared-length guard.
inline bool AllComponentsBelow(const Vec3& v, float limit) {
  return std::fabs(v.x) < limit && std::fabs(v.y) < limit && std::fabs(v.z) < limit;
}

inline bool IsFinite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace halvorn
