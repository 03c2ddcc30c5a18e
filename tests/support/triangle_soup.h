#pragma once

#include <cstdint>
#include <vector>

#include "collision/geometry.h"
#include "collision/mesh_triangle.h"

namespace halvorn {
namespace testing {

// Triangles in world coordinates and a triangle-list primitive over all of them, in the
// order they were added.
struct TriangleSoup {
  std::vector<Vec3> vertices;
  std::vector<MeshTriangle> triangles;
  std::vector<int32_t> indices;
  TConvex list;

  // Adds the triangle (a, b, c); returns its index.
  int32_t Add(const Vec3& a, const Vec3& b, const Vec3& c, int32_t material = 0,
              int32_t kind = kSolidTriangle, int32_t userValue = 0);
  // Two triangles (a, b, c) and (a, c, d) of the quad a, b, c, d.
  void AddQuad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int32_t material = 0,
               int32_t kind = kSolidTriangle);
  // The primitive over every triangle added so far (refreshed on each call).
  const TConvex& List();
};

// A large triangle in the plane y = height facing up (+y), covering |x|, |z| <= 10.
void AddFloor(TriangleSoup& soup, float height = 0.0f, int32_t material = 0,
              int32_t kind = kSolidTriangle, int32_t userValue = 0);

}  // namespace testing
}  // namespace halvorn
