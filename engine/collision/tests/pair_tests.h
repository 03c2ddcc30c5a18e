#pragma once

#include <cstdint>

#include "collision/collision_result.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct ContactManifold;
struct TConvex;

// Primitive pair tests for boxes, spheres and capsule-shaped cylinders, and the closest-point
// routines they share. Shapes within the contact margin (kContactMargin, or a manifold's own
// margin) touch speculatively, with a negative depth. Each test takes (result, primitive A, world
// transform of A, primitive B, world transform of B), writes `valid` and, on a contact, `pointA`,
// `pointB`, `normal` (from B towards A) and `depth`; it touches no other field.

// Two closest points nearer than this have no direction between them; a test that meets
// such a pair takes a fixed fallback normal instead of dividing by the distance.
constexpr float kCoincidentDistance = 1e-6f;

// With a manifold, contacts are reported as far apart as its margin (no points are added).
void SphereSphereTest(CollisionResult& result, const TConvex& sphereA, const Transform& ta,
                      const TConvex& sphereB, const Transform& tb, ContactManifold* manifold);
inline void SphereSphereTest(CollisionResult& result, const TConvex& sphereA, const Transform& ta,
                             const TConvex& sphereB, const Transform& tb) {
  SphereSphereTest(result, sphereA, ta, sphereB, tb, nullptr);
}
// With a manifold, contacts are reported as far apart as its margin (no points are added).
void BoxSphereTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                   const TConvex& sphere, const Transform& sphereTransform,
                   ContactManifold* manifold);
inline void BoxSphereTest(CollisionResult& result, const TConvex& box,
                          const Transform& boxTransform, const TConvex& sphere,
                          const Transform& sphereTransform) {
  BoxSphereTest(result, box, boxTransform, sphere, sphereTransform, nullptr);
}
// With a manifold, contacts are reported as far apart as its margin (no points are added).
void CylinderSphereTest(CollisionResult& result, const TConvex& cylinder,
                        const Transform& cylinderTransform, const TConvex& sphere,
                        const Transform& sphereTransform, ContactManifold* manifold);
inline void CylinderSphereTest(CollisionResult& result, const TConvex& cylinder,
                               const Transform& cylinderTransform, const TConvex& sphere,
                               const Transform& sphereTransform) {
  CylinderSphereTest(result, cylinder, cylinderTransform, sphere, sphereTransform, nullptr);
}
// With a manifold, contacts are reported as far apart as its margin (no points are added).
void BoxCylinderTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                     const TConvex& cylinder, const Transform& cylinderTransform,
                     ContactManifold* manifold);
inline void BoxCylinderTest(CollisionResult& result, const TConvex& box,
                            const Transform& boxTransform, const TConvex& cylinder,
                            const Transform& cylinderTransform) {
  BoxCylinderTest(result, box, boxTransform, cylinder, cylinderTransform, nullptr);
}
void CylinderCylinderTest(CollisionResult& result, const TConvex& cylinderA, const Transform& ta,
                          const TConvex& cylinderB, const Transform& tb);

// A point c held inside (or on) the box |x_i| <= h_i, in the box's own frame: the axis k
// whose face is nearest (ties go to the later axis) and that face's distance h_k - |c_k|.
// The point leaves the box through that face.
int NearestBoxFace(const Vec3& c, const Vec3& halfExtents, float& faceDistance);

// A sphere of radius r centred inside the box (box frame c, world s), or so near the box
// point that no direction joins them, is pushed out through the box face nearest its centre:
// writes a contact with the box as A and the sphere as B.
void PushOutThroughNearestFace(CollisionResult& result, const Transform& boxTransform,
                               const Vec3& halfExtents, const Vec3& c, const Vec3& s, float r);

// End point a of cylinder A against end point b of cylinder B: a candidate of depth
// rA + rB - |a - b|, taken when positive and deeper than the result's current `depth`.
// `fallbackNormal` (unit, from B towards A) stands in when the two points coincide.
void CylinderEndPointTest(CollisionResult& result, const Vec3& a, const Vec3& b,
                          const TConvex& cylinderA, const TConvex& cylinderB,
                          const Vec3& fallbackNormal);

// An end point of one cylinder against the interior of the other's axis segment (the caller
// has placed the point within the segment's range). `segmentIsB` tells whose segment it is;
// the primitives are given as (segment's, point's). The candidate rule and the fallback are
// those of CylinderEndPointTest.
void CylinderEndSegmentTest(CollisionResult& result, const Vec3& segmentStart,
                            const Vec3& segmentEnd, const Vec3& point,
                            const TConvex& segmentCylinder, const TConvex& pointCylinder,
                            bool segmentIsB, const Vec3& fallbackNormal);

// Closest points of the segment P1->P2 and the box |x_i| <= h_i, all in the box's frame.
void SegmentBoxClosestPoints(const Vec3& p1, const Vec3& p2, const Vec3& halfExtents,
                             Vec3& segmentPoint, Vec3& boxPoint);

// Working record of SegmentPairClosestPoints.
struct SegmentPair {
  Vec3 closest1;  // point of line 1 nearest line 2
  Vec3 closest2;  // point of line 2 nearest line 1
  Vec3 start1, end1;
  Vec3 start2, end2;
  float distance = 0.0f;  // |closest1 - closest2|
  uint8_t interior = 0;   // 1 when both parameters lie in [0, 1)
};

// Closest points of the two lines through the pair's segments, with their parameters s (on
// segment 1) and t (on segment 2). Returns false, with `interior` 0 and nothing else
// written, for a degenerate segment or parallel lines (at an angle whose squared sine is
// below 1e-6, whatever the segments' lengths).
bool SegmentPairClosestPoints(SegmentPair& pair, float& s, float& t);

}  // namespace halvorn
