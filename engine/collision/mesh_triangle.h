#pragma once

#include <cstdint>

namespace halvorn {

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

}  // namespace halvorn
