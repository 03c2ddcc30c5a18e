#pragma once

#include <cstdint>

#include "collision/mesh_triangle.h"
#include "core/grow_array.h"
#include "math/vec3.h"

namespace halvorn {

struct Simulator;
struct TerrainMesh;

// Most triangles a leaf of a built terrain tree lists.
constexpr int32_t kTerrainLeafTriangles = 8;

// One node of the terrain's four-way tree of boxes. A node that lists triangles is a leaf;
// the others refer to up to four children by index into the mesh's `nodes`.
struct TreeNode {
  TerrainMesh* tree = nullptr;
  int32_t level = 0;
  int32_t children[4] = {-1, -1, -1, -1};
  float bounds[3][2] = {};                   // (minimum, maximum) of x, y and z
  const int32_t* triangleIndices = nullptr;  // into the mesh's `triangles`
  int32_t triangleCount = 0;

  // Whether the box touches this node's box (touching faces count).
  bool Touches(const Vec3& min, const Vec3& max) const;
  // Appends to `list` every leaf under `node` whose box touches the box; a leaf that does not
  // fit a full list that cannot grow is left out.
  static void Query(TreeNode& node, GrowArray<TreeNode*>& list, const Vec3& min, const Vec3& max);
};

// The simulator's own terrain: copies of the application's vertices (world coordinates)
// and of its usable triangles, and the tree over them. The whole mesh is one block from
// the simulator's allocator; the root is held in the mesh, every other node in `nodes`.
struct TerrainMesh {
  Vec3* vertices = nullptr;
  int32_t vertexCount = 0;
  MeshTriangle* triangles = nullptr;
  int32_t triangleCount = 0;
  TreeNode* nodes = nullptr;
  int32_t nodeCount = 0;
  TreeNode root;
  int32_t* leafTriangles = nullptr;  // every leaf's indices, leaf after leaf
};

// A regular grid of heights: `columns` vertices along x and `rows` along z, `cellSize`
// apart, vertex (0, 0) at `origin`, heights (added to origin.y) given row by row (z outer,
// x inner). Each cell becomes two triangles split along its (x0, z0)-(x1, z1) diagonal,
// facing up, of the given material and kind. Solid triangles (the default) meet every
// primitive; height-field triangles only boxes, which they push out upwards however deep.
struct HeightField {
  Vec3 origin;
  float cellSize = 1.0f;
  int32_t columns = 0;
  int32_t rows = 0;
  const float* heights = nullptr;
  int32_t materialIndex = 0;
  int32_t kind = kSolidTriangle;
};

// The terrain phase: every rigid body that may be moving is tested against the terrain
// triangles its world box touches (from the tree or from the application's query), its
// contact handed on as in the collision pass, its sensors probed against the triangles.
void TerrainPass(Simulator* sim);

}  // namespace halvorn
