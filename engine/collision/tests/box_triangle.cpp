#include <cmath>
#include <initializer_list>
#include <utility>

#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"
#include "collision/tests/triangle_tests.h"

namespace halvorn {

namespace {

// Starting depth of a contact record: deeper than any axis can give.
constexpr float kNoDepth = 100000.0f;
// Starting depth of the best contact of a list: any contact beats it.
constexpr float kListStartDepth = -1e6f;
// An axis whose components all stay below this in magnitude is skipped.
constexpr float kTinyAxis = 1e-6f;
// A height-field triangle needs a normal with this much y for its height along y.
constexpr float kVerticalNormalY = 1e-6f;

inline float Sign(float v) { return v > 0.0f ? 1.0f : -1.0f; }

// Ends the walk at the triangle of `kind` that the box tests; other kinds (and triangles the
// tests cannot use) are skipped.
bool BoxTestsTriangle(const MeshTriangle& tri, const WorldTriangle& t) {
  if (t.Degenerate()) return false;
  if (tri.kind == kSolidTriangle) return true;
  return tri.kind == kHeightFieldTriangle && std::fabs(t.normal.y) >= kVerticalNormalY;
}

// Calls visit(mesh triangle, world triangle) for every triangle of the list the box tests, in
// list order.
template <typename Visit>
void ForEachBoxTriangle(const TConvex& list, Visit&& visit) {
  const int32_t* indices = list.TriangleIndices();
  const MeshTriangle* triangles = list.Triangles();
  const int32_t count = list.TriangleIndexCount();
  for (int32_t k = 0; k < count; ++k) {
    const MeshTriangle& tri = triangles[indices[k]];
    const WorldTriangle t(tri, list.vertices);
    if (BoxTestsTriangle(tri, t)) visit(tri, t);
  }
}

// How deep the box reaches through the triangle's plane: no axis of the separation test gives
// a deeper contact.
float PlaneDepth(const BoxFrame& box, const WorldTriangle& t) {
  float depth = -std::fabs(Dot(t.normal, box.transform.pos) - t.offset);
  for (const Vec3& a : box.scaledAxes) depth += std::fabs(Dot(a, t.normal));
  return depth;
}

bool TestTriangle(BoxFrame& frame, TriangleContact& contact, const MeshTriangle& tri,
                  const WorldTriangle& t) {
  if (tri.kind == kSolidTriangle) return BoxTriangleSeparation(frame, contact, t);
  return BoxCornersUnderTriangle(frame, contact, t);
}

// Whether `p` lies within the box's slabs, a margin wide.
bool WithinBox(const BoxFrame& box, const Vec3& p) {
  const Vec3 local = TransposeMul(box.transform.rot, p - box.transform.pos);
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(local[i]) > box.box->HalfExtents()[i] + kContactMargin) return false;
  }
  return true;
}

// Points of a box's manifold as they are found; more than four are reduced to four.
struct ManifoldCandidates {
  ManifoldPoint points[kClipCapacity];
  int32_t count = 0;

  void Add(const Vec3& onBox, const Vec3& onTriangle, float depth) {
    if (count < kClipCapacity) points[count++] = {onBox, onTriangle, depth};
  }
  void Append(const ManifoldCandidates& more) {
    for (int32_t k = 0; k < more.count; ++k) {
      Add(more.points[k].pointA, more.points[k].pointB, more.points[k].depth);
    }
  }
  void Into(ContactManifold& manifold, const Vec3& normal) const {
    if (count > kManifoldCapacity) {
      ReduceToFour(manifold, points, count, normal);
      return;
    }
    manifold.count = count;
    for (int32_t k = 0; k < count; ++k) manifold.points[k] = points[k];
  }
};

// The manifold of a face contact with normal n (from the triangles towards the box): from
// every triangle facing within kNeighbourCosine of n (a curved mesh bends a little from facet
// to facet), the box corners whose foot along n lies on the triangle within the margin of its
// plane, and the triangle's vertices that lie in the box, within the margin of its lowest
// level along n. Each point keeps the contact's normal and its own depth along it; a point
// deeper than the box is thick lies on the far side of the box and is not taken.
template <typename ForEachTriangle>
void FillManifold(BoxFrame& box, ForEachTriangle forEach, const Vec3& n,
                  ContactManifold& manifold) {
  const Vec3* corners = BoxFrameCorners(box);
  float reach = 0.0f;
  for (const Vec3& a : box.scaledAxes) reach += std::fabs(Dot(a, n));
  const float lowest = Dot(n, box.transform.pos) - reach;
  const float thickness = 2.0f * reach;
  auto usable = [&](float depth) { return depth >= -kContactMargin && depth <= thickness; };

  ManifoldCandidates cornerPoints;
  ManifoldCandidates vertexPoints;
  bool cornerTaken[8] = {};
  forEach([&](const WorldTriangle& t) {
    if (std::fabs(Dot(t.normal, n)) < kNeighbourCosine) return;
    for (int c = 0; c < 8; ++c) {
      float depth = 0.0f;
      if (cornerTaken[c] || !DepthAlong(t, corners[c], n, depth) || !usable(depth)) continue;
      cornerTaken[c] = true;
      cornerPoints.Add(corners[c], corners[c] + depth * n, depth);
    }
    for (const Vec3& v : t.vertex) {
      const float depth = Dot(n, v) - lowest;
      if (!usable(depth)) continue;
      const Vec3 onBox = v - depth * n;
      if (WithinBox(box, onBox)) vertexPoints.Add(onBox, v, depth);
    }
  });
  // Corners first: a vertex under a corner of the box adds nothing the corner does not.
  cornerPoints.Append(vertexPoints);
  cornerPoints.Into(manifold, n);
}

}  // namespace

const Vec3* BoxFrameCorners(BoxFrame& frame) {
  if (frame.cornersReady) return frame.corners;
  const Vec3* a = frame.scaledAxes;
  int k = 0;
  for (float s0 : {1.0f, -1.0f}) {
    for (float s1 : {1.0f, -1.0f}) {
      for (float s2 : {1.0f, -1.0f}) {
        frame.corners[k++] = frame.transform.pos + s0 * a[0] + s1 * a[1] + s2 * a[2];
      }
    }
  }
  frame.cornersReady = 1;
  return frame.corners;
}

bool BoxTriangleFaceAxis(const BoxFrame& box, TriangleContact& contact, const WorldTriangle& t,
                         int k) {
  const Vec3& axis = box.transform.rot.col[k];
  int minVertex = 0, maxVertex = 0;
  float p[3];
  for (int j = 0; j < 3; ++j) {
    p[j] = Dot(axis, t.vertex[j]);
    if (p[j] < p[minVertex]) minVertex = j;
    if (p[j] > p[maxVertex]) maxVertex = j;
  }
  const float ck = Dot(axis, box.transform.pos);
  const float h = box.box->HalfExtents()[k];
  if (p[minVertex] >= ck + h + kContactMargin || p[maxVertex] <= ck - h - kContactMargin) {
    return false;
  }
  const float o1 = (ck + h) - p[minVertex];
  const float o2 = p[maxVertex] - (ck - h);
  const bool fromAbove = o2 <= o1;
  const float pen = fromAbove ? o2 : o1;
  const Vec3& v = t.vertex[fromAbove ? maxVertex : minVertex];
  const Vec3 n = fromAbove ? axis : -axis;
  if (pen < contact.depth) {
    contact.depth = pen;
    contact.hit = 1;
    contact.pointA = v;
    contact.pointB = v + pen * n;
    contact.normal = n;
  }
  return true;
}

bool BoxTriangleEdgeAxis(const BoxFrame& box, TriangleContact& contact, const WorldTriangle& t,
                         int i, int j) {
  const Vec3 u = Normalized(t.edge[j]);
  if (AllComponentsBelow(u, kTinyAxis)) return true;
  Vec3 a = Cross(box.transform.rot.col[i], u);
  if (AllComponentsBelow(a, kTinyAxis)) return true;
  a = Normalized(a);
  if (AllComponentsBelow(a, kTinyAxis)) return true;

  const Vec3& c = box.transform.pos;
  const Vec3& a1 = box.scaledAxes[(i + 1) % 3];
  const Vec3& a2 = box.scaledAxes[(i + 2) % 3];
  const float ca = Dot(a, c);
  const float d1 = Dot(a, a1), d2 = Dot(a, a2);
  const float s1 = d1 >= 0.0f ? 1.0f : -1.0f;
  const float s2 = d2 >= 0.0f ? 1.0f : -1.0f;
  const float r = std::fabs(d1) + std::fabs(d2);
  const float p = Dot(a, t.vertex[j]);
  const float q = Dot(a, t.vertex[(j + 2) % 3]);
  const bool edgeLow = p < q || p == q;
  const float lo = edgeLow ? p : q;
  const float hi = edgeLow ? q : p;
  if (lo >= ca + r + kContactMargin || hi <= ca - r - kContactMargin) return false;

  Vec3 n, boxPoint;
  float pen;
  if (edgeLow) {
    n = -a;
    pen = (ca + r) - lo;
    boxPoint = c + s1 * a1 + s2 * a2;
  } else {
    n = a;
    pen = hi - (ca - r);
    boxPoint = c - s1 * a1 - s2 * a2;
  }
  if (pen < contact.depth) {
    contact.hit = 1;
    contact.depth = pen;
    contact.pointA = boxPoint;
    contact.pointB = boxPoint;
    contact.normal = n;
    contact.boxEdgeStart = boxPoint + box.scaledAxes[i];
    contact.boxEdgeEnd = boxPoint - box.scaledAxes[i];
    contact.triangleEdgeStart = t.vertex[j];
    contact.triangleEdgeEnd = t.vertex[(j + 1) % 3];
  }
  return true;
}

bool BoxTriangleSeparation(BoxFrame& box, TriangleContact& contact, const WorldTriangle& t) {
  ResetContact(contact, kNoDepth);
  const Vec3& c = box.transform.pos;

  // The triangle's normal, taken towards the side of the box centre.
  const float dist = Dot(t.normal, c) - t.offset;
  const Vec3 axis = dist >= 0.0f ? t.normal : -t.normal;
  float pen = -std::fabs(dist);
  Vec3 deepest = c;
  for (const Vec3& a : box.scaledAxes) {
    const float d = Dot(a, axis);
    pen += std::fabs(d);
    deepest -= Sign(d) * a;
  }
  if (pen < -kContactMargin) return false;
  if (pen < kNoDepth) {
    contact.depth = pen;
    contact.pointA = deepest;
    contact.pointB = deepest + pen * axis;
    contact.normal = axis;
    contact.hit = 1;
  }

  TriangleContact face;
  ResetContact(face, contact.depth);
  for (int k = 0; k < 3; ++k) {
    if (!BoxTriangleFaceAxis(box, face, t, k)) return false;
  }
  if (face.hit) contact = face;

  TriangleContact edge;
  ResetContact(edge, contact.depth);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!BoxTriangleEdgeAxis(box, edge, t, i, j)) return false;
    }
  }
  if (edge.hit) {
    SegmentPair pair;
    pair.start1 = edge.boxEdgeStart;
    pair.end1 = edge.boxEdgeEnd;
    pair.start2 = edge.triangleEdgeStart;
    pair.end2 = edge.triangleEdgeEnd;
    float s = 0.0f, u = 0.0f;
    if (SegmentPairClosestPoints(pair, s, u) && pair.interior) {
      contact.pointA = pair.closest1;
      contact.pointB = pair.closest2;
      contact.normal = edge.normal;
      contact.depth = edge.depth;
      contact.hit = 1;
      contact.edgeContact = 1;
      return true;
    }
  }
  return contact.hit != 0;
}

bool BoxCornersUnderTriangle(BoxFrame& box, TriangleContact& contact, const WorldTriangle& t) {
  const Vec3* corners = BoxFrameCorners(box);
  const Vec3* v = t.vertex;
  const Vec3* e = t.edge;
  float best = -kContactMargin;
  bool found = false;
  for (int k = 0; k < 8; ++k) {
    const Vec3& p = corners[k];
    const float f0 = (p.z - v[0].z) * e[0].x - (p.x - v[0].x) * e[0].z;
    const float f1 = (p.z - v[1].z) * e[1].x - (p.x - v[1].x) * e[1].z;
    const float f2 = (p.z - v[0].z) * e[2].x - (p.x - v[0].x) * e[2].z;
    if (!(f1 * f2 >= 0.0f && f0 * f2 >= 0.0f)) continue;
    const float y = (t.offset - t.normal.x * p.x - t.normal.z * p.z) / t.normal.y;
    const float pen = y - p.y;
    if (!(pen > best)) continue;
    best = pen;
    contact.depth = pen;
    contact.pointA = p;
    contact.pointB = Vec3(p.x, y, p.z);
    contact.normal = t.normal;
    contact.hit = 1;
    found = true;
  }
  return found;
}

void BoxTriangleListTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                         const TConvex& list, ContactManifold* manifold) {
  BoxFrame frame;
  BuildBoxFrame(frame, box, boxTransform);
  TriangleContact records[2];
  TriangleContact* best = &records[0];
  TriangleContact* candidate = &records[1];
  ResetContact(*best, kListStartDepth);
  int32_t material = 0;
  int32_t userValue = 0;
  ForEachBoxTriangle(list, [&](const MeshTriangle& tri, const WorldTriangle& t) {
    // A solid triangle whose plane the box reaches no deeper than the best contact cannot beat it.
    if (tri.kind == kSolidTriangle && !(PlaneDepth(frame, t) > best->depth)) return;
    ResetContact(*candidate, kNoDepth);
    if (!TestTriangle(frame, *candidate, tri, t) || !(candidate->depth > best->depth)) return;
    std::swap(best, candidate);
    material = tri.materialIndex;
    userValue = tri.userValue;
  });
  if (manifold != nullptr) manifold->count = 0;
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
  // The application value travels in the primitive slot, as a value, not as a reference.
  result.geometryB = reinterpret_cast<TConvex*>(static_cast<intptr_t>(userValue));
  if (manifold != nullptr && !best->edgeContact) {
    FillManifold(
        frame,
        [&](auto visit) {
          ForEachBoxTriangle(list, [&](const MeshTriangle&, const WorldTriangle& t) { visit(t); });
        },
        best->normal, *manifold);
  }
}

WorldTriangle TriangleOfPrimitive(const TConvex& triangle, const Transform& t) {
  const Vec3* v = triangle.vertices;
  const int32_t* i = triangle.dimensions.i;
  return WorldTriangle(t.Apply(v[i[0]]), t.Apply(v[i[1]]), t.Apply(v[i[2]]));
}

void BoxTriangleTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                     const TConvex& triangle, const Transform& triangleTransform,
                     ContactManifold* manifold) {
  if (manifold != nullptr) manifold->count = 0;
  const WorldTriangle t = TriangleOfPrimitive(triangle, triangleTransform);
  BoxFrame frame;
  BuildBoxFrame(frame, box, boxTransform);
  TriangleContact contact;
  if (t.Degenerate() || !BoxTriangleSeparation(frame, contact, t)) {
    result.valid = 0;
    return;
  }
  result.valid = 1;
  result.depth = contact.depth;
  result.normal = contact.normal;
  result.pointA = contact.pointA;
  result.pointB = contact.edgeContact ? contact.pointB : contact.pointA;
  if (manifold != nullptr && !contact.edgeContact) {
    FillManifold(
        frame, [&](auto visit) { visit(t); }, contact.normal, *manifold);
  }
}

}  // namespace halvorn
