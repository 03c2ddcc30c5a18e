#include "collision/tests/convex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/mesh_triangle.h"
#include "collision/tests/pair_tests.h"
#include "math/basis.h"

namespace halvorn {

namespace {

// Offsets of the reference direction: they keep it away from zero when the centres meet.
const Vec3 kReferenceOffset(0.1f, 0.1f, 0.1f);
// Score of a query before any axis is seen, and depth of an empty triangle contact.
constexpr float kNoScore = -1e6f;
// An edge axis whose unnormalised cross product is shorter than this (squared) comes from
// nearly parallel edges and is skipped.
constexpr float kParallelEdgeAxis = 1e-6f;
// The Gauss-map products of a triangle's edges must clear this, and the triangle's two
// opposite faces are nudged by this much along the edge's side normal first: without the
// nudge the arcs of a flat triangle are degenerate.
constexpr float kFlatGaussTolerance = 1e-6f;
constexpr float kFlatFaceNudge = 0.01f;
// Arcs of the Gauss map longer than this (half-angle cosine) are always walked, and a bound on
// the scores of an arc's edge pairs must clear the best score by this share of it.
constexpr float kLeastHalfCosine = 0.05f;
constexpr float kBoundSlack = 1e-3f;
// Share of a shape's least distance from its inside point to a face plane taken as the radius
// of a ball inside it, a little less against rounding.
constexpr float kInradiusShare = 0.999f;
// Faces whose normals agree this closely belong to one flat side of a shape.
constexpr float kCoplanarCosine = 0.9998f;
// Most corners of one flat side of a shape taken into the contact polygon, and room for the
// polygon clipped against a side.
constexpr int kMaxPolygon = 32;
constexpr int kMaxClipped = 2 * kMaxPolygon + kMaxPolygon;
// Golden-section steps that place a capsule segment's nearest point to a hull.
constexpr int kSegmentSearchSteps = 40;

// Shared scratch of one search: the visit marks of faces and the edge-pair worklist.
struct EdgePair {
  uint8_t a, b;
};

struct SearchMarks {
  uint8_t visited[kMaxHullFeatures + 1];
};

// The edge pairs of one edge search: those waiting (most recent first) and a mark for
// every pair ever taken on, so that no pair is evaluated twice.
struct EdgeWorklist {
  uint8_t taken[(kMaxHullFeatures * kMaxHullFeatures + 7) / 8];
  EdgePair pending[kEdgeWorklistCapacity];
  int32_t pendingCount = 0;
  int32_t edgesB = 0;

  EdgeWorklist(int32_t edgesA, int32_t countB) : edgesB(countB) {
    std::memset(taken, 0, static_cast<size_t>((edgesA * edgesB + 7) / 8));
  }
  bool Taken(int a, int b) const {
    const int bit = a * edgesB + b;
    return (taken[bit >> 3] >> (bit & 7)) & 1;
  }
  void Mark(int a, int b) {
    const int bit = a * edgesB + b;
    taken[bit >> 3] = static_cast<uint8_t>(taken[bit >> 3] | (1 << (bit & 7)));
  }
  // A full list drops the pair; the closing pass over untaken pairs still sees it.
  void Add(int a, int b) {
    if (Taken(a, b) || pendingCount == kEdgeWorklistCapacity) return;
    Mark(a, b);
    pending[pendingCount++] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
  }
};

Vec3 WorldNormal(const HullView& view, const Transform& t, int f) { return t.rot * view.planes[f]; }

Vec3 WorldVertex(const HullView& view, const Transform& t, int v) {
  return t.Apply(view.vertices[v]);
}

// World plane of face f: the rotated normal and its offset through the face's reference
// vertex.
void WorldPlane(const HullView& view, const Transform& t, int f, Vec3& n, float& offset) {
  n = WorldNormal(view, t, f);
  offset = Dot(n, WorldVertex(view, t, view.FaceVertices(f)[0]));
}

// The vertex of a shape with the smallest projection on the world axis n.
int SupportVertex(const HullView& view, bool box, const Transform& t, const Vec3& n) {
  const Vec3& x0 = t.rot.col[0];
  const Vec3& x1 = t.rot.col[1];
  const Vec3& x2 = t.rot.col[2];
  if (box) {
    return 4 * (Dot(n, x0) <= 0.0f) + 2 * (Dot(n, x1) <= 0.0f) + (Dot(n, x2) <= 0.0f);
  }
  // Climb in the shape's frame towards the largest u·v: each step goes to the first
  // neighbour that is strictly better, so the climb ends.
  const Vec3 u = -TransposeMul(t.rot, n);
  int current = 0;
  float best = Dot(u, view.vertices[0]);
  for (bool moved = true; moved;) {
    moved = false;
    for (const uint8_t* e = view.EdgesAt(current); *e != kEndOfList; ++e) {
      const HullEdge& edge = view.edges[*e];
      const int w = edge.vertex0 == current ? edge.vertex1 : edge.vertex0;
      const float value = Dot(u, view.vertices[w]);
      if (value > best) {
        best = value;
        current = w;
        moved = true;
        break;
      }
    }
  }
  return current;
}

// Scores face f of A, world normal n, whose plane B's support vertex v lies s behind; false
// when the face separates the shapes.
bool NoteFace(FeatureQuery& q, int f, int v, const Vec3& n, float s, bool& improved) {
  const float score = SeparationScore(n, s + q.margin, q.reference, q.referenceLength);
  if (score >= 0.0f) {
    q.featureA = f;  // the separating face
    return false;
  }
  if (score > q.bestScore) {
    q.bestScore = score;
    q.featureTypeA = 0;
    q.featureA = f;
    q.featureTypeB = 1;
    q.featureB = v;
    q.bestAxis = n;
    q.bestAxis.w = s;
    improved = true;
  }
  return true;
}

// Evaluates face f of A against B's support vertex; false when the face separates them.
bool EvaluateFace(FeatureQuery& q, int f, bool& improved) {
  Vec3 n;
  float offset;
  WorldPlane(q.viewA, *q.transformA, f, n, offset);
  const int v = SupportVertex(q.viewB, q.boxB, *q.transformB, n);
  return NoteFace(q, f, v, n, offset - Dot(n, WorldVertex(q.viewB, *q.transformB, v)), improved);
}

void SeedPairs(EdgeWorklist& list, const uint8_t* edgesA, int countA, const uint8_t* edgesB,
               int countB) {
  for (int i = 0; i < countA && edgesA[i] != kEndOfList; ++i) {
    for (int j = 0; j < countB && edgesB[j] != kEndOfList; ++j) list.Add(edgesA[i], edgesB[j]);
  }
}

// The pairs next to an improved pair: eA with every other edge at eB's ends, then every
// other edge at eA's ends with eB.
void ExpandPairs(EdgeWorklist& list, const FeatureQuery& q, int eA, int eB) {
  const HullEdge& edgeB = q.viewB.edges[eB];
  for (int end : {edgeB.vertex0, edgeB.vertex1}) {
    for (const uint8_t* e = q.viewB.EdgesAt(end); *e != kEndOfList; ++e) {
      if (*e != eB) list.Add(eA, *e);
    }
  }
  const HullEdge& edgeA = q.viewA.edges[eA];
  for (int end : {edgeA.vertex0, edgeA.vertex1}) {
    for (const uint8_t* e = q.viewA.EdgesAt(end); *e != kEndOfList; ++e) {
      if (*e != eA) list.Add(*e, eB);
    }
  }
}

// A cheap bound on a face of A: B's support along the face normal lies no deeper than the
// mean of B's vertices (a point inside B), so the face's overlap is at least the distance of
// that point behind the face. All in A's frame.
struct FaceBound {
  Vec3 inside;     // the mean of B's vertices
  Vec3 reference;  // the reference direction
  bool Excludes(const FeatureQuery& q, int f) const;
};

FaceBound MakeFaceBound(const FeatureQuery& q) {
  Vec3 mean;
  for (int v = 0; v < q.viewB.vertexCount; ++v) mean += q.viewB.vertices[v];
  mean *= 1.0f / static_cast<float>(q.viewB.vertexCount);
  const Transform& ta = *q.transformA;
  FaceBound b;
  b.inside = TransposeMul(ta.rot, q.transformB->Apply(mean) - ta.pos);
  b.reference = TransposeMul(ta.rot, q.reference);
  return b;
}

// Whether face f can neither separate the shapes nor beat the best score: its least overlap
// keeps it from separating, and the score falls as the overlap grows along an axis that
// points against the reference direction.
bool FaceBound::Excludes(const FeatureQuery& q, int f) const {
  const Vec3& n = q.viewA.planes[f];
  const float facing = Dot(n, reference);
  if (facing >= 0.0f) return false;
  const float least = Dot(n, q.viewA.vertices[q.viewA.FaceVertices(f)[0]] - inside) + q.margin;
  if (least < 0.0f) return false;
  return -least / ((least - facing) * q.referenceLength) <= q.bestScore;
}

// SeparationScore of an axis whose product with the reference direction, `facing`, is known:
// the axis is turned to the side of positive distance, which negates the product exactly.
float ScoreOfFacing(float distance, float facing, float referenceLength) {
  const float x = std::fabs(distance);
  return -x / ((x - (distance >= 0.0f ? facing : -facing)) * referenceLength);
}

enum class PairOutcome { Skipped, Kept, Improved, Separating };

// The Gauss-map arcs of every edge of both shapes in world coordinates, each as the normal
// of its great circle: a2 x a1 for A's faces (a1, a2), c2 x c1 for B's negated faces (c1,
// c2), with the faces' world normals at hand.
struct EdgeArcs {
  Vec3 normalsA[kMaxHullFeatures + 1];
  Vec3 normalsB[kMaxHullFeatures + 1];  // negated, and nudged for a flat triangle
  Vec3 arcA[kMaxHullFeatures + 1];
  Vec3 arcB[kMaxHullFeatures + 1];
  Vec3 nudgedB[kMaxHullFeatures + 1][2];
  // Each edge's first end and its run to the second end, in world coordinates.
  Vec3 startA[kMaxHullFeatures + 1];
  Vec3 runA[kMaxHullFeatures + 1];
  Vec3 startB[kMaxHullFeatures + 1];
  Vec3 runB[kMaxHullFeatures + 1];
};

void BuildArcs(const FeatureQuery& q, bool flat, const Vec3* sideNormalsB, EdgeArcs& arcs) {
  for (int f = 0; f < q.viewA.faceCount; ++f)
    arcs.normalsA[f] = WorldNormal(q.viewA, *q.transformA, f);
  for (int f = 0; f < q.viewB.faceCount; ++f)
    arcs.normalsB[f] = -WorldNormal(q.viewB, *q.transformB, f);
  for (int e = 0; e < q.viewA.EdgeCount(); ++e) {
    const HullEdge& edge = q.viewA.edges[e];
    arcs.arcA[e] = Cross(arcs.normalsA[edge.face1], arcs.normalsA[edge.face0]);
    arcs.startA[e] = WorldVertex(q.viewA, *q.transformA, edge.vertex0);
    arcs.runA[e] = WorldVertex(q.viewA, *q.transformA, edge.vertex1) - arcs.startA[e];
  }
  for (int e = 0; e < q.viewB.EdgeCount(); ++e) {
    const HullEdge& edge = q.viewB.edges[e];
    Vec3 c1 = arcs.normalsB[edge.face0];
    Vec3 c2 = arcs.normalsB[edge.face1];
    if (flat) {
      c1 += kFlatFaceNudge * sideNormalsB[e];
      c2 += kFlatFaceNudge * sideNormalsB[e];
    }
    arcs.nudgedB[e][0] = c1;
    arcs.nudgedB[e][1] = c2;
    arcs.arcB[e] = Cross(c2, c1);
    arcs.startB[e] = WorldVertex(q.viewB, *q.transformB, edge.vertex0);
    arcs.runB[e] = WorldVertex(q.viewB, *q.transformB, edge.vertex1) - arcs.startB[e];
  }
}

// Whether the arcs of the two edges cross on the Gauss map: only then is the edge pair a
// face of the shapes' Minkowski difference. With a = A's faces and c = B's negated faces:
// the c lie on both sides of a's circle, the a on both sides of c's, in one hemisphere.
bool ArcsCross(const EdgeArcs& arcs, const FeatureQuery& q, int eA, int eB, bool flat) {
  const float low = flat ? -kFlatGaussTolerance : 0.0f;
  const float high = flat ? kFlatGaussTolerance : 0.0f;
  const Vec3& c1 = arcs.nudgedB[eB][0];
  const Vec3& c2 = arcs.nudgedB[eB][1];
  const float cba = Dot(c1, arcs.arcA[eA]);
  const float dba = Dot(c2, arcs.arcA[eA]);
  if (!(cba * dba < low)) return false;
  const HullEdge& ea = q.viewA.edges[eA];
  const float adc = Dot(arcs.normalsA[ea.face0], arcs.arcB[eB]);
  const float bdc = Dot(arcs.normalsA[ea.face1], arcs.arcB[eB]);
  return adc * bdc < low && cba * bdc > high;
}

// The separating-axis candidate of an edge pair: the cross product of the edges, turned to
// point from A towards B, with the overlap along it. False for nearly parallel edges.
bool EdgeAxis(const FeatureQuery& q, const EdgeArcs& arcs, int eA, int eB, Vec3& axis,
              float& overlap) {
  axis = Cross(arcs.runB[eB], -arcs.runA[eA]);
  if (LengthSquared(axis) < kParallelEdgeAxis) return false;
  axis.Normalize();
  if (Dot(axis, q.reference) > 0.0f) axis = -axis;
  overlap = Dot(arcs.startA[eA] - arcs.startB[eB], axis);
  return true;
}

// The axis of an edge pair whose Gauss arcs cross: skipped for parallel edges; an axis that
// separates the shapes, or one that beats the best score, is noted.
PairOutcome ScoreEdgePair(FeatureQuery& q, const EdgeArcs& arcs, int eA, int eB) {
  Vec3 axis;
  float s;
  if (!EdgeAxis(q, arcs, eA, eB, axis, s)) return PairOutcome::Skipped;
  const float score = SeparationScore(axis, s + q.margin, q.reference, q.referenceLength);
  if (score >= 0.0f) return PairOutcome::Separating;
  if (score <= q.bestScore) return PairOutcome::Kept;
  q.bestScore = score;
  q.featureTypeA = q.featureTypeB = 2;
  q.featureA = eA;
  q.featureB = eB;
  q.bestAxis = axis;
  q.bestAxis.w = s;
  return PairOutcome::Improved;
}

// One edge pair: skipped unless its Gauss arcs cross, then scored.
PairOutcome EvaluateEdgePair(FeatureQuery& q, const EdgeArcs& arcs, int eA, int eB, bool flat) {
  if (!ArcsCross(arcs, q, eA, eB, flat)) return PairOutcome::Skipped;
  return ScoreEdgePair(q, arcs, eA, eB);
}

struct Polygon {
  Vec3 points[kMaxClipped];
  int count = 0;
};

// A value that orders directions (x, y) of the plane as their angle atan2(y, x) does, from
// just above -pi up to pi, without the arc tangent: the position along the unit diamond
// |x| + |y| = 1, counted from (-1, 0) through (0, -1), (1, 0) and (0, 1).
float PseudoAngle(float x, float y) {
  const float sum = std::fabs(x) + std::fabs(y);
  if (!(sum > 0.0f)) return 0.0f;
  const float u = x / sum;
  return y < 0.0f ? u - 1.0f : 1.0f - u;
}

// The part of the polygon on the inner side of the plane through `p` with outward `side`.
void ClipAgainst(const Polygon& in, const Vec3& p, const Vec3& side, Polygon& out) {
  out.count = 0;
  for (int i = 0; i < in.count; ++i) {
    const Vec3& a = in.points[i];
    const Vec3& b = in.points[(i + 1) % in.count];
    const float da = Dot(a - p, side);
    const float db = Dot(b - p, side);
    if (da <= 0.0f && out.count < kMaxClipped) out.points[out.count++] = a;
    if (((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) && out.count < kMaxClipped) {
      out.points[out.count++] = a + (b - a) * (da / (da - db));
    }
  }
}

// Keeps the deepest point, the point farthest from it, and the two that span the largest
// triangles with those on either side.
int ReduceToFour(const Vec3* points, const float* depth, int count, const Vec3& n, int* keep) {
  if (count <= kManifoldCapacity) {
    for (int i = 0; i < count; ++i) keep[i] = i;
    return count;
  }
  int k0 = 0;
  for (int i = 1; i < count; ++i) {
    if (depth[i] > depth[k0]) k0 = i;
  }
  int k1 = k0 == 0 ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    if (LengthSquared(points[i] - points[k0]) > LengthSquared(points[k1] - points[k0])) k1 = i;
  }
  int k2 = -1;
  int k3 = -1;
  float most = 0.0f;
  float least = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float area = Dot(Cross(points[k1] - points[k0], points[i] - points[k0]), n);
    if (area > most) {
      most = area;
      k2 = i;
    }
    if (area < least) {
      least = area;
      k3 = i;
    }
  }
  int kept = 0;
  for (int k : {k0, k1, k2, k3}) {
    if (k >= 0) keep[kept++] = k;
  }
  return kept;
}

// Carries the points of a manifold found in a shape's frame into world coordinates.
void PlaceManifold(ContactManifold& manifold, const Transform& t) {
  for (int i = 0; i < manifold.count; ++i) {
    manifold.points[i].pointA = t.Apply(manifold.points[i].pointA);
    manifold.points[i].pointB = t.Apply(manifold.points[i].pointB);
  }
}

void InitView(HullView& view, const TConvex& shape, Vec3* corners) {
  if (shape.type == Box) {
    BoxCorners(shape.HalfExtents(), corners);
    view.InitBox(corners);
  } else {
    view.InitHull(*shape.Hull());
  }
}

// The distance of a box's or hull's farthest vertex from its origin.
float EnclosingRadius(const TConvex& shape) {
  return shape.type == Box ? std::sqrt(LengthSquared(shape.HalfExtents())) : shape.HullReach();
}

// Whether the spheres about the two origins that hold every vertex come within `margin` of
// each other.
bool SpheresMeet(const TConvex& a, const Transform& ta, const TConvex& b, const Transform& tb,
                 float margin) {
  const float reach = EnclosingRadius(a) + EnclosingRadius(b) + margin;
  return LengthSquared(ta.pos - tb.pos) <= reach * reach;
}

void SetReference(FeatureQuery& q, const Vec3& reference) {
  q.reference = reference;
  q.referenceLength = Length(reference);
}

// Closest points of the two best edges; false when they do not both lie inside their edges.
bool EdgeContactPoints(const FeatureQuery& q, Vec3& pointA, Vec3& pointB) {
  const HullEdge& ea = q.viewA.edges[q.featureA];
  const HullEdge& eb = q.viewB.edges[q.featureB];
  SegmentPair pair;
  pair.start1 = WorldVertex(q.viewA, *q.transformA, ea.vertex0);
  pair.end1 = WorldVertex(q.viewA, *q.transformA, ea.vertex1);
  pair.start2 = WorldVertex(q.viewB, *q.transformB, eb.vertex0);
  pair.end2 = WorldVertex(q.viewB, *q.transformB, eb.vertex1);
  float s, t;
  if (!SegmentPairClosestPoints(pair, s, t) || !pair.interior) return false;
  pointA = pair.closest1;
  pointB = pair.closest2;
  return true;
}

void WriteContact(CollisionResult& result, const Vec3& pointA, const Vec3& pointB,
                  const Vec3& normal, float depth) {
  result.pointA = pointA;
  result.pointB = pointB;
  result.normal = normal;
  result.depth = depth;
  result.valid = 1;
}

// The face result of a search pair: B's face (from query `ba`, run with the roles turned) or
// A's face (from `ab`).
void FaceContact(const FeatureQuery& ab, const FeatureQuery& ba, bool bFaceWon, Vec3& pointA,
                 Vec3& pointB, Vec3& normal, float& depth) {
  if (bFaceWon) {
    normal = Vec3(ba.bestAxis.x, ba.bestAxis.y, ba.bestAxis.z);
    depth = ba.bestAxis.w;
    pointA = WorldVertex(ba.viewB, *ba.transformB, ba.featureB);
    pointB = pointA + depth * normal;
  } else {
    normal = -Vec3(ab.bestAxis.x, ab.bestAxis.y, ab.bestAxis.z);
    depth = ab.bestAxis.w;
    pointB = WorldVertex(ab.viewB, *ab.transformB, ab.featureB);
    pointA = pointB - depth * normal;
  }
}

// Offset of face f's plane in the shape's frame, through the face's reference vertex.
float LocalOffset(const HullView& view, int f) {
  return Dot(view.planes[f], view.vertices[view.FaceVertices(f)[0]]);
}

// The world plane of face f of a shape placed by t: the turned normal, w its offset.
Vec3 PlacedPlane(const HullView& view, const Transform& t, float localOffset, int f) {
  Vec3 n = t.rot * view.planes[f];
  n.w = localOffset + Dot(n, t.pos);
  return n;
}

// The first vertex with the least projection on u (the shape's frame).
int LeastVertex(const HullView& view, const Vec3& u) {
  int v = 0;
  float least = Dot(u, view.vertices[0]);
  for (int k = 1; k < view.vertexCount; ++k) {
    const float d = Dot(u, view.vertices[k]);
    if (d < least) {
      least = d;
      v = k;
    }
  }
  return v;
}

// One shape of a convex pair as a test sees it in the frame it works in: vertices and face
// planes (turned normal, plane offset in w), the mean of the vertices (a point inside) and the
// radius of a ball about it inside the shape. `support`
// holds, per face, the other shape's support vertex against it once it has been looked for,
// kEndOfList until then.
struct PlacedShape {
  const HullView* view = nullptr;
  Transform t;
  Vec3 vertices[kMaxHullFeatures + 1];
  Vec3 planes[kMaxHullFeatures + 1];
  float offsets[kMaxHullFeatures + 1];  // plane offsets in the shape's frame
  uint8_t support[kMaxHullFeatures + 1];
  // Per face, set by the face scan: how far the point inside the other shape lies behind the
  // plane, and the normal's product with the reference direction.
  float behind[kMaxHullFeatures + 1];
  float facing[kMaxHullFeatures + 1];
  Vec3 inside;
  float inradius = 0.0f;
  bool atOrigin = false;

  const Vec3& Vertex(int v) const { return vertices[v]; }
  const Vec3& Plane(int f) const { return planes[f]; }
};

// Places a shape by t: every vertex and plane at once (a touching pair reads most of them,
// and one loop over them costs less than placing each on first use). A shape at the origin of
// the frame the test works in (`atOrigin`, t the identity) has them copied, as they need no
// turning.
void Place(const HullView& view, const Transform& t, bool atOrigin, PlacedShape& placed) {
  placed.view = &view;
  placed.t = t;
  placed.atOrigin = atOrigin;
  Vec3 sum;
  for (int v = 0; v < view.vertexCount; ++v) sum += view.vertices[v];
  const Vec3 centre = sum * (1.0f / static_cast<float>(view.vertexCount));
  placed.inside = atOrigin ? centre : t.Apply(centre);
  float nearest = 1e30f;
  for (int f = 0; f < view.faceCount; ++f) {
    const Vec3& n = view.planes[f];
    placed.offsets[f] = LocalOffset(view, f);
    nearest = std::min(nearest, placed.offsets[f] - Dot(n, centre));
  }
  placed.inradius = std::max(0.0f, nearest * kInradiusShare);
  std::fill(placed.support, placed.support + view.faceCount, kEndOfList);
  if (atOrigin) {
    std::copy(view.vertices, view.vertices + view.vertexCount, placed.vertices);
    for (int f = 0; f < view.faceCount; ++f) {
      placed.planes[f] = view.planes[f];
      placed.planes[f].w = placed.offsets[f];
    }
  } else {
    for (int v = 0; v < view.vertexCount; ++v) placed.vertices[v] = t.Apply(view.vertices[v]);
    for (int f = 0; f < view.faceCount; ++f) {
      placed.planes[f] = PlacedPlane(view, t, placed.offsets[f], f);
    }
  }
}

// The corners of the flat side of a shape that face f belongs to (every face reached from f
// across edges whose normals agree with f's), placed, and in order around the side's normal
// `n`.
void FlatSide(PlacedShape& shape, int f, const Vec3& n, Polygon& poly) {
  const HullView& view = *shape.view;
  uint8_t inSide[kMaxHullFeatures + 1] = {};
  uint8_t taken[kMaxHullFeatures + 1] = {};
  uint8_t stack[kMaxHullFeatures + 1];
  int top = 0;
  stack[top++] = static_cast<uint8_t>(f);
  inSide[f] = 1;
  poly.count = 0;
  const Vec3 local = view.planes[f];
  while (top > 0) {
    const int g = stack[--top];
    const uint8_t* vertices = view.FaceVertices(g);
    for (int k = 0; k < view.faceDegree; ++k) {
      if (!taken[vertices[k]] && poly.count < kMaxPolygon) {
        taken[vertices[k]] = 1;
        poly.points[poly.count++] = shape.Vertex(vertices[k]);
      }
    }
    const uint8_t* neighbours = view.FaceNeighbours(g);
    for (int k = 0; k < view.faceDegree; ++k) {
      const int h = neighbours[k];
      if (inSide[h] || Dot(view.planes[h], local) < kCoplanarCosine) continue;
      inSide[h] = 1;
      stack[top++] = static_cast<uint8_t>(h);
    }
  }
  // Order the corners by angle about their centre.
  Vec3 centre;
  for (int i = 0; i < poly.count; ++i) centre += poly.points[i];
  centre *= 1.0f / static_cast<float>(poly.count);
  Vec3 t1, t2;
  BasisFromNormal(n, t1, t2);
  float angle[kMaxPolygon];
  for (int i = 0; i < poly.count; ++i) {
    const Vec3 d = poly.points[i] - centre;
    angle[i] = PseudoAngle(Dot(d, t1), Dot(d, t2));
  }
  for (int i = 1; i < poly.count; ++i) {
    for (int j = i; j > 0 && angle[j] < angle[j - 1]; --j) {
      std::swap(angle[j], angle[j - 1]);
      std::swap(poly.points[j], poly.points[j - 1]);
    }
  }
}

// Face contact points: the flat side of the incident shape facing the reference face,
// clipped against the sides of the reference face's flat side; each point kept while no
// shallower than -manifold.margin. `referenceIsB` tells whose face the normal comes from.
void FaceManifold(PlacedShape& ref, int face, PlacedShape& inc, bool referenceIsB,
                  ContactManifold& manifold) {
  manifold.count = 0;
  const Vec3& placed = ref.Plane(face);
  const Vec3 n(placed.x, placed.y, placed.z);
  const float offset = Dot(n, ref.Vertex(ref.view->FaceVertices(face)[0]));
  int incident = 0;
  float lowest = 2.0f;
  for (int f = 0; f < inc.view->faceCount; ++f) {
    const float d = Dot(inc.Plane(f), n);
    if (d < lowest) {
      lowest = d;
      incident = f;
    }
  }
  Polygon side;
  FlatSide(ref, face, n, side);
  Polygon clipped[2];
  FlatSide(inc, incident, -n, clipped[0]);
  int current = 0;
  for (int i = 0; i < side.count && clipped[current].count > 0; ++i) {
    const Vec3& a = side.points[i];
    const Vec3& b = side.points[(i + 1) % side.count];
    Vec3 outward = Cross(b - a, n);
    outward.Normalize();
    ClipAgainst(clipped[current], a, outward, clipped[1 - current]);
    current = 1 - current;
  }
  const Polygon& points = clipped[current];
  Vec3 kept[kMaxClipped];
  float depth[kMaxClipped];
  int count = 0;
  for (int i = 0; i < points.count; ++i) {
    const float d = offset - Dot(n, points.points[i]);
    if (d < -manifold.margin) continue;
    kept[count] = points.points[i];
    depth[count++] = d;
  }
  int keep[kManifoldCapacity];
  const Vec3 normal = referenceIsB ? n : -n;
  const int chosen = ReduceToFour(kept, depth, count, normal, keep);
  for (int i = 0; i < chosen; ++i) {
    ManifoldPoint& p = manifold.points[i];
    const Vec3& q = kept[keep[i]];
    p.depth = depth[keep[i]];
    // The incident point lies on the incident shape; its partner on the reference face.
    if (referenceIsB) {
      p.pointA = q;
      p.pointB = q + p.depth * normal;
    } else {
      p.pointB = q;
      p.pointA = q - p.depth * normal;
    }
  }
  manifold.count = chosen;
}

// The vertex of `b` with the least projection on face f of `a`, found once, in b's frame.
int SupportAgainst(PlacedShape& a, const PlacedShape& b, int f) {
  if (a.support[f] != kEndOfList) return a.support[f];
  const Vec3& n = a.Plane(f);
  const int v = LeastVertex(*b.view, b.atOrigin ? n : TransposeMul(b.t.rot, n));
  a.support[f] = static_cast<uint8_t>(v);
  return v;
}

// The overlap x = s + margin above which an axis turned against the reference direction D
// scores under the query's best: it scores at most -x / ((x + |D|)·|D|). Kept for the best
// score it was worked out for.
struct OverlapFloor {
  float score = 1.0f;
  float overlap = 0.0f;
  float For(const FeatureQuery& q) {
    if (q.bestScore != score) {
      score = q.bestScore;
      const float length = q.referenceLength;
      const float k = -score * (1.0f + kBoundSlack) * length;
      overlap = k < 1.0f ? k * length / (1.0f - k) : 1e30f;
    }
    return overlap;
  }
};

// Whether an axis n of A whose overlap is at least `least` can neither separate the shapes
// nor beat the best score: its x = least + margin clears the floor. `facing`, the most n·D
// can be, tells whether the axis may point along D instead, where it scores below -1 / |D|
// (under the best) while x exceeds n·D. `reversed` is set for edge axes, which the reference
// turns round and whose distance it negates where they face along D: then the overlap less
// the margin must exceed n·D.
bool AxisCannotCount(const FeatureQuery& q, OverlapFloor& floor, float least, float facing,
                     bool reversed) {
  const float x = least + q.margin;
  if (!(x > floor.For(q))) return false;
  if (facing <= 0.0f) return true;
  const float reach = reversed ? least - q.margin : x;
  return reach > facing && q.bestScore * q.referenceLength > -1.0f;
}

// Scores face f of query A against B's support vertex; false when it separates the shapes.
bool ScoreFace(FeatureQuery& q, PlacedShape& a, PlacedShape& b, int f) {
  const int v = SupportAgainst(a, b, f);
  const Vec3& n = a.Plane(f);
  bool improved = false;
  return NoteFace(q, f, v, n, n.w - Dot(n, b.Vertex(v)), improved);
}

// Every face of query A against query B. B's support vertex against a face lies at least B's
// inner radius beyond the point inside B, which bounds the face's overlap from below: faces
// the bound rules out are not scored. The face of the best bound goes first, so that the bound
// bites early. False when a face separates the shapes.
bool ScanFaces(FeatureQuery& q, PlacedShape& a, PlacedShape& b) {
  const int32_t count = q.viewA.faceCount;
  // B's inside point and the reference direction in A's frame, where the normals are given.
  const Vec3 inside = TransposeMul(a.t.rot, b.inside - a.t.pos);
  const Vec3 reference = TransposeMul(a.t.rot, q.reference);
  int first = 0;
  float firstBound = kNoScore;
  for (int f = 0; f < count; ++f) {
    const Vec3& n = q.viewA.planes[f];
    a.behind[f] = a.offsets[f] - Dot(n, inside);
    a.facing[f] = Dot(n, reference);
    const float bound =
        ScoreOfFacing(a.behind[f] + b.inradius + q.margin, a.facing[f], q.referenceLength);
    if (bound > firstBound) {
      firstBound = bound;
      first = f;
    }
  }
  if (!ScoreFace(q, a, b, first)) return false;
  OverlapFloor floor;
  for (int f = 0; f < count; ++f) {
    if (f == first || AxisCannotCount(q, floor, a.behind[f] + b.inradius, a.facing[f], false)) {
      continue;
    }
    if (!ScoreFace(q, a, b, f)) return false;
  }
  return true;
}

// The arc of A's edge e from its placed vertices and normals.
void PlaceArcA(const FeatureQuery& q, PlacedShape& a, int e, EdgeArcs& arcs) {
  const HullEdge& edge = q.viewA.edges[e];
  arcs.normalsA[edge.face0] = a.Plane(edge.face0);
  arcs.normalsA[edge.face1] = a.Plane(edge.face1);
  arcs.arcA[e] = Cross(arcs.normalsA[edge.face1], arcs.normalsA[edge.face0]);
  arcs.startA[e] = a.Vertex(edge.vertex0);
  arcs.runA[e] = a.Vertex(edge.vertex1) - arcs.startA[e];
}

// The arc of B's edge e from its placed vertices and normals, unless `placed` marks it done.
void PlaceArcB(const FeatureQuery& q, PlacedShape& b, int e, uint8_t* placed, EdgeArcs& arcs) {
  if (placed[e]) return;
  placed[e] = 1;
  const HullEdge& edge = q.viewB.edges[e];
  arcs.nudgedB[e][0] = -b.Plane(edge.face0);
  arcs.nudgedB[e][1] = -b.Plane(edge.face1);
  arcs.arcB[e] = Cross(arcs.nudgedB[e][1], arcs.nudgedB[e][0]);
  arcs.startB[e] = b.Vertex(edge.vertex0);
  arcs.runB[e] = b.Vertex(edge.vertex1) - arcs.startB[e];
}

// Edge eA of A against every edge of B; false when a pair separates the shapes.
bool PairWithEveryEdge(FeatureQuery& q, EdgeArcs& arcs, PlacedShape& b, uint8_t* placed, int eA,
                       bool& improved) {
  for (int eB = 0; eB < q.viewB.EdgeCount(); ++eB) {
    PlaceArcB(q, b, eB, placed, arcs);
    const PairOutcome outcome = EvaluateEdgePair(q, arcs, eA, eB, false);
    if (outcome == PairOutcome::Separating) return false;
    if (outcome == PairOutcome::Improved) improved = true;
  }
  return true;
}

// Whether no edge pair on the arc of A's edge eA can separate the shapes or beat the best
// score, so that the arc need not be walked. Along every direction n of the arc the edge is
// A's support, so the overlap along n is at least n·(P - c) + r for a point P of the edge,
// the point c inside B and B's inner radius r; at the arc's ends n·(P - c) is how far c lies
// behind the faces. A direction of the arc is l·n0 + m·n1 with l, m >= 0 and
// 1 <= l + m <= 1 / cos(half the arc's angle), which carries the ends' values (and their
// products with the reference direction) to the whole arc.
bool ArcCannotCount(const FeatureQuery& q, OverlapFloor& floor, const PlacedShape& a,
                    const PlacedShape& b, int eA) {
  const HullEdge& edge = q.viewA.edges[eA];
  float least = std::min(a.behind[edge.face0], a.behind[edge.face1]);
  float facing = std::max(a.facing[edge.face0], a.facing[edge.face1]);
  // Carried to the whole arc, a negative least only falls: an arc whose ends already leave
  // it under the floor needs no arc angle.
  if (least < 0.0f && !(least + b.inradius + q.margin > floor.For(q))) return false;
  if (least < 0.0f || facing > 0.0f) {
    const float halfCosine = std::sqrt(std::max(
        0.0f, 0.5f * (1.0f + Dot(q.viewA.planes[edge.face0], q.viewA.planes[edge.face1]))));
    if (!(halfCosine > kLeastHalfCosine)) return false;
    if (least < 0.0f) least /= halfCosine;
    if (facing > 0.0f) facing /= halfCosine;
  }
  return AxisCannotCount(q, floor, least + b.inradius, facing, true);
}

// Every edge pair whose Gauss arcs cross, found by walking B's Gauss map along each arc of A.
// On that map each vertex of B owns the region of directions it is the support vertex
// against, bounded by the arcs of its edges. The arc of an edge of A runs from its first
// face's normal, in the region of B's support vertex against that face, to its second
// face's, and leaves each region it passes through one of the region's edges: those are its
// crossing pairs. An arc inside one region crosses nothing. A walk that rounding stops short
// (an arc through a corner of the map) falls back to every edge of B.
bool WalkGaussMap(FeatureQuery& q, EdgeArcs& arcs, PlacedShape& a, PlacedShape& b, bool& improved) {
  const int32_t edgesB = q.viewB.EdgeCount();
  uint8_t placed[kMaxHullFeatures + 1];
  std::fill(placed, placed + edgesB, 0);
  OverlapFloor floor;
  for (int32_t eA = 0; eA < q.viewA.EdgeCount(); ++eA) {
    if (ArcCannotCount(q, floor, a, b, eA)) continue;
    const HullEdge& edge = q.viewA.edges[eA];
    const int target = SupportAgainst(a, b, edge.face1);
    int region = SupportAgainst(a, b, edge.face0);
    if (region == target) continue;
    PlaceArcA(q, a, eA, arcs);
    int entered = kEndOfList;
    for (int32_t steps = 0; region != target; ++steps) {
      int exit = kEndOfList;
      for (const uint8_t* e = q.viewB.EdgesAt(region); *e != kEndOfList; ++e) {
        if (*e == entered) continue;
        PlaceArcB(q, b, *e, placed, arcs);
        if (ArcsCross(arcs, q, eA, *e, false)) {
          exit = *e;
          break;
        }
      }
      if (exit == kEndOfList || steps == edgesB) {
        if (!PairWithEveryEdge(q, arcs, b, placed, eA, improved)) return false;
        break;
      }
      const PairOutcome outcome = ScoreEdgePair(q, arcs, eA, exit);
      if (outcome == PairOutcome::Separating) return false;
      if (outcome == PairOutcome::Improved) improved = true;
      const HullEdge& crossed = q.viewB.edges[exit];
      region = crossed.vertex0 == region ? crossed.vertex1 : crossed.vertex0;
      entered = exit;
    }
  }
  return true;
}

// Whether the face a pair's hint names still separates the shapes of query `ab`, scored with
// the arithmetic of the face scan (ScanFaces, NoteFace): a face of B as the query with the
// roles turned scores it.
bool HintedFaceSeparates(const PairHint& hint, const FeatureQuery& ab) {
  if (hint.kind == PairHint::kNone) return false;
  const bool ofB = hint.kind == PairHint::kFaceOfB;
  const HullView& owner = ofB ? ab.viewB : ab.viewA;
  const HullView& other = ofB ? ab.viewA : ab.viewB;
  const Transform& to = ofB ? *ab.transformB : *ab.transformA;
  const Transform& tt = ofB ? *ab.transformA : *ab.transformB;
  const int f = hint.face;
  if (f >= owner.faceCount) return false;
  const Vec3 n = PlacedPlane(owner, to, LocalOffset(owner, f), f);
  const int v = LeastVertex(other, TransposeMul(tt.rot, n));
  const float s = n.w - Dot(n, tt.Apply(other.vertices[v]));
  const Vec3 reference = ofB ? -ab.reference : ab.reference;
  const float length = ofB ? Length(reference) : ab.referenceLength;
  return SeparationScore(n, s + ab.margin, reference, length) >= 0.0f;
}

// Remembers the face that separated the shapes, or that no face did.
void NoteSeparatingFace(PairHint* hint, PairHint::Kind kind, int face) {
  if (hint == nullptr) return;
  hint->kind = kind;
  hint->face = static_cast<uint8_t>(face);
}

// The scratch of one convex pair test, shared by every test of a thread: both shapes placed
// and the edge arcs.
struct PairScratch {
  PlacedShape a;
  PlacedShape b;
  EdgeArcs arcs;
};

}  // namespace

float SeparationScore(const Vec3& axis, float distance, const Vec3& reference,
                      float referenceLength) {
  return ScoreOfFacing(distance, Dot(axis, reference), referenceLength);
}

bool FaceSearch(FeatureQuery& q, int32_t startFace) {
  SearchMarks marks;
  std::fill(marks.visited, marks.visited + q.viewA.faceCount, 0);
  marks.visited[startFace] = 1;
  bool improved = false;
  if (!EvaluateFace(q, startFace, improved)) return false;
  int current = startFace;
  for (;;) {
    improved = false;
    const uint8_t* neighbours = q.viewA.FaceNeighbours(current);
    for (int k = 0; k < q.viewA.faceDegree; ++k) {
      const int g = neighbours[k];
      if (marks.visited[g]) continue;
      marks.visited[g] = 1;
      if (!EvaluateFace(q, g, improved)) return false;
    }
    if (!improved) break;
    current = q.featureA;
  }
  // The climb can stop at a face short of the best or of a separating one: the faces it did
  // not reach are tried too, unless a bound shows they can do neither.
  const FaceBound bound = MakeFaceBound(q);
  for (int f = 0; f < q.viewA.faceCount; ++f) {
    if (marks.visited[f] || bound.Excludes(q, f)) continue;
    if (!EvaluateFace(q, f, improved)) return false;
  }
  return true;
}

bool EdgeSearch(FeatureQuery& q, bool bFaceWon, int32_t a, int32_t b, bool& improved,
                bool flatTriangleB, const Vec3* sideNormalsB) {
  improved = false;
  const int32_t edgesA = q.viewA.EdgeCount();
  const int32_t edgesB = q.viewB.EdgeCount();
  EdgeWorklist list(edgesA, edgesB);
  // Scratch shared by every edge search of a thread and overwritten by each: its arrays are
  // too large to construct on every call.
  thread_local EdgeArcs arcs;
  BuildArcs(q, flatTriangleB, sideNormalsB, arcs);
  if (!bFaceWon) {
    SeedPairs(list, q.viewA.FaceEdges(a), q.viewA.faceDegree, q.viewB.EdgesAt(b), kMaxHullFeatures);
  } else {
    SeedPairs(list, q.viewA.EdgesAt(a), kMaxHullFeatures, q.viewB.FaceEdges(b), q.viewB.faceDegree);
  }
  while (list.pendingCount > 0) {
    const EdgePair pair = list.pending[--list.pendingCount];
    const PairOutcome outcome = EvaluateEdgePair(q, arcs, pair.a, pair.b, flatTriangleB);
    if (outcome == PairOutcome::Separating) return false;
    if (outcome != PairOutcome::Improved) continue;
    improved = true;
    ExpandPairs(list, q, pair.a, pair.b);
  }
  // The climb can stop short of the best pair, or of a separating one: the pairs it did not
  // reach are tried once each. For each edge of A, B's faces are first sorted to the sides of
  // the edge's arc circle; a pair whose two faces of B lie on one side fails the Gauss-map
  // test at once. (A flat triangle's nudged normals differ per edge: its three edges are
  // tried in full.)
  int8_t side[kMaxHullFeatures + 1];
  for (int32_t i = 0; i < edgesA; ++i) {
    if (!flatTriangleB) {
      for (int f = 0; f < q.viewB.faceCount; ++f) {
        const float d = Dot(arcs.normalsB[f], arcs.arcA[i]);
        side[f] = static_cast<int8_t>((d > 0.0f) - (d < 0.0f));
      }
    }
    for (int32_t j = 0; j < edgesB; ++j) {
      if (list.Taken(i, j)) continue;
      const HullEdge& eb = q.viewB.edges[j];
      if (!flatTriangleB && side[eb.face0] * side[eb.face1] >= 0) continue;
      const PairOutcome outcome = EvaluateEdgePair(q, arcs, i, j, flatTriangleB);
      if (outcome == PairOutcome::Separating) return false;
      if (outcome == PairOutcome::Improved) improved = true;
    }
  }
  return true;
}

bool ConvexConvexTest(CollisionResult& result, const TConvex& a, const Transform& ta,
                      const TConvex& b, const Transform& tb, ContactManifold* manifold) {
  result.valid = 0;
  if (manifold != nullptr) manifold->count = 0;
  const float margin = MarginOf(manifold);
  if (!SpheresMeet(a, ta, b, tb, margin)) return false;
  // The search works in A's frame: A's vertices and planes need no placing, and B is placed
  // by its pose relative to A. The answer is turned into world coordinates at the end.
  const Transform origin;
  const Transform relative = Inverse(ta) * tb;
  Vec3 cornersA[8];
  Vec3 cornersB[8];
  FeatureQuery ab;
  ab.boxA = a.type == Box;
  ab.boxB = b.type == Box;
  InitView(ab.viewA, a, cornersA);
  InitView(ab.viewB, b, cornersB);
  ab.transformA = &origin;
  ab.transformB = &relative;
  ab.margin = margin;
  const Vec3 reference = TransposeMul(ta.rot, ta.pos - tb.pos - kReferenceOffset);
  SetReference(ab, reference);
  PairHint* hint = manifold != nullptr ? manifold->hint : nullptr;
  if (hint != nullptr && HintedFaceSeparates(*hint, ab)) return false;
  // Too large to construct on every call; each test overwrites what it reads.
  thread_local PairScratch scratch;
  Place(ab.viewA, origin, true, scratch.a);
  Place(ab.viewB, relative, false, scratch.b);
  if (!ScanFaces(ab, scratch.a, scratch.b)) {
    NoteSeparatingFace(hint, PairHint::kFaceOfA, ab.featureA);
    return false;
  }

  // B's faces, with the roles turned.
  FeatureQuery ba;
  ba.boxA = ab.boxB;
  ba.boxB = ab.boxA;
  ba.viewA = ab.viewB;
  ba.viewB = ab.viewA;
  ba.transformA = &relative;
  ba.transformB = &origin;
  ba.bestScore = ab.bestScore;
  ba.margin = ab.margin;
  SetReference(ba, -reference);
  if (!ScanFaces(ba, scratch.b, scratch.a)) {
    NoteSeparatingFace(hint, PairHint::kFaceOfB, ba.featureA);
    return false;
  }
  NoteSeparatingFace(hint, PairHint::kNone, 0);

  const bool bFaceWon = ba.bestScore > ab.bestScore;
  FeatureQuery edges = ab;
  edges.bestScore = std::max(ab.bestScore, ba.bestScore);
  bool improved = false;
  if (!WalkGaussMap(edges, scratch.arcs, scratch.a, scratch.b, improved)) return false;

  Vec3 pointA, pointB;
  if (improved && EdgeContactPoints(edges, pointA, pointB)) {
    const Vec3 normal = -Vec3(edges.bestAxis.x, edges.bestAxis.y, edges.bestAxis.z);
    WriteContact(result, ta.Apply(pointA), ta.Apply(pointB), ta.rot * normal, edges.bestAxis.w);
    return true;
  }
  // An edge axis whose closest points lie beyond the edges is no edge contact: the shapes
  // overlap on every axis tried, so the best face answers.
  Vec3 normal;
  float depth;
  FaceContact(ab, ba, bFaceWon, pointA, pointB, normal, depth);
  WriteContact(result, ta.Apply(pointA), ta.Apply(pointB), ta.rot * normal, depth);
  if (manifold != nullptr) {
    if (bFaceWon) {
      FaceManifold(scratch.b, ba.featureA, scratch.a, true, *manifold);
    } else {
      FaceManifold(scratch.a, ab.featureA, scratch.b, false, *manifold);
    }
    PlaceManifold(*manifold, ta);
  }
  return true;
}

void LoadTriangle(ScratchTriangle& tri, const Vec3& v0, const Vec3& v1, const Vec3& v2) {
  tri.vertices[0] = v0;
  tri.vertices[1] = v1;
  tri.vertices[2] = v2;
  const Vec3 n = Normalized(Cross(v1 - v0, v2 - v0));
  tri.planes[0] = n;
  tri.planes[0].w = Dot(n, v0);
  tri.planes[1] = -n;
  tri.planes[1].w = -Dot(n, v0);
  for (int j = 0; j < 3; ++j) {
    tri.sideNormals[j] = Normalized(Cross(n, tri.vertices[(j + 1) % 3] - tri.vertices[j]));
  }
}

bool ConvexTriangleTest(TriangleContact& contact, const TConvex& a, const Transform& ta,
                        const ScratchTriangle& tri, const Vec3& centroid) {
  contact.hit = 0;
  const Transform identity;
  Vec3 cornersA[8];
  FeatureQuery ab;
  ab.boxA = a.type == Box;
  InitView(ab.viewA, a, cornersA);
  ab.viewB.InitTriangle(tri.vertices, tri.planes);
  ab.transformA = &ta;
  ab.transformB = &identity;
  const Vec3 reference = ta.pos + kReferenceOffset - centroid;
  SetReference(ab, reference);
  if (!FaceSearch(ab, 0)) return false;

  // The triangle's two faces, scored directly against A's support vertex.
  FeatureQuery ba;
  ba.viewA = ab.viewB;
  ba.viewB = ab.viewA;
  ba.boxB = ab.boxA;
  ba.transformA = &identity;
  ba.transformB = &ta;
  SetReference(ba, -reference);
  bool faceImproved = false;
  for (int k = 0; k < 2; ++k) {
    if (!EvaluateFace(ba, k, faceImproved)) return false;
  }
  const bool bFaceWon = ba.bestScore > ab.bestScore;

  FeatureQuery edges = ab;
  edges.bestScore = std::max(ab.bestScore, ba.bestScore);
  bool improved = false;
  const int32_t featureA = bFaceWon ? ba.featureB : ab.featureA;
  const int32_t featureB = bFaceWon ? ba.featureA : ab.featureB;
  if (!EdgeSearch(edges, bFaceWon, featureA, featureB, improved, true, tri.sideNormals)) {
    return false;
  }
  Vec3 pointA, pointB, normal;
  float depth;
  contact.edgeContact = improved && EdgeContactPoints(edges, pointA, pointB);
  if (contact.edgeContact) {
    normal = -Vec3(edges.bestAxis.x, edges.bestAxis.y, edges.bestAxis.z);
    depth = edges.bestAxis.w;
  } else {
    FaceContact(ab, ba, bFaceWon, pointA, pointB, normal, depth);
  }
  contact.pointA = pointA;
  contact.pointB = pointB;
  contact.normal = normal;
  contact.depth = depth;
  contact.hit = 1;
  return true;
}

namespace {

// The manifold of a hull lying on triangles with the contact normal n (from the triangles
// towards the hull): from every triangle facing within kNeighbourCosine of n, the hull
// vertices whose foot along n lies on the triangle within the margin of its plane, and the
// triangle's vertices under the hull, within the margin of its lowest level along n. Each
// point keeps its own depth along n; a point deeper than the hull is thick lies on its far
// side and is not taken.
void HullListManifold(const TConvex& hull, const Transform& th, const TConvex& list, const Vec3& n,
                      ContactManifold& manifold) {
  manifold.count = 0;
  HullView view;
  view.InitHull(*hull.Hull());
  Vec3 corners[kMaxHullFeatures + 1];
  float lowest = 1e30f;
  float highest = -1e30f;
  for (int v = 0; v < view.vertexCount; ++v) {
    corners[v] = th.Apply(view.vertices[v]);
    lowest = std::min(lowest, Dot(n, corners[v]));
    highest = std::max(highest, Dot(n, corners[v]));
  }
  const float thickness = highest - lowest;
  auto usable = [&](float depth) { return depth >= -kContactMargin && depth <= thickness; };
  // A point at the hull's lowest level lies under the hull when no face plane has it outside.
  auto underHull = [&](const Vec3& p) {
    const Vec3 local = TransposeMul(th.rot, p - th.pos);
    for (int f = 0; f < view.faceCount; ++f) {
      const Vec3& plane = view.planes[f];
      if (Dot(plane, local - view.vertices[view.FaceVertices(f)[0]]) > kContactMargin) {
        return false;
      }
    }
    return true;
  };
  Vec3 onHull[kMaxClipped];
  float depth[kMaxClipped];
  int count = 0;
  bool cornerTaken[kMaxHullFeatures + 1] = {};
  const int32_t* indices = list.TriangleIndices();
  for (int32_t i = 0; i < list.TriangleIndexCount(); ++i) {
    const WorldTriangle t(list.Triangles()[indices[i]], list.vertices);
    if (t.Degenerate() || std::fabs(Dot(t.normal, n)) < kNeighbourCosine) continue;
    for (int c = 0; c < view.vertexCount && count < kMaxClipped; ++c) {
      float d = 0.0f;
      if (cornerTaken[c] || !DepthAlong(t, corners[c], n, d) || !usable(d)) continue;
      cornerTaken[c] = true;
      onHull[count] = corners[c];
      depth[count++] = d;
    }
    for (const Vec3& v : t.vertex) {
      const float d = Dot(n, v) - lowest;
      if (count == kMaxClipped || !usable(d) || !underHull(v - d * n)) continue;
      onHull[count] = v - d * n;
      depth[count++] = d;
    }
  }
  int keep[kManifoldCapacity];
  const int chosen = ReduceToFour(onHull, depth, count, n, keep);
  for (int k = 0; k < chosen; ++k) {
    ManifoldPoint& p = manifold.points[k];
    p.pointA = onHull[keep[k]];
    p.depth = depth[keep[k]];
    p.pointB = p.pointA + p.depth * n;
  }
  manifold.count = chosen;
}

}  // namespace

void ConvexTriangleListTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                            const TConvex& list, ContactManifold* manifold) {
  if (manifold != nullptr) manifold->count = 0;
  TriangleContact records[2];
  TriangleContact* best = &records[0];
  TriangleContact* candidate = &records[1];
  best->depth = kNoScore;
  best->hit = 0;
  int32_t material = 0;
  const int32_t* indices = list.TriangleIndices();
  const MeshTriangle* triangles = list.Triangles();
  ScratchTriangle tri;
  for (int32_t i = 0; i < list.TriangleIndexCount(); ++i) {
    const MeshTriangle& m = triangles[indices[i]];
    LoadTriangle(tri, list.vertices[m.vertexIndex0], list.vertices[m.vertexIndex1],
                 list.vertices[m.vertexIndex2]);
    const Vec3 centroid = (tri.vertices[0] + tri.vertices[1] + tri.vertices[2]) * 0.33333334f;
    if (ConvexTriangleTest(*candidate, hull, th, tri, centroid) && candidate->depth > best->depth) {
      std::swap(best, candidate);
      material = m.materialIndex;
    }
  }
  if (!best->hit) {
    result.valid = 0;
    return;
  }
  WriteContact(result, best->pointA, best->pointB, best->normal, best->depth);
  result.materialB = material;
  if (manifold != nullptr && !best->edgeContact) {
    HullListManifold(hull, th, list, best->normal, *manifold);
  }
}

namespace {

// Closest point of the triangle abc to p.
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a;
  const Vec3 ac = c - a;
  const Vec3 ap = p - a;
  const float d1 = Dot(ab, ap);
  const float d2 = Dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const Vec3 bp = p - b;
  const float d3 = Dot(ab, bp);
  const float d4 = Dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const float d5 = Dot(ab, cp);
  const float d6 = Dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const float sum = va + vb + vc;
  if (!(sum > 0.0f)) return a;
  return a + ab * (vb / sum) + ac * (vc / sum);
}

// Signed distance of a point to a hull, everything in the hull's frame: the distance to the
// nearest surface point outside, minus the distance to the nearest face inside. `surface` is
// the nearest surface point and `normal` the unit direction from it out towards the point
// (inside: the nearest face's normal).
struct HullDistance {
  float distance;
  Vec3 surface;
  Vec3 normal;
};

HullDistance SignedDistance(const HullView& view, const Vec3& p) {
  HullDistance out{-1e30f, p, view.planes[0]};
  int nearest = 0;
  for (int f = 0; f < view.faceCount; ++f) {
    const float d =
        Dot(view.planes[f], p) - Dot(view.planes[f], view.vertices[view.FaceVertices(f)[0]]);
    if (d > out.distance) {
      out.distance = d;
      nearest = f;
    }
  }
  const Vec3 n = view.planes[nearest];
  if (out.distance <= 0.0f) {
    out.normal = Vec3(n.x, n.y, n.z);
    out.surface = p - out.distance * out.normal;
    return out;
  }
  // Outside: the nearest point lies on a face that the point sees.
  float bestSquared = 1e30f;
  for (int f = 0; f < view.faceCount; ++f) {
    const uint8_t* v = view.FaceVertices(f);
    const Vec3& a = view.vertices[v[0]];
    if (Dot(view.planes[f], p - a) <= 0.0f) continue;
    const Vec3 q = ClosestOnTriangle(p, a, view.vertices[v[1]], view.vertices[v[2]]);
    const float d2 = LengthSquared(p - q);
    if (d2 < bestSquared) {
      bestSquared = d2;
      out.surface = q;
    }
  }
  const float distance = std::sqrt(bestSquared);
  out.distance = distance;
  // A point too near the surface for a direction takes the face normal.
  out.normal =
      distance > kCoincidentDistance ? (p - out.surface) * (1.0f / distance) : Vec3(n.x, n.y, n.z);
  return out;
}

// A round shape of radius r about the local point `centre` against the hull: contact when
// the centre is nearer than r + margin. A is the hull, so the normal points from the round
// shape towards the hull.
void RoundContact(CollisionResult& result, const Transform& th, const HullDistance& d, float r,
                  float margin) {
  if (d.distance >= r + margin) {
    result.valid = 0;
    return;
  }
  const Vec3 normal = -(th.rot * d.normal);
  const Vec3 pointA = th.Apply(d.surface);
  const float depth = r - d.distance;
  WriteContact(result, pointA, pointA + depth * normal, normal, depth);
}

}  // namespace

void HullSphereTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                    const TConvex& sphere, const Transform& ts, ContactManifold* manifold) {
  HullView view;
  view.InitHull(*hull.Hull());
  const Vec3 centre = TransposeMul(th.rot, ts.pos - th.pos);
  RoundContact(result, th, SignedDistance(view, centre), sphere.Radius(), MarginOf(manifold));
}

// The signed distance to a convex set is convex along a segment, so a golden-section search
// finds the segment's nearest point.
void HullCylinderTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                      const TConvex& cylinder, const Transform& tc, ContactManifold* manifold) {
  HullView view;
  view.InitHull(*hull.Hull());
  const Vec3 axis = tc.rot.col[1] * cylinder.HalfHeight();
  const Vec3 p0 = TransposeMul(th.rot, tc.pos - axis - th.pos);
  const Vec3 p1 = TransposeMul(th.rot, tc.pos + axis - th.pos);
  const float ratio = 0.618034f;
  float lo = 0.0f;
  float hi = 1.0f;
  float t1 = hi - ratio * (hi - lo);
  float t2 = lo + ratio * (hi - lo);
  float f1 = SignedDistance(view, p0 + (p1 - p0) * t1).distance;
  float f2 = SignedDistance(view, p0 + (p1 - p0) * t2).distance;
  for (int i = 0; i < kSegmentSearchSteps; ++i) {
    if (f1 <= f2) {
      hi = t2;
      t2 = t1;
      f2 = f1;
      t1 = hi - ratio * (hi - lo);
      f1 = SignedDistance(view, p0 + (p1 - p0) * t1).distance;
    } else {
      lo = t1;
      t1 = t2;
      f1 = f2;
      t2 = lo + ratio * (hi - lo);
      f2 = SignedDistance(view, p0 + (p1 - p0) * t2).distance;
    }
  }
  // The ends are candidates too: the search only brackets the minimum inside (0, 1).
  HullDistance best = SignedDistance(view, p0 + (p1 - p0) * (0.5f * (lo + hi)));
  for (const Vec3& end : {p0, p1}) {
    const HullDistance d = SignedDistance(view, end);
    if (d.distance < best.distance) best = d;
  }
  RoundContact(result, th, best, cylinder.Radius(), MarginOf(manifold));
}

}  // namespace halvorn
