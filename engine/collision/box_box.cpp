#include "collision/box_box.h"

#include <algorithm>
#include <cmath>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"

namespace halvorn {

namespace {

// Alignments with the normal closer than this count as equal when the reference face of a
// manifold is chosen.
constexpr float kFaceManifoldTie = 1e-4f;
// Depth of an empty working contact: deeper than any real overlap.
constexpr float kEmptyContactDepth = 100000.0f;
// A face axis replaces the contact only when shallower by more than this, so that the
// choice does not flicker between nearly equal axes.
constexpr float kFaceAxisHysteresis = 0.0001f;
// Face depths closer than this are a tie.
constexpr float kFaceTieTolerance = 1e-6f;
// On a tie, the new corner must lie within the face, enlarged by this factor.
constexpr float kFaceExtentTolerance = 1.001f;

inline float SignOf(float v) { return v > 0.0f ? 1.0f : -1.0f; }

inline int NextAxis(int i) { return i == 2 ? 0 : i + 1; }

// Whether the point v lies within face k of box f (up to the extent tolerance).
bool WithinFace(const BoxFrame& f, int k, const Vec3& v) {
  const Vec3 d = v - f.transform.pos;
  const Vec3 h = f.box->HalfExtents();
  const int a = NextAxis(k);
  const int b = NextAxis(a);
  return std::fabs(Dot(d, f.transform.rot.col[a])) <= kFaceExtentTolerance * h[a] &&
         std::fabs(Dot(d, f.transform.rot.col[b])) <= kFaceExtentTolerance * h[b];
}

// Exchanges the roles of the two boxes in a contact.
void MirrorContact(TriangleContact& contact) {
  contact.normal = -contact.normal;
  const Vec3 p = contact.pointA;
  contact.pointA = contact.pointB;
  contact.pointB = p;
}

// Replaces a face contact by the edge contact: the closest points of its two edges when both
// lie inside their edges. When the lines meet beyond an edge's end the axis still bounds how
// far the boxes overlap (or stand apart); the contact then takes the nearest point of A's
// edge and its image along the axis. The face axis is deeper by at least kEdgePreference, and
// taking it would report a deep overlap of boxes that only touch.
void TakeEdgeContact(TriangleContact& contact, const TriangleContact& edge) {
  SegmentPair pair;
  pair.start1 = edge.boxEdgeStart;
  pair.end1 = edge.boxEdgeEnd;
  pair.start2 = edge.triangleEdgeStart;
  pair.end2 = edge.triangleEdgeEnd;
  float s, t;
  if (!SegmentPairClosestPoints(pair, s, t)) return;
  contact.depth = edge.depth;
  contact.normal = -edge.normal;
  contact.edgeContact = 1;
  if (pair.interior) {
    contact.pointA = pair.closest1;
    contact.pointB = pair.closest2;
    return;
  }
  const float onA = std::min(std::max(s, 0.0f), 1.0f);
  contact.pointA = pair.start1 + onA * (pair.end1 - pair.start1);
  contact.pointB = contact.pointA + contact.depth * contact.normal;
}

// Face axis k of box f with its projections measured along +x_k(f): s = x_k(f)·(c(g) - c(f))
// and p_j = x_k(f)·A_j(g).
bool FaceAxisWith(const BoxFrame& f, TriangleContact& contact, const BoxFrame& g, int k, float s,
                  float p0, float p1, float p2, float margin) {
  Vec3 u = f.transform.rot.col[k];
  // Turn u to point from f towards g.
  if (s < 0.0f) {
    u = -u;
    p0 = -p0;
    p1 = -p1;
    p2 = -p2;
  }
  const float pen =
      f.box->HalfExtents()[k] + std::fabs(p0) + std::fabs(p1) + std::fabs(p2) - std::fabs(s);
  // Boxes closer than the margin still touch: the contact is speculative.
  if (pen <= -margin) return false;

  // A face axis replaces the contact when shallower by the hysteresis, or on a tie when the
  // corner of g deepest inside f lies within f's face.
  const bool shallower = pen + kFaceAxisHysteresis < contact.depth;
  const bool tie = !shallower && std::fabs(pen - contact.depth) < kFaceTieTolerance;
  if (!shallower && !tie) return true;
  const Vec3 v = g.transform.pos - SignOf(p0) * g.scaledAxes[0] - SignOf(p1) * g.scaledAxes[1] -
                 SignOf(p2) * g.scaledAxes[2];
  if (tie && !WithinFace(f, k, v)) return true;
  contact.depth = pen;
  contact.pointA = v;
  contact.pointB = v + pen * u;
  contact.normal = u;
  contact.hit = 1;
  return true;
}

// Edge axis L = x_i(a) x x_j(b), not normalised, with |L|², s = L·(c(b) - c(a)) and the
// projections of a's two other scaled axes (pa, pb) and b's (qe, qf) on L.
bool EdgeAxisWith(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b, int i, int j,
                  float lengthSquared, float s, float pa, float pb, float qe, float qf,
                  float margin) {
  if (lengthSquared < kZeroLengthSquared) return true;  // parallel edges
  // Turn L to point from a towards b.
  float direction = 1.0f;
  if (s < 0.0f) {
    direction = -1.0f;
    s = -s;
    pa = -pa;
    pb = -pb;
    qe = -qe;
    qf = -qf;
  }
  // The overlap along the unnormalised axis has the sign of the true one; it is divided by
  // |L| only where the margin or a candidate needs it.
  const float scaledPen = std::fabs(pa) + std::fabs(pb) + std::fabs(qe) + std::fabs(qf) - s;
  if (scaledPen > 0.0f && contact.depth > 0.0f) {
    // pen < depth, with pen = scaledPen / |L| and both sides positive.
    if (scaledPen * scaledPen >= contact.depth * contact.depth * lengthSquared) return true;
  } else {
    const float length = std::sqrt(lengthSquared);
    if (scaledPen <= -margin * length) return false;
    if (scaledPen >= contact.depth * length) return true;
  }

  const int ia = NextAxis(i);
  const int ib = NextAxis(ia);
  const int je = NextAxis(j);
  const int jf = NextAxis(je);
  const float inverseLength = 1.0f / std::sqrt(lengthSquared);
  contact.hit = 1;
  contact.depth = scaledPen * inverseLength;
  // The edge of a furthest towards b and the edge of b furthest towards a.
  const Vec3 ma = a.transform.pos + SignOf(pa) * a.scaledAxes[ia] + SignOf(pb) * a.scaledAxes[ib];
  const Vec3 mb = b.transform.pos - SignOf(qe) * b.scaledAxes[je] - SignOf(qf) * b.scaledAxes[jf];
  contact.boxEdgeStart = ma + a.scaledAxes[i];
  contact.boxEdgeEnd = ma - a.scaledAxes[i];
  contact.triangleEdgeStart = mb + b.scaledAxes[j];
  contact.triangleEdgeEnd = mb - b.scaledAxes[j];
  contact.pointA = ma;
  contact.pointB = mb;
  contact.normal =
      (direction * inverseLength) * Cross(a.transform.rot.col[i], b.transform.rot.col[j]);
  return true;
}

// What the fifteen axes of two boxes share: r[i][j] = x_i(a)·x_j(b), and the centre offset
// c(b) - c(a) in a's frame (ta) and in b's (tb). Every axis projection is a product of these
// with the half extents.
struct BoxPairProjections {
  float r[3][3];
  float ta[3];
  float tb[3];

  BoxPairProjections(const BoxFrame& a, const BoxFrame& b) {
    const Vec3 d = b.transform.pos - a.transform.pos;
    for (int i = 0; i < 3; ++i) {
      const Vec3& xa = a.transform.rot.col[i];
      for (int j = 0; j < 3; ++j) r[i][j] = Dot(xa, b.transform.rot.col[j]);
      ta[i] = Dot(xa, d);
      tb[i] = Dot(b.transform.rot.col[i], d);
    }
  }
};

// Index of the axis of `frame` most nearly parallel to `direction`, and that alignment.
int MostAlignedAxis(const BoxFrame& frame, const Vec3& direction, float& alignment) {
  int best = 0;
  alignment = -1.0f;
  for (int k = 0; k < 3; ++k) {
    const float d = std::fabs(Dot(frame.transform.rot.col[k], direction));
    if (d > alignment) {
      alignment = d;
      best = k;
    }
  }
  return best;
}

// The face of `frame` whose outward normal points most along `direction`, as a polygon in
// cyclic order; returns the face's axis.
int FacePolygon(const BoxFrame& frame, const Vec3& direction, ClipPolygon& polygon,
                Vec3& faceNormal) {
  float alignment;
  const int k = MostAlignedAxis(frame, direction, alignment);
  const float side = SignOf(Dot(frame.transform.rot.col[k], direction));
  faceNormal = side * frame.transform.rot.col[k];
  const Vec3 centre = frame.transform.pos + side * frame.scaledAxes[k];
  const Vec3& u = frame.scaledAxes[NextAxis(k)];
  const Vec3& v = frame.scaledAxes[NextAxis(NextAxis(k))];
  polygon.count = 4;
  polygon.points[0] = centre + u + v;
  polygon.points[1] = centre - u + v;
  polygon.points[2] = centre - u - v;
  polygon.points[3] = centre + u - v;
  return k;
}

// The faces a manifold of two boxes is built from: the reference face (of the box more
// aligned with the normal, which points from B towards A) and the incident face of the other
// box clipped by the reference face's side planes.
struct ClippedFaces {
  bool referenceIsB = true;
  Vec3 faceNormal;  // the reference face's outward normal
  float planeOffset = 0.0f;
  ClipPolygon polygon;
};

void ClipFaces(const BoxFrame& a, const BoxFrame& b, const Vec3& normal, ClippedFaces& faces) {
  float alignA, alignB;
  MostAlignedAxis(a, normal, alignA);
  MostAlignedAxis(b, normal, alignB);
  // Prefer B's face on a near tie, so that resting pairs keep one reference from step to step.
  faces.referenceIsB = alignB >= alignA - kFaceManifoldTie;
  const BoxFrame& reference = faces.referenceIsB ? b : a;
  const BoxFrame& incident = faces.referenceIsB ? a : b;
  const Vec3 towardsIncident = faces.referenceIsB ? normal : -normal;

  ClipPolygon referenceFace;
  const int k = FacePolygon(reference, towardsIncident, referenceFace, faces.faceNormal);
  faces.planeOffset = Dot(faces.faceNormal, referenceFace.points[0]);
  Vec3 incidentNormal;
  FacePolygon(incident, -faces.faceNormal, faces.polygon, incidentNormal);

  const Vec3 h = reference.box->HalfExtents();
  for (int side = NextAxis(k), n = 0; n < 2; side = NextAxis(side), ++n) {
    const Vec3& axis = reference.transform.rot.col[side];
    const float centre = Dot(axis, reference.transform.pos);
    ClipAgainstPlane(faces.polygon, axis, centre + h[side]);
    ClipAgainstPlane(faces.polygon, -axis, -centre + h[side]);
  }
}

// Face contact points of two boxes: the clipped incident face, each point at its depth under
// the reference face.
void BoxFaceManifold(const BoxFrame& a, const BoxFrame& b, const Vec3& normal,
                     ContactManifold& manifold) {
  ClippedFaces faces;
  ClipFaces(a, b, normal, faces);
  // The incident face belongs to A exactly when the reference face is B's.
  ManifoldFromPolygon(manifold, faces.polygon, faces.faceNormal, faces.planeOffset,
                      faces.referenceIsB);
}

// Edge contact points of two boxes: the edge pair's closest points, and the points of the
// clipped incident face that come within the margin, all along the edge axis. With the edge
// point alone the boxes turn about it, and a corner that no row holds sinks into the other
// box within the step (a fast box landing on an edge); these points stop that corner as it
// comes. Each point's depth is its distance along the axis from the reference face's plane,
// at most the edge pair's depth: the whole of A moves clear by that much along the axis.
void BoxEdgeManifold(const BoxFrame& a, const BoxFrame& b, const CollisionResult& edge,
                     ContactManifold& manifold) {
  ClippedFaces faces;
  ClipFaces(a, b, edge.normal, faces);
  // The axis from the reference face towards the incident one, and its share along the
  // face normal (at least 1/sqrt(3): the reference face is the one best aligned with it).
  const Vec3 axis = faces.referenceIsB ? edge.normal : -edge.normal;
  const float along = Dot(faces.faceNormal, axis);
  if (!(along > 0.0f)) return;

  ManifoldPoint kept[kClipCapacity + 1];
  kept[0] = ManifoldPoint{edge.pointA, edge.pointB, edge.depth};
  int32_t count = 1;
  for (int32_t i = 0; i < faces.polygon.count; ++i) {
    const Vec3& p = faces.polygon.points[i];
    const float depth =
        std::min((faces.planeOffset - Dot(faces.faceNormal, p)) / along, edge.depth);
    if (!(depth >= -manifold.margin)) continue;
    const Vec3 onReference = p + axis * depth;
    ManifoldPoint& m = kept[count++];
    m.depth = depth;
    m.pointA = faces.referenceIsB ? p : onReference;
    m.pointB = faces.referenceIsB ? onReference : p;
  }
  if (count == 1) return;  // the edge point alone: the result holds it
  if (count > kManifoldCapacity) {
    ReduceToFour(manifold, kept, count, axis);
    return;
  }
  manifold.count = count;
  for (int32_t i = 0; i < count; ++i) manifold.points[i] = kept[i];
}

}  // namespace

void BuildBoxFrame(BoxFrame& frame, const TConvex& box, const Transform& transform) {
  frame.box = &box;
  frame.transform = transform;
  const Vec3 h = box.HalfExtents();
  for (int k = 0; k < 3; ++k) frame.scaledAxes[k] = h[k] * transform.rot.col[k];
  frame.cornersReady = 0;
}

void BoxBoxTest(CollisionResult& result, const TConvex& boxA, const Transform& ta,
                const TConvex& boxB, const Transform& tb, ContactManifold* manifold) {
  BoxFrame a;
  BoxFrame b;
  BuildBoxFrame(a, boxA, ta);
  BuildBoxFrame(b, boxB, tb);
  TriangleContact contact;
  const float margin = manifold != nullptr ? manifold->margin : kContactMargin;
  if (!BoxBoxSeparation(a, contact, b, margin)) {
    result.valid = 0;
    return;
  }
  result.pointA = contact.pointA;
  result.pointB = contact.pointB;
  result.normal = contact.normal;
  result.depth = contact.depth;
  result.valid = 1;
  if (manifold == nullptr) return;
  manifold->count = 0;
  if (contact.edgeContact) {
    BoxEdgeManifold(a, b, result, *manifold);
  } else {
    BoxFaceManifold(a, b, contact.normal, *manifold);
  }
}

bool BoxFaceAxis(const BoxFrame& f, TriangleContact& contact, const BoxFrame& g, int k) {
  const Vec3& u = f.transform.rot.col[k];
  return FaceAxisWith(f, contact, g, k, Dot(u, g.transform.pos - f.transform.pos),
                      Dot(u, g.scaledAxes[0]), Dot(u, g.scaledAxes[1]), Dot(u, g.scaledAxes[2]),
                      kContactMargin);
}

bool BoxEdgeAxis(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b, int i, int j) {
  const Vec3 axis = Cross(a.transform.rot.col[i], b.transform.rot.col[j]);
  const int ia = NextAxis(i);
  const int ib = NextAxis(ia);
  const int je = NextAxis(j);
  const int jf = NextAxis(je);
  return EdgeAxisWith(a, contact, b, i, j, LengthSquared(axis),
                      Dot(axis, b.transform.pos - a.transform.pos), Dot(axis, a.scaledAxes[ia]),
                      Dot(axis, a.scaledAxes[ib]), Dot(axis, b.scaledAxes[je]),
                      Dot(axis, b.scaledAxes[jf]), kContactMargin);
}

bool BoxBoxSeparation(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b,
                      float margin) {
  const BoxPairProjections pr(a, b);
  const Vec3 ha = a.box->HalfExtents();
  const Vec3 hb = b.box->HalfExtents();

  contact.depth = kEmptyContactDepth;
  contact.hit = 0;
  contact.edgeContact = 0;
  // Face axes of A: x_k(a)·A_j(b) = h_j(b) r[k][j].
  for (int k = 0; k < 3; ++k) {
    if (!FaceAxisWith(a, contact, b, k, pr.ta[k], hb.x * pr.r[k][0], hb.y * pr.r[k][1],
                      hb.z * pr.r[k][2], margin)) {
      return false;
    }
  }
  // The face axes of A leave the contact in the order (B, A); turn it to (A, B).
  MirrorContact(contact);
  // Face axes of B, seen from B: the offset is c(a) - c(b), and x_k(b)·A_j(a) = h_j(a) r[j][k].
  for (int k = 0; k < 3; ++k) {
    if (!FaceAxisWith(b, contact, a, k, -pr.tb[k], ha.x * pr.r[0][k], ha.y * pr.r[1][k],
                      ha.z * pr.r[2][k], margin)) {
      return false;
    }
  }

  // Edge axes x_i(a) x x_j(b). With v = x_j(b) in a's frame (column j of r) and a, b the
  // axes after i: L = v_a x_b(a) - v_b x_a(a), so |L|² = v_a² + v_b², L·d = v_a ta_b - v_b ta_a,
  // L·A_a(a) = -h_a v_b, L·A_b(a) = h_b v_a; and for e, f the axes after j,
  // L·A_e(b) = h_e r[i][f], L·A_f(b) = -h_f r[i][e].
  TriangleContact edge;
  edge.depth = contact.depth - kEdgePreference;
  edge.hit = 0;
  for (int i = 0; i < 3; ++i) {
    const int ia = NextAxis(i);
    const int ib = NextAxis(ia);
    for (int j = 0; j < 3; ++j) {
      const int je = NextAxis(j);
      const int jf = NextAxis(je);
      const float va = pr.r[ia][j];
      const float vb = pr.r[ib][j];
      if (!EdgeAxisWith(a, edge, b, i, j, va * va + vb * vb, va * pr.ta[ib] - vb * pr.ta[ia],
                        -ha[ia] * vb, ha[ib] * va, hb[je] * pr.r[i][jf], -hb[jf] * pr.r[i][je],
                        margin)) {
        return false;
      }
    }
  }
  if (edge.hit) TakeEdgeContact(contact, edge);
  return contact.hit != 0;
}

}  // namespace halvorn
