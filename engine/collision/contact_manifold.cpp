#include "collision/contact_manifold.h"

#include <cmath>
#include <initializer_list>

namespace halvorn {

namespace {

// Twice the signed area of the triangle (a, b, c) seen along `normal`.
float SignedArea(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal) {
  return Dot(Cross(b - a, c - a), normal);
}

// Index of the candidate that maximises score(i), skipping taken ones; -1 when none is left.
template <typename Score>
int32_t BestCandidate(int32_t count, const bool* taken, Score score) {
  int32_t best = -1;
  float bestScore = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    if (taken[i]) continue;
    const float s = score(i);
    if (best < 0 || s > bestScore) {
      best = i;
      bestScore = s;
    }
  }
  return best;
}

}  // namespace

void ReduceToFour(ContactManifold& out, const ManifoldPoint* points, int32_t count,
                  const Vec3& normal) {
  bool taken[kClipCapacity + 1] = {};
  const int32_t first = BestCandidate(count, taken, [&](int32_t i) { return points[i].depth; });
  taken[first] = true;
  const Vec3& p0 = points[first].pointA;
  const int32_t second =
      BestCandidate(count, taken, [&](int32_t i) { return LengthSquared(points[i].pointA - p0); });
  taken[second] = true;
  const Vec3& p1 = points[second].pointA;
  const int32_t third = BestCandidate(
      count, taken, [&](int32_t i) { return SignedArea(p0, p1, points[i].pointA, normal); });
  taken[third] = true;
  const int32_t fourth = BestCandidate(
      count, taken, [&](int32_t i) { return -SignedArea(p0, p1, points[i].pointA, normal); });
  out.count = 0;
  for (const int32_t i : {first, second, third, fourth}) out.points[out.count++] = points[i];
}

void ClipAgainstPlane(ClipPolygon& polygon, const Vec3& plane, float offset) {
  ClipPolygon out;
  const int32_t n = polygon.count;
  for (int32_t i = 0; i < n; ++i) {
    const Vec3& from = polygon.points[i];
    const Vec3& to = polygon.points[(i + 1) % n];
    const float dFrom = Dot(plane, from) - offset;
    const float dTo = Dot(plane, to) - offset;
    if (dFrom <= 0.0f && out.count < kClipCapacity) out.points[out.count++] = from;
    // The edge crosses the plane strictly: keep the crossing point (an end on the plane is
    // kept as a vertex already).
    const bool crosses = (dFrom < 0.0f && dTo > 0.0f) || (dFrom > 0.0f && dTo < 0.0f);
    if (crosses && out.count < kClipCapacity) {
      const float t = dFrom / (dFrom - dTo);
      out.points[out.count++] = from + (to - from) * t;
    }
  }
  polygon = out;
}

void ManifoldFromPolygon(ContactManifold& manifold, const ClipPolygon& polygon,
                         const Vec3& faceNormal, float planeOffset, bool incidentIsA) {
  ManifoldPoint kept[kClipCapacity];
  int32_t count = 0;
  for (int32_t i = 0; i < polygon.count; ++i) {
    const Vec3& p = polygon.points[i];
    // Depth below the reference plane, measured against the normal.
    const float depth = planeOffset - Dot(faceNormal, p);
    if (depth < -manifold.margin) continue;
    ManifoldPoint& m = kept[count++];
    m.depth = depth;
    // The incident point and its image on the reference plane.
    const Vec3 onPlane = p + faceNormal * depth;
    m.pointA = incidentIsA ? p : onPlane;
    m.pointB = incidentIsA ? onPlane : p;
  }
  if (count > kManifoldCapacity) {
    ReduceToFour(manifold, kept, count, faceNormal);  // already opposite points first
    return;
  }
  // Four points in their order around the face go opposite corners first: the solver visits
  // them in this order, and a sweep that has not converged then leaves no turn about a diagonal
  // (a column of boxes leans and slides one way otherwise).
  static constexpr int32_t kAcross[kManifoldCapacity] = {0, 2, 1, 3};
  manifold.count = count;
  for (int32_t i = 0; i < count; ++i) manifold.points[i] = kept[count == 4 ? kAcross[i] : i];
}

void MirrorManifold(ContactManifold& manifold) {
  for (int32_t i = 0; i < manifold.count; ++i) {
    ManifoldPoint& p = manifold.points[i];
    const Vec3 a = p.pointA;
    p.pointA = p.pointB;
    p.pointB = a;
  }
}

}  // namespace halvorn
