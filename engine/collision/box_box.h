#pragma once

#include <cstdint>

#include "collision/collision_result.h"
#include "collision/contact_manifold.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct ContactManifold;
struct TConvex;

// An edge axis replaces the best face axis only when shallower by more than this: between
// nearly parallel faces an edge pair may come out a hair shallower, and its single point
// lets the boxes turn about it and sink in where a face manifold would hold them.
constexpr float kEdgePreference = 0.005f;

// One box of a box test: its primitive, world transform and scaled axes A_i = h_i * x_i.
// The corners are filled only by tests that need them.
struct BoxFrame {
  const TConvex* box = nullptr;
  Transform transform;
  Vec3 scaledAxes[3];
  uint8_t cornersReady = 0;
  Vec3 corners[8];
};

// The working contact of a box test. Its points and normal follow the convention of
// CollisionResult. An edge-axis contact also keeps the two edges it came from (for box-box:
// an edge of A, and an edge of B in the triangle-edge slots).
struct TriangleContact {
  Vec3 pointA;
  Vec3 pointB;
  Vec3 normal;
  Vec3 boxEdgeStart;
  Vec3 boxEdgeEnd;
  Vec3 triangleEdgeStart;
  Vec3 triangleEdgeEnd;
  float depth = 0.0f;
  uint8_t hit = 0;
  uint8_t edgeContact = 0;
};

// Fills a box frame from a box primitive and its world transform.
void BuildBoxFrame(BoxFrame& frame, const TConvex& box, const Transform& transform);

// Separating-axis test of two boxes over their six face normals and nine edge-edge cross
// products; reports the deepest corner of one box inside the other's face, or the closest
// points of two edges when an edge axis is shallower than every face axis by more than
// kEdgePreference. Boxes within
// kContactMargin of each other touch with a depth down to -kContactMargin. With a manifold,
// a face contact also gives up to four points: the incident face clipped by the reference
// face; an edge contact gives its edge point and the clipped incident face's points within
// the manifold's margin, along the edge axis (none beyond the edge point: the manifold stays
// empty).
void BoxBoxTest(CollisionResult& result, const TConvex& boxA, const Transform& ta,
                const TConvex& boxB, const Transform& tb, ContactManifold* manifold);
inline void BoxBoxTest(CollisionResult& result, const TConvex& boxA, const Transform& ta,
                       const TConvex& boxB, const Transform& tb) {
  BoxBoxTest(result, boxA, ta, boxB, tb, nullptr);
}

// Returns false when an axis separates the boxes by `margin` or more, otherwise whether
// `contact` holds one.
bool BoxBoxSeparation(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b,
                      float margin = kContactMargin);

// Face axis k of box f against box g; returns false when it separates them. A contact taken
// here reads in the order (g, f): its normal points from f towards g.
bool BoxFaceAxis(const BoxFrame& f, TriangleContact& contact, const BoxFrame& g, int k);

// The axis x_i(a) x x_j(b); returns false when it separates the boxes. Parallel edges are
// skipped.
bool BoxEdgeAxis(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b, int i, int j);

}  // namespace halvorn
