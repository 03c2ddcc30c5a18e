#pragma once

#include <cmath>
#include <cstring>

#include "math/mat3.h"
#include "math/vec3.h"

// For the parts of the solver's innermost steps (a row visit): inlined into each caller whatever
// the compiler's size estimates say, so that no part passes its values through memory or a call.
#if defined(__GNUC__) || defined(__clang__)
#define HALVORN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define HALVORN_ALWAYS_INLINE inline
#endif

namespace halvorn {

// The four floats of a Vec3 processed side by side, for the solver's innermost loops. Every
// lane of every operation here rounds exactly as the matching scalar Vec3 operation rounds
// that component (same operations in the same order), so results do not depend on whether
// the lane form or the scalar form ran. The w lane carries no meaning.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes Load(const Vec3& v) {
  Lanes r;
  std::memcpy(&r, &v, sizeof(r));
  return r;
}

inline Lanes Splat(float s) { return Lanes{s, s, s, s}; }

// Bit masks of the x, y, z lanes and of the w lane.
typedef int LaneBits __attribute__((vector_size(16)));
constexpr LaneBits kXyzMask = {-1, -1, -1, 0};
constexpr LaneBits kWMask = {0, 0, 0, -1};
// Every bit but the sign.
constexpr LaneBits kMagnitudeMask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};

// std::min(a, b) lane by lane: b where b < a, else a.
inline Lanes Min(Lanes a, Lanes b) {
  const LaneBits takeB = b < a;
  return reinterpret_cast<Lanes>((takeB & reinterpret_cast<LaneBits>(b)) |
                                 (~takeB & reinterpret_cast<LaneBits>(a)));
}

// x, y, z of v with w = 0, as the Vec3 operators return them.
inline Lanes ClearW(Lanes v) {
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & kXyzMask);
}

inline Lanes Abs(Lanes v) {
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & kMagnitudeMask);
}

inline Vec3 ToVec3(Lanes v) {
  const Lanes r = ClearW(v);
  Vec3 out;
  std::memcpy(static_cast<void*>(&out), &r, sizeof(out));
  return out;
}

// Writes x, y, z of v and keeps dst's w, as Vec3's compound assignments do; one store of all
// four floats, so that the next load of dst can take them straight from it.
inline void StoreXyz(Vec3& dst, Lanes v) {
  const LaneBits merged =
      (reinterpret_cast<LaneBits>(v) & kXyzMask) | (reinterpret_cast<LaneBits>(Load(dst)) & kWMask);
  std::memcpy(static_cast<void*>(&dst), &merged, sizeof(merged));
}

inline Lanes Cross(Lanes a, Lanes b) {
  const Lanes aYzx = __builtin_shufflevector(a, a, 1, 2, 0, 3);
  const Lanes bZxy = __builtin_shufflevector(b, b, 2, 0, 1, 3);
  const Lanes aZxy = __builtin_shufflevector(a, a, 2, 0, 1, 3);
  const Lanes bYzx = __builtin_shufflevector(b, b, 1, 2, 0, 3);
  return aYzx * bZxy - aZxy * bYzx;
}

// x·x' + y·y' + z·z', summed in that order like Dot.
inline float Dot(Lanes a, Lanes b) {
  const Lanes terms = a * b;
  return terms[0] + terms[1] + terms[2];
}

inline float LengthSquared(Lanes v) { return Dot(v, v); }

// A Mat3 whose columns are held in lanes.
struct MatLanes {
  Lanes col[3];
};

inline MatLanes Load(const Mat3& m) {
  return MatLanes{{Load(m.col[0]), Load(m.col[1]), Load(m.col[2])}};
}

// Columns with w = 0, as the Mat3 operators return them.
inline Mat3 ToMat3(const MatLanes& m) {
  return Mat3(ToVec3(m.col[0]), ToVec3(m.col[1]), ToVec3(m.col[2]));
}

// M·v = c0·v.x + c1·v.y + c2·v.z.
inline Lanes Mul(const MatLanes& m, Lanes v) {
  return m.col[0] * Splat(v[0]) + m.col[1] * Splat(v[1]) + m.col[2] * Splat(v[2]);
}

inline MatLanes Mul(const MatLanes& a, const MatLanes& b) {
  return MatLanes{{Mul(a, b.col[0]), Mul(a, b.col[1]), Mul(a, b.col[2])}};
}

// The matrix whose columns are the x, y, z of a, b and c (its rows are a, b, c).
inline MatLanes FromRows(Lanes a, Lanes b, Lanes c) {
  const Lanes ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Lanes ab2 = __builtin_shufflevector(a, b, 2, 6, 2, 6);
  return MatLanes{{ClearW(__builtin_shufflevector(ab01, c, 0, 1, 4, 4)),
                   ClearW(__builtin_shufflevector(ab01, c, 2, 3, 5, 5)),
                   ClearW(__builtin_shufflevector(ab2, c, 0, 1, 6, 6))}};
}

// Mat3::Inverse in lanes, with the same rounding: writes the inverse into dst and returns
// true, or leaves dst untouched and returns false when |det| is below kSingularDeterminant.
inline bool Inverse(const MatLanes& m, MatLanes& dst) {
  const Lanes r0 = Cross(m.col[1], m.col[2]);
  const Lanes r1 = Cross(m.col[2], m.col[0]);
  const Lanes r2 = Cross(m.col[0], m.col[1]);
  const float det = Dot(m.col[2], r2);
  if (std::fabs(det) < kSingularDeterminant) return false;
  const Lanes inv = Splat(1.0f / det);
  dst = FromRows(r0 * inv, r1 * inv, r2 * inv);
  return true;
}

// M·v for a Mat3 in memory.
inline Lanes Mul(const Mat3& m, Lanes v) { return Mul(Load(m), v); }

}  // namespace halvorn
