#include <cmath>
#include <initializer_list>

#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"
#include "collision/tests/triangle_tests.h"

namespace halvorn {

namespace {

constexpr float kNoDepth = 100000.0f;
constexpr float kCandidateStartDepth = 1e6f;
constexpr float kListStartDepth = -1e6f;
// An edge shorter than this has no direction.
constexpr float kShortEdge = 1e-6f;
// The line from a capsule's centre through its deepest point meets the plane only when it
// is not parallel to it by this much.
constexpr float kParallelLine = 1e-6f;

// The deepest of the candidates the walk offers, and the material of its triangle.
struct BestTriangleContact {
  TriangleContact records[2];
  TriangleContact* best = &records[0];
  TriangleContact* candidate = &records[1];
  int32_t material = 0;

  BestTriangleContact() { ResetContact(*best, kListStartDepth); }

  void Offer(const MeshTriangle& tri) {
    if (!candidate->hit || !(candidate->depth > best->depth)) return;
    TriangleContact* previous = best;
    best = candidate;
    candidate = previous;
    material = tri.materialIndex;
  }

  // The best contact into the result; `geometryB` is left as it was.
  void Write(CollisionResult& result) const {
    if (!best->hit) {
      result.valid = 0;
      return;
    }
    result.valid = 1;
    result.depth = best->depth;
    result.normal = best->normal;
    result.pointA = best->pointA;
    result.pointB = best->pointB;
    result.materialB = material;
  }
};

// Only solid triangles with a face are tested here.
bool TestsTriangle(const MeshTriangle& tri, const WorldTriangle& t) {
  return tri.kind == kSolidTriangle && !t.Degenerate();
}

template <typename Visit>
void ForEachSolidTriangle(const TConvex& list, Visit&& visit) {
  const int32_t* indices = list.TriangleIndices();
  const MeshTriangle* triangles = list.Triangles();
  const int32_t count = list.TriangleIndexCount();
  for (int32_t k = 0; k < count; ++k) {
    const MeshTriangle& tri = triangles[indices[k]];
    const WorldTriangle t(tri, list.vertices);
    if (TestsTriangle(tri, t)) visit(tri, t);
  }
}

// Records a contact of a capsule whose surface point `onCapsule` faces the triangle's point
// `onTriangle` along `normal` (from the triangle towards the axis).
void Record(TriangleContact& contact, float pen, const Vec3& onTriangle, const Vec3& normal,
            const Vec3& axisPoint, float r) {
  contact.depth = pen;
  contact.hit = 1;
  contact.pointB = onTriangle;
  contact.normal = normal;
  contact.pointA = axisPoint - r * normal;
}

// A capsule face and edge test of one triangle into `contact`.
void CapsuleAgainstTriangle(const TConvex& cylinder, const Transform& tf, TriangleContact& contact,
                            const WorldTriangle& t) {
  ResetContact(contact, kCandidateStartDepth);
  if (!CylinderTriangleFaceTest(cylinder, tf, contact, t)) return;
  if (contact.hit) return;
  ResetContact(contact, kCandidateStartDepth);
  for (int j = 0; j < 3; ++j) {
    CylinderTriangleEdgeTest(cylinder, tf, contact, t.vertex[j], t.vertex[(j + 1) % 3]);
  }
}

// A capsule lying on the mesh rests on both its ends: for each end of the axis, its surface
// point furthest along -n, at its depth below the deepest triangle facing within
// kNeighbourCosine of n under it. Both ends within the margin make a two-point manifold;
// otherwise the contact's one point stands.
void CapsuleEndsManifold(const TConvex& cylinder, const Transform& tf, const TConvex& list,
                         const Vec3& n, ContactManifold& manifold) {
  const float r = cylinder.Radius();
  const Vec3 a = cylinder.HalfHeight() * tf.rot.col[1];
  ContactManifold ends;
  for (const Vec3& end : {tf.pos + a, tf.pos - a}) {
    const Vec3 p = end - r * n;
    float deepest = -kContactMargin;
    bool found = false;
    ForEachSolidTriangle(list, [&](const MeshTriangle&, const WorldTriangle& t) {
      float depth = 0.0f;
      if (!DepthAlong(t, p, n, depth) || depth < deepest || depth > 2.0f * r) return;
      deepest = depth;
      found = true;
    });
    if (!found) return;
    ends.points[ends.count++] = {p, p + deepest * n, deepest};
  }
  manifold = ends;
}

void WriteSingle(CollisionResult& result, const TriangleContact& contact) {
  result.valid = contact.hit ? 1 : 0;
  if (!contact.hit) return;
  result.depth = contact.depth;
  result.normal = contact.normal;
  result.pointA = contact.pointA;
  result.pointB = contact.pointB;
}

}  // namespace

void SphereTriangleEdgeTest(const Vec3& s, float r, TriangleContact& contact,
                            const WorldTriangle& t, int j) {
  const Vec3& start = t.vertex[j];
  const float len = Length(t.edge[j]);
  const Vec3 u = len < kShortEdge ? Vec3() : t.edge[j] * (1.0f / len);
  const float along = Dot(s - start, u);
  if (!(along > 0.0f && along < len)) return;
  const Vec3 foot = start + along * u;
  const float d = Length(s - foot);
  const float pen = r - d;
  if (pen > -kContactMargin && pen < contact.depth && pen < r) {
    contact.depth = pen;
    contact.hit = 1;
    contact.normal = (s - foot) * (1.0f / d);
    contact.pointA = s - r * contact.normal;
    contact.pointB = foot;
  }
}

bool SphereTriangleTest(const Vec3& s, float r, TriangleContact& contact, const WorldTriangle& t) {
  ResetContact(contact, kNoDepth);
  const float dist = Dot(t.normal, s) - t.offset;
  const float side = dist >= 0.0f ? 1.0f : -1.0f;
  const float pen = r - side * dist;
  if (pen <= -kContactMargin) return false;
  const Vec3 foot = s - dist * t.normal;
  const int32_t region = TriangleRegion(t, foot);
  if (region == kInsideTriangle) {
    contact.depth = pen;
    contact.normal = side * t.normal;
    contact.pointA = s - r * contact.normal;
    contact.pointB = foot;
    contact.hit = 1;
  } else if (region % 2 == 0) {
    const Vec3& vertex = t.vertex[region / 2];
    const Vec3 v = s - vertex;
    const float d = Length(v);
    const float vertexPen = r - d;
    if (vertexPen > -kContactMargin) {
      contact.depth = vertexPen;
      contact.hit = 1;
      // A centre on the vertex itself lies in the plane: push it out along the face normal.
      contact.normal = d > 0.0f ? v * (1.0f / d) : t.normal;
      contact.pointA = s - r * contact.normal;
      contact.pointB = vertex;
    }
  } else {
    SphereTriangleEdgeTest(s, r, contact, t, region / 2);
  }
  return contact.hit != 0;
}

void SphereTriangleListTest(CollisionResult& result, const TConvex& sphere,
                            const Transform& sphereTransform, const TConvex& list) {
  BestTriangleContact chosen;
  const Vec3& s = sphereTransform.pos;
  const float r = sphere.Radius();
  ForEachSolidTriangle(list, [&](const MeshTriangle& tri, const WorldTriangle& t) {
    SphereTriangleTest(s, r, *chosen.candidate, t);
    chosen.Offer(tri);
  });
  chosen.Write(result);
}

bool CylinderTriangleFaceTest(const TConvex& cylinder, const Transform& tf,
                              TriangleContact& contact, const WorldTriangle& t) {
  const Vec3& c = tf.pos;
  const float r = cylinder.Radius();
  const float hh = cylinder.HalfHeight();
  const float dist = Dot(t.normal, c) - t.offset;
  const Vec3 m = dist < 0.0f ? t.normal : -t.normal;
  const float dc = -std::fabs(dist);
  if (hh + r + kContactMargin <= std::fabs(dist)) return false;

  const Vec3 a = hh * tf.rot.col[1];
  const float p = Dot(m, a);
  const Vec3 end = p > 0.0f ? c + a : c - a;
  const float past = p > 0.0f ? p + dc : dc - p;
  const Vec3 deepest = end + r * m;
  const float pen = r + past;
  if (pen <= -kContactMargin) return false;
  if (pen >= contact.depth) return true;

  const Vec3 foot = deepest - pen * m;
  if (TriangleRegion(t, foot) != kInsideTriangle) return true;
  const Vec3 w = deepest - c;
  const float den = Dot(w, m);
  // A capsule of (nearly) no radius lying along the plane has no such line: the foot decides.
  if (std::fabs(den) >= kParallelLine) {
    const Vec3 x = c + (Dot(t.vertex[0] - c, m) / den) * w;
    if (TriangleRegion(t, x) != kInsideTriangle) return true;
  }
  contact.depth = pen;
  contact.pointA = deepest;
  contact.pointB = foot;
  contact.normal = -m;
  contact.hit = 1;
  return true;
}

void CylinderTriangleEdgeTest(const TConvex& cylinder, const Transform& tf,
                              TriangleContact& contact, const Vec3& edgeStart,
                              const Vec3& edgeEnd) {
  const float r = cylinder.Radius();
  const Vec3 axis = tf.rot.col[1];
  const Vec3 top = tf.pos + cylinder.HalfHeight() * axis;
  const Vec3 bottom = tf.pos - cylinder.HalfHeight() * axis;
  SegmentPair pair;
  pair.start1 = top;
  pair.end1 = bottom;
  pair.start2 = edgeStart;
  pair.end2 = edgeEnd;
  float sigma = 0.0f, tau = 0.0f;
  if (!SegmentPairClosestPoints(pair, sigma, tau)) return;
  const float pen = r - pair.distance;
  if (pen <= -kContactMargin || pen >= contact.depth) return;

  if (pair.interior) {
    Vec3 n = Normalized(Cross(axis, edgeStart - edgeEnd));
    if (Dot(pair.closest1 - pair.closest2, n) < 0.0f) n = -n;
    Record(contact, pen, pair.closest2, n, pair.closest1, r);
    return;
  }
  if (sigma > 0.0f && sigma < 1.0f) {
    // The nearest edge end against the interior of the axis.
    const Vec3& e = tau > 0.0f ? edgeEnd : edgeStart;
    const Vec3 u = Normalized(bottom - top);
    const Vec3 foot = top + Dot(e - top, u) * u;
    const float endPen = r - Length(e - foot);
    if (endPen > -kContactMargin && endPen < contact.depth) {
      Record(contact, endPen, e, Normalized(foot - e), foot, r);
    }
    return;
  }
  const Vec3& capEnd = sigma > 0.0f ? bottom : top;
  if (tau > 0.0f && tau < 1.0f) {
    // An end of the axis against the interior of the edge.
    const Vec3 u = Normalized(edgeEnd - edgeStart);
    const Vec3 foot = edgeStart + Dot(capEnd - edgeStart, u) * u;
    const Vec3 v = capEnd - foot;
    const float endPen = r - Length(v);
    if (endPen > -kContactMargin && endPen < contact.depth) {
      Record(contact, endPen, foot, Normalized(v), capEnd, r);
    }
    return;
  }
  // An end of the axis against an end of the edge.
  const Vec3& e = tau > 0.0f ? edgeEnd : edgeStart;
  const Vec3 v = capEnd - e;
  const float reach = r + kContactMargin;
  if (Dot(v, v) >= reach * reach) return;
  const float endPen = r - std::sqrt(Dot(v, v));
  if (endPen < contact.depth) Record(contact, endPen, e, Normalized(v), capEnd, r);
}

void CylinderTriangleListTest(CollisionResult& result, const TConvex& cylinder,
                              const Transform& cylinderTransform, const TConvex& list,
                              ContactManifold* manifold) {
  BestTriangleContact chosen;
  ForEachSolidTriangle(list, [&](const MeshTriangle& tri, const WorldTriangle& t) {
    CapsuleAgainstTriangle(cylinder, cylinderTransform, *chosen.candidate, t);
    chosen.Offer(tri);
  });
  chosen.Write(result);
  if (manifold == nullptr) return;
  manifold->count = 0;
  if (result.valid)
    CapsuleEndsManifold(cylinder, cylinderTransform, list, result.normal, *manifold);
}

void SphereSingleTriangleTest(CollisionResult& result, const TConvex& sphere,
                              const Transform& sphereTransform, const TConvex& triangle,
                              const Transform& triangleTransform) {
  const WorldTriangle t = TriangleOfPrimitive(triangle, triangleTransform);
  TriangleContact contact;
  ResetContact(contact, kNoDepth);
  if (!t.Degenerate()) SphereTriangleTest(sphereTransform.pos, sphere.Radius(), contact, t);
  WriteSingle(result, contact);
}

void CylinderSingleTriangleTest(CollisionResult& result, const TConvex& cylinder,
                                const Transform& cylinderTransform, const TConvex& triangle,
                                const Transform& triangleTransform) {
  const WorldTriangle t = TriangleOfPrimitive(triangle, triangleTransform);
  TriangleContact contact;
  ResetContact(contact, kNoDepth);
  if (!t.Degenerate()) CapsuleAgainstTriangle(cylinder, cylinderTransform, contact, t);
  WriteSingle(result, contact);
}

}  // namespace halvorn
