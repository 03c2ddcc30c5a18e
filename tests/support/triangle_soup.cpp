/*
 * Grows a triangle mesh one triangle at a time and exposes it as a primitive. Each triangle gets
 * three vertices of its own, even where a quad's two halves share corners.
 */
#include "support/triangle_soup.h"

namespace halvorn {
namespace testing {

int32_t TriangleSoup::Add(const Vec3& a, const Vec3& b, const Vec3& c, int32_t material,
                          int32_t kind, int32_t userValue) {
  const int32_t first = static_cast<int32_t>(vertices.size());
  vertices.push_back(a);
  vertices.push_back(b);
  vertices.push_back(c);
  const int32_t index = static_cast<int32_t>(triangles.size());
  triangles.push_back({first, first + 1, first + 2, material, kind, userValue});
  indices.push_back(index);
  return index;
}

void TriangleSoup::AddQuad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
                           int32_t material, int32_t kind) {
  Add(a, b, c, material, kind);
  Add(a, c, d, material, kind);
}

const TConvex& TriangleSoup::List() {
  // Adding to a vector can move its storage, so the pointers are handed over afresh here; call
  // List again after any Add.
  list.SetTriangleList(indices.data(), static_cast<int32_t>(indices.size()), triangles.data(),
                       vertices.data());
  return list;
}

void AddFloor(TriangleSoup& soup, float height, int32_t material, int32_t kind, int32_t userValue) {
  // The long edge runs along x + z = 20 and so just reaches the corner (10, 10); this vertex order
  // makes (b - a) x (c - a) point to +y.
  soup.Add(Vec3(-10.0f, height, -10.0f), Vec3(-10.0f, height, 30.0f), Vec3(30.0f, height, -10.0f),
           material, kind, userValue);
}

}  // namespace testing
}  // namespace halvorn
