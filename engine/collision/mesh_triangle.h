#pragma once

#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

// Kinds of a MeshTriangle.
constexpr int32_t kSolidTriangle = 0;
constexpr int32_t kHeightFieldTriangle = 1;

// One entry of the triangle array a triangle-list primitive refers to: three indices into
// the primitive's vertex array (world coordinates), the triangle's material, its kind (0
// solid, 1 height field; the solid pair tests skip any other kind) and an application value.
struct MeshTriangle {
  int32_t vertexIndex0;
  int32_t vertexIndex1;
  int32_t vertexIndex2;
  int32_t materialIndex;
  int32_t kind;
  int32_t userValue;
};

static_assert(sizeof(MeshTriangle) == 6 * sizeof(int32_t), "six 32-bit integers");

// The working form of one triangle: its vertices, its edges (edge j runs from vertex j to
// vertex j + 1 mod 3), its unit normal (zero for a degenerate triangle; it faces the side
// from which the vertices appear counter-clockwise) and its plane normal . x = offset.
struct WorldTriangle {
  Vec3 vertex[3];
  Vec3 edge[3];
  Vec3 normal;
  float offset = 0.0f;

  WorldTriangle() = default;
  WorldTriangle(const Vec3& v0, const Vec3& v1, const Vec3& v2);
  // The triangle a mesh entry names in `vertices`.
  WorldTriangle(const MeshTriangle& t, const Vec3* vertices)
      : WorldTriangle(vertices[t.vertexIndex0], vertices[t.vertexIndex1],
                      vertices[t.vertexIndex2]) {}

  // A triangle without area has no normal and no face to push anything out of.
  bool Degenerate() const { return normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f; }
};

// Triangles whose normal lies within 15 degrees (this cosine) of a contact's normal add points
// to its manifold: a curved mesh bends a little from facet to facet.
constexpr float kNeighbourCosine = 0.966f;

// Whether `p`, a point of the triangle's plane, lies on the triangle, its edges included: a
// point over the edge two triangles share belongs to both.
bool OnTriangle(const WorldTriangle& t, const Vec3& p);

// How far `p` lies below the triangle's plane measured along the unit vector `n` (the distance
// p has to move along n to reach the plane; negative above it), for a triangle facing within
// kNeighbourCosine of n, either way round, whose plane p's foot along n meets on the triangle.
// False for other triangles.
bool DepthAlong(const WorldTriangle& t, const Vec3& p, const Vec3& n, float& depth);

// Where a point of a triangle's plane lies: inside, or beyond a vertex or an edge.
enum TriangleRegionCode : int32_t {
  kInsideTriangle = -1,
  kBeyondVertex0 = 0,
  kBeyondEdge0 = 1,
  kBeyondVertex1 = 2,
  kBeyondEdge1 = 3,
  kBeyondVertex2 = 4,
  kBeyondEdge2 = 5,
};

// The region of the triangle's plane that `q` (a point in that plane) lies in, judged in
// the projection that drops the axis of the normal's largest component.
int32_t TriangleRegion(const WorldTriangle& triangle, const Vec3& q);

}  // namespace halvorn
