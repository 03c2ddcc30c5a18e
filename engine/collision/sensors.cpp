#include "collision/sensors.h"

#include <algorithm>
#include <cmath>

#include "collision/mesh_triangle.h"
#include "core/body.h"

namespace halvorn {

namespace {

// Entry and exit parameters of the slab test start this far out, beyond any segment.
constexpr float kSlabUnbounded = 1e6f;
// A direction component below this in magnitude runs parallel to that axis's slab.
constexpr float kParallelComponent = 1e-6f;
constexpr int kNoAxis = -1;

// Slab test of a segment against a box about its own origin: the segment enters where the
// last of the three slabs is entered, and misses when it leaves one slab before entering
// another, ends before the box or lies wholly behind its start.
void BoxSegmentTest(Sensor& segment, const TConvex& box, const Transform& pose) {
  const Vec3 h = box.HalfExtents();
  const Vec3& o = segment.origin;
  const Vec3& d = segment.direction;
  float entry = -kSlabUnbounded;
  float exit = kSlabUnbounded;
  int entryAxis = kNoAxis;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < kParallelComponent) {
      if (o[i] < -h[i] || o[i] > h[i]) return;
      // A segment exactly parallel to the slab and within it is bounded by the others only.
      if (d[i] == 0.0f) continue;
    }
    const float t1 = (-h[i] - o[i]) / d[i];
    const float t2 = (h[i] - o[i]) / d[i];
    const float nearT = std::min(t1, t2);
    const float farT = std::max(t1, t2);
    if (nearT > entry) {
      entry = nearT;
      entryAxis = i;
    }
    if (farT < exit) exit = farT;
    if (exit < entry || exit < 0.0f) return;
  }
  // No entry face (a segment of no length inside the box) gives no normal: no hit.
  if (entry > 1.0f || entryAxis == kNoAxis) return;
  const Vec3 hit = o + d * entry;
  // Length reads a square below kZeroLengthSquared as 0.
  segment.hitDepth = Length(o + d - hit);
  const float outward = d[entryAxis] < 0.0f ? 1.0f : -1.0f;
  segment.hitNormal = pose.rot.col[entryAxis] * outward;
  segment.hitPoint = hit;
  segment.hitMaterial = box.materialIndex;
}

// Whether p lies on the same side of the edge start->end as the triangle's third vertex.
bool InsideEdge(const Vec3& start, const Vec3& end, const Vec3& opposite, const Vec3& p) {
  const Vec3 edge = end - start;
  return Dot(Cross(edge, opposite - start), Cross(edge, p - start)) >= 0.0f;
}

// Every triangle the segment crosses overwrites the hit, so the last one in list order is
// reported; the depth is the share of the segment beyond the crossing.
void TriangleListSegmentTest(Sensor& segment, const TConvex& list) {
  const int32_t* indices = list.TriangleIndices();
  const MeshTriangle* triangles = list.Triangles();
  const Vec3* vertices = list.vertices;
  if (indices == nullptr || triangles == nullptr || vertices == nullptr) return;
  const Vec3& o = segment.origin;
  const Vec3& d = segment.direction;
  const int32_t count = list.TriangleIndexCount();
  for (int32_t k = 0; k < count; ++k) {
    const MeshTriangle& tri = triangles[indices[k]];
    const Vec3& v0 = vertices[tri.vertexIndex0];
    const Vec3& v1 = vertices[tri.vertexIndex1];
    const Vec3& v2 = vertices[tri.vertexIndex2];
    const Vec3 n = Normalized(Cross(v1 - v0, v2 - v1));
    const float denominator = Dot(n, d);
    // Parallel to the plane, or a degenerate triangle: no crossing parameter.
    if (denominator == 0.0f) continue;
    const float t = (Dot(n, v0) - Dot(n, o)) / denominator;
    if (!(t >= 0.0f && t <= 1.0f)) continue;
    const Vec3 hit = o + d * t;
    if (!InsideEdge(v0, v1, v2, hit) || !InsideEdge(v1, v2, v0, hit) ||
        !InsideEdge(v2, v0, v1, hit)) {
      continue;
    }
    segment.hitDepth = (1.0f - t) * segment.length;
    segment.hitNormal = denominator <= 0.0f ? n : -n;
    segment.hitPoint = hit;
    segment.hitMaterial = tri.materialIndex;
  }
}

// Carries the world segment into the target's frame, tests it there and keeps a deeper hit
// in the sensor, its point back in world space.
void TestTarget(Sensor& sensor, Sensor& probe, const Vec3& worldOrigin, const Vec3& worldDirection,
                const TConvex& target, const Transform& pose, Body* other) {
  probe.origin = TransposeMul(pose.rot, worldOrigin - pose.pos);
  probe.direction = TransposeMul(pose.rot, worldDirection);
  SegmentTest(probe, target, pose);
  if (probe.hitDepth > 0.0f && probe.hitDepth > sensor.hitDepth) {
    sensor.hitDepth = probe.hitDepth;
    sensor.hitMaterial = probe.hitMaterial;
    sensor.hitNormal = probe.hitNormal;
    sensor.hitPoint = pose.Apply(probe.hitPoint);
    sensor.hitBody = other;
  }
}

}  // namespace

void ClearSensors(Body& body) {
  for (Sensor* s = body.firstSensor; s != nullptr; s = s->next) {
    s->hitDepth = 0.0f;
    s->hitBody = nullptr;
  }
}

void TestSensors(Sensor* first, const Transform& ta, const GeometryCollection& collection,
                 const Transform& tb, Body* other) {
  for (Sensor* s = first; s != nullptr; s = s->next) {
    // One working record per sensor: its hit is not reset between targets, so a target
    // that misses leaves the last hit in place, which the sensor already holds.
    Sensor probe;
    probe.length = s->length;
    const Vec3 worldOrigin = ta.Apply(s->origin);
    const Vec3 worldDirection = ta.rot * s->direction;
    if (collection.geometryCount == 1) {
      const TConvex& bound = collection.bound;
      TestTarget(*s, probe, worldOrigin, worldDirection, bound, tb * bound.localTransform, other);
      continue;
    }
    for (const TConvex* g = collection.firstGeometry; g != nullptr; g = g->next) {
      TestTarget(*s, probe, worldOrigin, worldDirection, *g, tb * g->localTransform, other);
    }
  }
}

void SegmentTest(Sensor& segment, const TConvex& target, const Transform& pose) {
  switch (target.type) {
    case Box:
      BoxSegmentTest(segment, target, pose);
      return;
    case TriangleList:
      TriangleListSegmentTest(segment, target);
      return;
    default:
      return;
  }
}

}  // namespace halvorn
