#include <cmath>
#include <initializer_list>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"

namespace halvorn {

namespace {

// Depth given to the result before the end-point candidates of two cylinders compete.
constexpr float kNoCandidateDepth = -1e6f;

// Writes an accepted cylinder candidate: the two axis points a (of A) and b (of B) at the
// given distance, the normal from b towards a (or the fallback when they coincide).
void AcceptCylinderCandidate(CollisionResult& result, const Vec3& a, const Vec3& b, float ra,
                             float rb, float dist, float depth, const Vec3& fallbackNormal) {
  result.valid = 1;
  result.depth = depth;
  if (dist > 0.0f) {
    result.normal = (a - b) * (1.0f / dist);
    result.pointA = a - ra * result.normal;
    result.pointB = b + rb * result.normal;
  } else {
    result.normal = fallbackNormal;
    result.pointA = a - ra * result.normal;
    result.pointB = result.pointA + depth * result.normal;
  }
}

// Normal used when the axis points of a cylinder candidate coincide, chosen so that a push of
// A by the candidate depth rA + rB along it separates the pair: the common perpendicular of
// crossing axes, turned towards A; for parallel axes whose segments meet end to end the
// direction from B's centre to A's; for parallel segments that overlap the part of that
// direction across the axes, or A's local x axis when they are coaxial. (Along the axes a
// push of rA + rB would not clear an overlap of the segments.) `halfHeights` is hA + hB.
Vec3 CylinderPairFallbackNormal(const Transform& ta, const Transform& tb, bool parallel,
                                float halfHeights) {
  const Vec3 towardsA = ta.pos - tb.pos;
  if (!parallel) {
    Vec3 n = Normalized(Cross(ta.rot.col[1], tb.rot.col[1]));
    return Dot(n, towardsA) < 0.0f ? -n : n;
  }
  const Vec3& axis = ta.rot.col[1];
  const float along = Dot(axis, towardsA);
  const Vec3 n = Normalized(std::fabs(along) >= halfHeights ? towardsA : towardsA - axis * along);
  return LengthSquared(n) > 0.0f ? n : ta.rot.col[0];
}

// The axis segment p1->p2 (box frame) touches or enters the box, so no direction joins it to
// the box point. The capsule leaves through the face whose push is shortest: along +axis k
// it must lift its lower end to h_k + r, along -axis k its upper end to -(h_k + r). A push
// through the face nearest one axis point alone may leave the rest of the capsule inside.
void PushCapsuleOutOfBox(CollisionResult& result, const Transform& boxTransform,
                         const Vec3& halfExtents, const Vec3& p1, const Vec3& p2, float r) {
  int axis = 0;
  float side = 1.0f;
  float depth = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float reach = halfExtents[k] + r;
    const float up = reach - std::fmin(p1[k], p2[k]);
    const float down = reach + std::fmax(p1[k], p2[k]);
    if (k == 0 || up < depth) {
      axis = k;
      side = 1.0f;
      depth = up;
    }
    if (down < depth) {
      axis = k;
      side = -1.0f;
      depth = down;
    }
  }
  // The capsule's deepest end along the push, in world space.
  const bool secondDeeper = side > 0.0f ? p2[axis] < p1[axis] : p2[axis] > p1[axis];
  const Vec3& deepEnd = secondDeeper ? p2 : p1;
  result.valid = 1;
  result.depth = depth;
  result.normal = -side * boxTransform.rot.col[axis];  // from the capsule towards the box
  result.pointB = boxTransform.pos + boxTransform.rot * deepEnd + r * result.normal;
  result.pointA = result.pointB - depth * result.normal;
}

// Components of a face normal (box frame) across the face below which it counts as one.
constexpr float kAcrossFace = 1e-4f;

// A capsule lying along a box face rests on both its ends: when the contact's normal is the
// face's and each end's surface point towards the face has its foot on the face, within the
// margin of it, the two points make the manifold; otherwise the contact's one point stands. A
// single point would let the capsule tip about it onto its other end at every step, and the
// point would jump from end to end. `normal` points from the capsule towards the box.
void CapsuleEndsOnFace(ContactManifold& manifold, const Transform& boxTransform,
                       const Vec3& halfExtents, const Vec3& c, const Vec3& axis, float halfHeight,
                       float r, const Vec3& normal) {
  const Vec3 n = TransposeMul(boxTransform.rot, normal);
  int k = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(n[i]) > std::fabs(n[k])) k = i;
  }
  for (int i = 0; i < 3; ++i) {
    if (i != k && std::fabs(n[i]) > kAcrossFace) return;
  }
  const float outward = n[k] < 0.0f ? 1.0f : -1.0f;  // the face's side of the box along axis k
  ContactManifold ends;
  ends.margin = manifold.margin;
  for (const float sign : {1.0f, -1.0f}) {
    const Vec3 onCapsule = c + sign * halfHeight * axis + r * n;
    const float depth = halfExtents[k] - outward * onCapsule[k];
    if (depth < -manifold.margin || depth > 2.0f * r) return;
    for (int i = 0; i < 3; ++i) {
      if (i != k && std::fabs(onCapsule[i]) > halfExtents[i]) return;
    }
    Vec3 onFace = onCapsule;
    onFace[k] = outward * halfExtents[k];
    ends.points[ends.count++] = {boxTransform.Apply(onFace), boxTransform.Apply(onCapsule), depth};
  }
  manifold = ends;
}

}  // namespace

void BoxCylinderTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                     const TConvex& cylinder, const Transform& cylinderTransform,
                     ContactManifold* manifold) {
  result.valid = 0;
  const Mat3& x = boxTransform.rot;
  const Vec3 h = box.HalfExtents();
  const float r = cylinder.Radius();
  const float hh = cylinder.HalfHeight();
  const Vec3 a = TransposeMul(x, cylinderTransform.rot.col[1]);
  const Vec3 c = TransposeMul(x, cylinderTransform.pos - boxTransform.pos);

  Vec3 m;
  Vec3 q;
  SegmentBoxClosestPoints(c - hh * a, c + hh * a, h, m, q);
  const Vec3 qWorld = boxTransform.pos + x * q;
  const Vec3 mWorld = boxTransform.pos + x * m;
  const Vec3 v = qWorld - mWorld;
  const float dist = Length(v);
  // Within the contact margin the shapes touch speculatively.
  if (dist > r + MarginOf(manifold)) return;
  if (dist == 0.0f) {
    PushCapsuleOutOfBox(result, boxTransform, h, c - hh * a, c + hh * a, r);
    return;
  }
  result.valid = 1;
  result.depth = r - dist;
  result.pointA = qWorld;
  result.normal = v * (1.0f / dist);
  result.pointB = mWorld + r * result.normal;
  if (manifold == nullptr) return;
  manifold->count = 0;
  CapsuleEndsOnFace(*manifold, boxTransform, h, c, a, hh, r, result.normal);
}

void CylinderEndPointTest(CollisionResult& result, const Vec3& a, const Vec3& b,
                          const TConvex& cylinderA, const TConvex& cylinderB,
                          const Vec3& fallbackNormal) {
  const float ra = cylinderA.Radius();
  const float rb = cylinderB.Radius();
  const float dist = Length(a - b);
  const float d = ra + rb - dist;
  if (d > 0.0f && d > result.depth) {
    AcceptCylinderCandidate(result, a, b, ra, rb, dist, d, fallbackNormal);
  }
}

void CylinderEndSegmentTest(CollisionResult& result, const Vec3& segmentStart,
                            const Vec3& segmentEnd, const Vec3& point,
                            const TConvex& segmentCylinder, const TConvex& pointCylinder,
                            bool segmentIsB, const Vec3& fallbackNormal) {
  const Vec3 u = Normalized(segmentEnd - segmentStart);
  const Vec3 foot = segmentStart + Dot(point - segmentStart, u) * u;
  const float dist = Length(point - foot);
  const float rs = segmentCylinder.Radius();
  const float rp = pointCylinder.Radius();
  const float d = rs + rp - dist;
  if (!(d > 0.0f && d > result.depth)) return;
  if (segmentIsB) {
    AcceptCylinderCandidate(result, point, foot, rp, rs, dist, d, fallbackNormal);
  } else {
    AcceptCylinderCandidate(result, foot, point, rs, rp, dist, d, fallbackNormal);
  }
}

void CylinderCylinderTest(CollisionResult& result, const TConvex& cylinderA, const Transform& ta,
                          const TConvex& cylinderB, const Transform& tb) {
  result.valid = 0;
  const Vec3& ya = ta.rot.col[1];
  const Vec3& yb = tb.rot.col[1];
  const float hha = cylinderA.HalfHeight();
  const float hhb = cylinderB.HalfHeight();
  const Vec3 a1 = ta.pos + hha * ya;
  const Vec3 a2 = ta.pos - hha * ya;
  const Vec3 b1 = tb.pos + hhb * yb;
  const Vec3 b2 = tb.pos - hhb * yb;
  const bool parallel = LengthSquared(Cross(ya, yb)) < kZeroLengthSquared;
  const Vec3 fallbackNormal = CylinderPairFallbackNormal(ta, tb, parallel, hha + hhb);

  if (!parallel) {
    SegmentPair pair;
    pair.start1 = a1;
    pair.end1 = a2;
    pair.start2 = b1;
    pair.end2 = b2;
    float s, t;
    if (SegmentPairClosestPoints(pair, s, t) && pair.interior) {
      // Interior closest points of two lines are joined along the lines' common
      // perpendicular. Measured along it, the gap keeps its direction even when the two
      // points are so close that their difference is rounding noise.
      const float ra = cylinderA.Radius();
      const float rb = cylinderB.Radius();
      const float gap = std::fabs(Dot(fallbackNormal, pair.closest1 - pair.closest2));
      const float d = ra + rb - gap;
      if (d <= 0.0f) return;
      const Vec3 normal = Dot(fallbackNormal, pair.closest1 - pair.closest2) < 0.0f
                              ? -fallbackNormal
                              : fallbackNormal;
      // The normal is the perpendicular itself: rebuilt from the two axis points, a gap that
      // is small next to their coordinates would leave it visibly shorter or longer than 1.
      const Vec3 n = gap < kCoincidentDistance ? fallbackNormal : normal;
      result.valid = 1;
      result.depth = d;
      result.normal = n;
      result.pointB = pair.closest2 + rb * n;
      result.pointA = result.pointB - d * n;
      return;
    }
  }

  // End-point stage: every end of one cylinder against the other cylinder; the deepest
  // candidate wins, the earliest of equal ones.
  result.depth = kNoCandidateDepth;
  const Vec3 endsA[2] = {a1, a2};
  const Vec3 endsB[2] = {b1, b2};
  for (const Vec3& e : endsA) {
    const float t = Dot(yb, e - b2);
    if (t < 0.0f) {
      CylinderEndPointTest(result, e, b2, cylinderA, cylinderB, fallbackNormal);
    } else if (t > 2.0f * hhb) {
      CylinderEndPointTest(result, e, b1, cylinderA, cylinderB, fallbackNormal);
    } else {
      CylinderEndSegmentTest(result, b1, b2, e, cylinderB, cylinderA, true, fallbackNormal);
    }
  }
  for (const Vec3& e : endsB) {
    const float t = Dot(ya, e - a2);
    if (t < 0.0f) {
      CylinderEndPointTest(result, a2, e, cylinderA, cylinderB, fallbackNormal);
    } else if (t > 2.0f * hha) {
      CylinderEndPointTest(result, a1, e, cylinderA, cylinderB, fallbackNormal);
    } else {
      CylinderEndSegmentTest(result, a1, a2, e, cylinderA, cylinderB, false, fallbackNormal);
    }
  }
}

}  // namespace halvorn
