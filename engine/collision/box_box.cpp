#include "collision/box_box.h"

#include <cmath>

#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"

namespace halvorn {

namespace {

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

// Replaces a face contact by the closest points of the edge contact's two edges, when both
// lie inside their edges.
void TakeEdgeContact(TriangleContact& contact, const TriangleContact& edge) {
  SegmentPair pair;
  pair.start1 = edge.boxEdgeStart;
  pair.end1 = edge.boxEdgeEnd;
  pair.start2 = edge.triangleEdgeStart;
  pair.end2 = edge.triangleEdgeEnd;
  float s, t;
  if (!SegmentPairClosestPoints(pair, s, t) || !pair.interior) return;
  contact.pointA = pair.closest1;
  contact.pointB = pair.closest2;
  contact.depth = edge.depth;
  contact.normal = -edge.normal;
  contact.edgeContact = 1;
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
                const TConvex& boxB, const Transform& tb) {
  BoxFrame a;
  BoxFrame b;
  BuildBoxFrame(a, boxA, ta);
  BuildBoxFrame(b, boxB, tb);
  TriangleContact contact;
  if (!BoxBoxSeparation(a, contact, b)) {
    result.valid = 0;
    return;
  }
  result.pointA = contact.pointA;
  result.pointB = contact.pointB;
  result.normal = contact.normal;
  result.depth = contact.depth;
  result.valid = 1;
}

bool BoxFaceAxis(const BoxFrame& f, TriangleContact& contact, const BoxFrame& g, int k) {
  const Vec3 d = g.transform.pos - f.transform.pos;
  Vec3 u = f.transform.rot.col[k];
  const float s = Dot(u, d);
  if (s < 0.0f) u = -u;
  const float p0 = Dot(u, g.scaledAxes[0]);
  const float p1 = Dot(u, g.scaledAxes[1]);
  const float p2 = Dot(u, g.scaledAxes[2]);
  const float pen =
      f.box->HalfExtents()[k] + std::fabs(p0) + std::fabs(p1) + std::fabs(p2) - std::fabs(s);
  if (pen <= 0.0f) return false;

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

bool BoxEdgeAxis(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b, int i, int j) {
  Vec3 axis = Cross(a.transform.rot.col[i], b.transform.rot.col[j]);
  const float lengthSquared = LengthSquared(axis);
  if (lengthSquared < kZeroLengthSquared) return true;  // parallel edges
  // The overlap is measured along the unnormalised axis and divided by its length only for
  // a candidate: the sign tests need no square root.
  float s = Dot(axis, b.transform.pos - a.transform.pos);
  if (s < 0.0f) {
    axis = -axis;
    s = -s;
  }

  const int ia = NextAxis(i);
  const int ib = NextAxis(ia);
  const int je = NextAxis(j);
  const int jf = NextAxis(je);
  const float pa = Dot(axis, a.scaledAxes[ia]);
  const float pb = Dot(axis, a.scaledAxes[ib]);
  const float qe = Dot(axis, b.scaledAxes[je]);
  const float qf = Dot(axis, b.scaledAxes[jf]);
  const float scaledPen = std::fabs(pa) + std::fabs(pb) + std::fabs(qe) + std::fabs(qf) - s;
  if (scaledPen <= 0.0f) return false;
  // pen < depth, with pen = scaledPen / |axis| and both sides positive.
  if (scaledPen * scaledPen >= contact.depth * contact.depth * lengthSquared) return true;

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
  contact.normal = axis * inverseLength;
  return true;
}

bool BoxBoxSeparation(const BoxFrame& a, TriangleContact& contact, const BoxFrame& b) {
  contact.depth = kEmptyContactDepth;
  contact.hit = 0;
  contact.edgeContact = 0;
  for (int k = 0; k < 3; ++k) {
    if (!BoxFaceAxis(a, contact, b, k)) return false;
  }
  // The face axes of A leave the contact in the order (B, A); turn it to (A, B).
  MirrorContact(contact);
  for (int k = 0; k < 3; ++k) {
    if (!BoxFaceAxis(b, contact, a, k)) return false;
  }

  TriangleContact edge;
  edge.depth = contact.depth;
  edge.hit = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!BoxEdgeAxis(a, edge, b, i, j)) return false;
    }
  }
  if (edge.hit) TakeEdgeContact(contact, edge);
  return contact.hit != 0;
}

}  // namespace halvorn
