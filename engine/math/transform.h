#pragma once

#include "math/mat3.h"

namespace halvorn {

// Rotation then position: sixteen floats. Handed to the application with the column w
// slots 0 and pos.w 1, it is a column-major 4x4 matrix.
struct Transform {
  Mat3 rot;
  Vec3 pos;

  Transform() : rot(Mat3::Identity()), pos(0.0f, 0.0f, 0.0f, 1.0f) {}
  Transform(const Mat3& r, const Vec3& p) : rot(r), pos(p) {}

  static Transform Identity() { return Transform(); }

  Vec3 Apply(const Vec3& p) const { return rot * p + pos; }

  // Column w slots 0 and pos.w 1: the form the application receives.
  void SetHomogeneous() {
    rot.col[0].w = rot.col[1].w = rot.col[2].w = 0.0f;
    pos.w = 1.0f;
  }
};

static_assert(sizeof(Transform) == 64, "Transform is sixteen floats");
static_assert(offsetof(Transform, rot) == 0, "Transform starts with its rotation columns");
static_assert(offsetof(Transform, pos) == 48, "Transform keeps its position last");

// child given in parent's frame -> world: (P.rot·C.rot, P.rot·C.pos + P.pos)
inline Transform operator*(const Transform& parent, const Transform& child) {
  Transform t(parent.rot * child.rot, parent.rot * child.pos + parent.pos);
  t.pos.w = 1.0f;
  return t;
}

// The rotation is the identity and the position the origin (w slots aside).
inline bool IsIdentity(const Transform& t) {
  const Mat3& r = t.rot;
  return r.col[0].x == 1.0f && r.col[1].y == 1.0f && r.col[2].z == 1.0f && r.col[0].y == 0.0f &&
         r.col[0].z == 0.0f && r.col[1].x == 0.0f && r.col[1].z == 0.0f && r.col[2].x == 0.0f &&
         r.col[2].y == 0.0f && t.pos.x == 0.0f && t.pos.y == 0.0f && t.pos.z == 0.0f;
}

inline bool IsFinite(const Transform& t) {
  return IsFinite(t.rot.col[0]) && IsFinite(t.rot.col[1]) && IsFinite(t.rot.col[2]) &&
         IsFinite(t.pos);
}

inline Transform Inverse(const Transform& t) {
  const Mat3 rt = Transpose(t.rot);
  Transform inv(rt, -(rt * t.pos));
  inv.pos.w = 1.0f;
  return inv;
}

}  // namespace halvorn
