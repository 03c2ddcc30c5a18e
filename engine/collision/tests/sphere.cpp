/*
 * Tests a sphere against another sphere, a box and a capsule-shaped cylinder, writing one contact
 * into the result. Each test clears `valid` first and sets it again only once a contact is
 * certain, so the other fields count only when it is 1. The normal points from the second shape
 * towards the first, and the depth is negative across a gap within the margin. The box test works
 * in the box's frame and picks its case by how many slabs the centre lies beyond.
 */
#include <cmath>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"

namespace halvorn {

// Ties go to the later axis. For half extents (1, 2, 3) and c = (0.5, 0, 0) the distances are 0.5,
// 2 and 3, so it returns 0 with 0.5. A distance is negative beyond its slab.
int NearestBoxFace(const Vec3& c, const Vec3& halfExtents, float& faceDistance) {
  const float e0 = halfExtents.x - std::fabs(c.x);
  const float e1 = halfExtents.y - std::fabs(c.y);
  const float e2 = halfExtents.z - std::fabs(c.z);
  int k;
  if (e1 <= e0) {
    k = e2 <= e1 ? 2 : 1;
  } else {
    k = e2 <= e0 ? 2 : 0;
  }
  faceDistance = k == 0 ? e0 : (k == 1 ? e1 : e2);
  return k;
}

void SphereSphereTest(CollisionResult& result, const TConvex& sphereA, const Transform& ta,
                      const TConvex& sphereB, const Transform& tb, ContactManifold* manifold) {
  result.valid = 0;
  const float margin = MarginOf(manifold);
  const float ra = sphereA.Radius();
  const float rb = sphereB.Radius();
  const Vec3 d = ta.pos - tb.pos;
  const float s = Dot(d, d);
  const float reach = ra + rb;
  // Spheres within the contact margin touch (speculatively); concentric ones have no normal.
  const float range = reach + margin;
  if (s >= range * range || std::fabs(s) < kZeroLengthSquared) return;
  const float dist = std::sqrt(s);
  result.valid = 1;
  // Radii 1 and 0.5 at distance 1.2 give depth 0.3.
  result.depth = reach - dist;
  result.normal = d * (1.0f / dist);
  result.pointA = ta.pos - ra * result.normal;
  result.pointB = tb.pos + rb * result.normal;
}

// `c` is the centre in the box's frame, `s` the same centre in world space. The depth is the way
// to the face plus the radius, so moving the sphere that far against the normal leaves it just
// touching.
void PushOutThroughNearestFace(CollisionResult& result, const Transform& boxTransform,
                               const Vec3& halfExtents, const Vec3& c, const Vec3& s, float r) {
  float faceDistance;
  const int k = NearestBoxFace(c, halfExtents, faceDistance);
  const float sign = c[k] >= 0.0f ? 1.0f : -1.0f;
  result.valid = 1;
  result.depth = r + faceDistance;
  result.normal = -sign * boxTransform.rot.col[k];
  result.pointB = s + r * result.normal;
  result.pointA = result.pointB - result.depth * result.normal;
}

void BoxSphereTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                   const TConvex& sphere, const Transform& sphereTransform,
                   ContactManifold* manifold) {
  result.valid = 0;
  const float margin = MarginOf(manifold);
  const Mat3& x = boxTransform.rot;
  const Vec3 h = box.HalfExtents();
  const Vec3& s = sphereTransform.pos;
  const float r = sphere.Radius();
  const Vec3 c = TransposeMul(x, s - boxTransform.pos);

  float sign[3];
  int outside = 0;  // axes on which the centre lies beyond the slab (or on its plane)
  int insideAxis = 0;
  int outsideAxis = 0;
  for (int i = 0; i < 3; ++i) {
    sign[i] = c[i] >= 0.0f ? 1.0f : -1.0f;
    if (std::fabs(c[i]) - h[i] >= 0.0f) {
      ++outside;
      outsideAxis = i;
    } else {
      insideAxis = i;
    }
  }

  if (outside >= 2) {
    // Corner or edge region: the nearest box point clamps the centre onto the box.
    Vec3 q(sign[0] * h.x, sign[1] * h.y, sign[2] * h.z);
    // With two axes outside, the nearest point lies on an edge, so the inside axis keeps the
    // centre's own coordinate; with three it stays a corner.
    if (outside == 2) q[insideAxis] = c[insideAxis];
    const Vec3 v = q - c;
    const float dist2 = Dot(v, v);
    const float range = r + margin;
    if (dist2 > range * range) return;
    const float dist = std::sqrt(dist2);
    // A centre on the edge or corner itself gives no direction, and the division by dist below
    // would break down.
    if (dist < kCoincidentDistance) {
      PushOutThroughNearestFace(result, boxTransform, h, c, s, r);
      return;
    }
    result.valid = 1;
    result.normal = (x * v) * (1.0f / dist);
    result.depth = r - dist;
    result.pointA = boxTransform.pos + x * q;
    result.pointB = s + r * result.normal;
  } else if (outside == 1) {
    const int k = outsideAxis;
    // With h 1, r 0.5 and the centre at 1.3, the penetration is 0.2.
    const float pen = h[k] + r - std::fabs(c[k]);
    if (pen <= -margin) return;
    result.valid = 1;
    result.depth = pen;
    result.normal = -sign[k] * x.col[k];
    result.pointB = s + r * result.normal;
    result.pointA = result.pointB - pen * result.normal;
  } else {
    PushOutThroughNearestFace(result, boxTransform, h, c, s, r);
  }
}

void CylinderSphereTest(CollisionResult& result, const TConvex& cylinder,
                        const Transform& cylinderTransform, const TConvex& sphere,
                        const Transform& sphereTransform, ContactManifold* manifold) {
  result.valid = 0;
  const float ra = cylinder.Radius();
  const float rb = sphere.Radius();
  const float hh = cylinder.HalfHeight();
  // Shapes within the contact margin touch speculatively.
  const float reach = ra + rb + MarginOf(manifold);
  // Kept without the margin, so that the depth measures real overlap.
  const float overlapReach = ra + rb;
  const Vec3& axis = cylinderTransform.rot.col[1];
  const Vec3 bottom = cylinderTransform.pos - hh * axis;
  const Vec3& s = sphereTransform.pos;

  // t runs from 0 at the bottom end to 2 * hh at the top; a centre beyond either end by the full
  // reach cannot touch.
  const float t = Dot(axis, s - bottom);
  if (t >= 2.0f * hh + reach || t <= -reach) return;
  Vec3 m;
  Vec3 v;
  if (t > 2.0f * hh) {
    m = cylinderTransform.pos + hh * axis;
    v = m - s;
  } else if (t >= 0.0f) {
    m = bottom + t * axis;
    // From a point of the segment's interior the centre lies straight across the axis; the
    // axial part of m - s is rounding, and would tilt a short normal along the axis.
    v = m - s;
    v -= axis * Dot(axis, v);
  } else {
    m = bottom;
    v = m - s;
  }
  const float dist = std::sqrt(Dot(v, v));
  if (dist >= reach) return;
  result.valid = 1;
  result.depth = overlapReach - dist;
  // A centre on the axis segment has no direction to it: take the cylinder's local x axis.
  result.normal = dist < kCoincidentDistance ? cylinderTransform.rot.col[0] : v * (1.0f / dist);
  result.pointA = m - ra * result.normal;
  result.pointB = s + rb * result.normal;
}

}  // namespace halvorn
