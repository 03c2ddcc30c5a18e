/*
 * Keeps the static terrain as a four-way tree of bounding boxes over triangles and collides bodies
 * with the triangles near them. A height field is first turned into a mesh, and the mesh path
 * filters, copies and indexes the triangles into one memory block. During a pass, each body's
 * candidates come from the application's query when one is set, otherwise from the tree. They are
 * lent to the single terrain primitive for contacts and sensors, then taken back. That primitive
 * and the simulator's two scratch lists are shared by all bodies, so bodies must be handled one at
 * a time.
 */
#include "collision/terrain.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>

#include "collision/body_pair.h"
#include "collision/collision_pass.h"
#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/sensors.h"
#include "core/phase_timers.h"
#include "core/simulator.h"

namespace halvorn {

namespace {

// Sections of the one terrain block start on this boundary.
constexpr size_t kSectionAlignment = 16;
// A height-field triangle needs this much y in its normal: the box test divides by it.
constexpr float kVerticalNormalY = 1e-6f;

// The axes in the order the tree query compares them.
constexpr int kQueryAxisOrder[3] = {1, 0, 2};

size_t Aligned(size_t bytes) {
  // Rounds up to a multiple of 16: 20 bytes become 32, 32 stay 32, and 0 stays 0.
  return (bytes + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
}

// Bytes of `count` records, aligned; false when the count does not fit a table.
bool SectionBytes(int64_t count, size_t recordSize, size_t& bytes) {
  // An empty section is legitimate, as when the root is itself a leaf and no further nodes exist,
  // so it must not be mistaken for the 0 that signals failure below.
  if (count == 0) {
    bytes = 0;
    return true;
  }
  bytes = Aligned(TableBytes(count, recordSize));
  return bytes != 0;
}

// Why a triangle of the application's mesh is left out of the terrain.
enum Flaw { kUsable, kIndexOutside, kNotFinite, kNoArea, kVertical, kFlawCount };

Flaw FlawOf(const MeshTriangle& t, const Vec3* vertices, int32_t vertexCount) {
  // The range check has to come before the vertex is read, and all three vertices must pass before
  // the triangle is formed. The first flaw found decides, so a triangle is counted under one
  // reason only.
  for (int32_t i : {t.vertexIndex0, t.vertexIndex1, t.vertexIndex2}) {
    if (i < 0 || i >= vertexCount) return kIndexOutside;
    if (!IsFinite(vertices[i])) return kNotFinite;
  }
  const WorldTriangle w(t, vertices);
  if (w.Degenerate()) return kNoArea;
  if (t.kind == kHeightFieldTriangle && std::fabs(w.normal.y) < kVerticalNormalY) return kVertical;
  return kUsable;
}

// Entries follow the order of Flaw, which indexes this table; the first is null because usable
// triangles are never reported.
const char* const kFlawMessages[kFlawCount] = {
    nullptr,
    "SetTerrainMesh: skipped %d triangles with a vertex index outside the vertex array.\n",
    "SetTerrainMesh: skipped %d triangles with a vertex that is not finite.\n",
    "SetTerrainMesh: skipped %d triangles without area.\n",
    "SetTerrainMesh: skipped %d vertical height-field triangles.\n",
};

// Sizes of the four parts of a node's range of triangles: halves, then halves of each.
void QuarterSizes(int32_t n, int32_t parts[4]) {
  // The parts add up to n and may be empty: 11 gives 5 and 6, then 2, 3, 3, 3, while 1 gives 0, 0,
  // 0, 1.
  const int32_t low = n / 2;
  const int32_t high = n - low;
  parts[0] = low / 2;
  parts[1] = low - parts[0];
  parts[2] = high / 2;
  parts[3] = high - parts[2];
}

// Nodes of the tree over n triangles, the root included.
int64_t NodeCount(int32_t n) {
  // The recursion must mirror Build exactly, since the node array is sized from this count and
  // Build takes slots without checking. It also needs a leaf limit of at least 1, because a range
  // of 1 yields a part of 1 again and would never end.
  if (n <= kTerrainLeafTriangles) return 1;
  int32_t parts[4];
  QuarterSizes(n, parts);
  int64_t count = 1;
  for (int32_t p : parts) {
    if (p > 0) count += NodeCount(p);
  }
  return count;
}

// Builds the tree of a mesh whose vertices and triangles are in place.
class TreeBuilder {
 public:
  explicit TreeBuilder(TerrainMesh& mesh) : mesh_(mesh) {}

  // Fills in a node for n triangles, n at least 1, and reorders their indices in place so that
  // each subtree owns one contiguous run.
  void Build(TreeNode& node, int32_t* indices, int32_t n, int32_t level) {
    node.tree = &mesh_;
    node.level = level;
    SetBounds(node, indices, n);
    if (n <= kTerrainLeafTriangles) {
      // The leaf points into the shared index array rather than copying it, so that array must
      // live as long as the tree. A positive triangleCount is also what marks a node as a leaf for
      // Query.
      node.triangleIndices = indices;
      node.triangleCount = n;
      return;
    }
    // Split at the median along the widest spread of centres, then each half likewise.
    int32_t parts[4];
    QuarterSizes(n, parts);
    // With n = 11 the parts are 2, 3, 3, 3: the whole range is divided at 5, its first five at 2
    // and its last six at 3. Each division picks its own axis, so the two halves may be cut along
    // different ones.
    const int32_t low = parts[0] + parts[1];
    SplitAt(indices, n, low);
    SplitAt(indices, low, parts[0]);
    SplitAt(indices + low, n - low, parts[2]);
    int32_t* start = indices;
    for (int q = 0; q < 4; ++q) {
      if (parts[q] == 0) continue;
      // The slot is claimed before descending, so the child's own descendants take later ones. An
      // empty part takes no slot and leaves its child entry as constructed.
      const int32_t child = mesh_.nodeCount++;
      node.children[q] = child;
      Build(mesh_.nodes[child], start, parts[q], level + 1);
      start += parts[q];
    }
  }

 private:
  float Centre(int32_t triangle, int axis) const {
    const MeshTriangle& t = mesh_.triangles[triangle];
    const Vec3* v = mesh_.vertices;
    // This is three times the centre; the factor is left in because the values are only compared
    // with each other.
    return v[t.vertexIndex0][axis] + v[t.vertexIndex1][axis] + v[t.vertexIndex2][axis];
  }

  void SplitAt(int32_t* indices, int32_t n, int32_t at) {
    // With an empty side there is nothing to divide, and the test also keeps an empty range from
    // reading its first index.
    if (at <= 0 || at >= n) return;
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = hi[a] = Centre(indices[0], a);
    }
    for (int32_t k = 1; k < n; ++k) {
      for (int a = 0; a < 3; ++a) {
        const float c = Centre(indices[k], a);
        lo[a] = std::min(lo[a], c);
        hi[a] = std::max(hi[a], c);
      }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    }
    // Only the division matters: the `at` smallest centres end up in front, neither side is
    // sorted, and equal centres may land on either side.
    std::nth_element(indices, indices + at, indices + n,
                     [&](int32_t x, int32_t y) { return Centre(x, axis) < Centre(y, axis); });
  }

  void SetBounds(TreeNode& node, const int32_t* indices, int32_t n) {
    // Starting from a real vertex rather than from zero keeps the world origin out of boxes that
    // lie away from it.
    const Vec3& first = mesh_.vertices[mesh_.triangles[indices[0]].vertexIndex0];
    for (int a = 0; a < 3; ++a) node.bounds[a][0] = node.bounds[a][1] = first[a];
    for (int32_t k = 0; k < n; ++k) {
      const MeshTriangle& t = mesh_.triangles[indices[k]];
      for (int32_t i : {t.vertexIndex0, t.vertexIndex1, t.vertexIndex2}) {
        const Vec3& v = mesh_.vertices[i];
        for (int a = 0; a < 3; ++a) {
          node.bounds[a][0] = std::min(node.bounds[a][0], v[a]);
          node.bounds[a][1] = std::max(node.bounds[a][1], v[a]);
        }
      }
    }
  }

  TerrainMesh& mesh_;
};

// Whether the triangle's own box touches the box.
bool TriangleTouches(const MeshTriangle& t, const Vec3* vertices, const Vec3& min,
                     const Vec3& max) {
  const Vec3& a = vertices[t.vertexIndex0];
  const Vec3& b = vertices[t.vertexIndex1];
  const Vec3& c = vertices[t.vertexIndex2];
  for (int axis = 0; axis < 3; ++axis) {
    // The comparisons are strict, so boxes that merely share a face still count as touching.
    if (std::min({a[axis], b[axis], c[axis]}) > max[axis]) return false;
    if (std::max({a[axis], b[axis], c[axis]}) < min[axis]) return false;
  }
  return true;
}

void MarkQueryTimer(Simulator& sim) {
  if (sim.perfReport != nullptr && sim.timers != nullptr) sim.timers->Mark(kTimerTerrainQuery);
}

// The triangles of the simulator's mesh near the body, each once, into the terrain
// primitive. False when none is near.
bool GatherFromTree(Simulator& sim, const RigidBody& body, TConvex& primitive) {
  // Expects both scratch lists to be empty and the simulator to have a mesh.
  TerrainMesh& mesh = *sim.terrain;
  TreeNode::Query(mesh.root, sim.terrainNodes, body.worldMin, body.worldMax);
  if (sim.terrainNodes.Empty()) return false;
  GrowArray<int32_t>& found = sim.terrainTriangles;
  for (int32_t n = 0; n < sim.terrainNodes.count; ++n) {
    const TreeNode& leaf = *sim.terrainNodes[n];
    for (int32_t k = 0; k < leaf.triangleCount; ++k) {
      const int32_t index = leaf.triangleIndices[k];
      // A leaf's box is wider than most of its triangles: a triangle whose own box misses
      // the body's cannot touch it.
      if (!TriangleTouches(mesh.triangles[index], mesh.vertices, body.worldMin, body.worldMax)) {
        continue;
      }
      int32_t* end = found.data + found.count;
      // The search is linear over what has been gathered so far, so its cost grows with the square
      // of the triangles near one body.
      if (std::find(found.data, end, index) == end) found.Push(index);
    }
  }
  MarkQueryTimer(sim);
  // Set only after the last Push, so that the primitive gets the final data pointer and count.
  primitive.SetTriangleList(found.data, found.count, mesh.triangles, mesh.vertices);
  return !found.Empty();
}

// Whether a triangle the application supplied can be read and tested: its vertex indices are
// not negative and its vertices finite. The query gives no vertex count, so indices beyond
// the array cannot be told from good ones.
bool QueryTriangleUsable(const MeshTriangle& t, const Vec3* vertices) {
  for (int32_t i : {t.vertexIndex0, t.vertexIndex1, t.vertexIndex2}) {
    if (i < 0 || !IsFinite(vertices[i])) return false;
  }
  return true;
}

// The application's triangles near the body into the terrain primitive. Indices outside
// the returned triangle array, and triangles that cannot be used, are skipped with a message;
// false when nothing usable came.
bool GatherFromQuery(Simulator& sim, RigidBody& body, TConvex& primitive) {
  const int32_t* indices = nullptr;
  const MeshTriangle* triangles = nullptr;
  const Vec3* vertices = nullptr;
  int32_t indexCount = 0;
  int32_t triangleCount = 0;
  // The index list is filtered into the simulator's own array, but the triangles and vertices are
  // used where the application keeps them, so they must stay readable until CollideWithTerrain has
  // finished with this body.
  sim.terrainQuery(body.worldMin, body.worldMax, indices, triangles, vertices, indexCount,
                   triangleCount, &body);
  MarkQueryTimer(sim);
  if (indexCount <= 0 || indices == nullptr || triangles == nullptr || vertices == nullptr) {
    return false;
  }
  int32_t outside = 0;
  int32_t unusable = 0;
  for (int32_t k = 0; k < indexCount; ++k) {
    const int32_t index = indices[k];
    // Bad entries are tallied and reported after the loop, giving at most one message of each kind
    // per query instead of one per triangle.
    if (index < 0 || index >= triangleCount) {
      ++outside;
    } else if (!QueryTriangleUsable(triangles[index], vertices)) {
      ++unusable;
    } else {
      sim.terrainTriangles.Push(index);
    }
  }
  if (outside > 0) {
    sim.Format("TerrainQuery: skipped %d triangle indices outside the triangle array.\n", outside);
    sim.Report(1);
  }
  if (unusable > 0) {
    sim.Format(
        "TerrainQuery: skipped %d triangles with a negative vertex index or a vertex that is "
        "not finite.\n",
        unusable);
    sim.Report(1);
  }
  primitive.SetTriangleList(sim.terrainTriangles.data, sim.terrainTriangles.count, triangles,
                            vertices);
  return !sim.terrainTriangles.Empty();
}

void CollideWithTerrain(Simulator& sim, RigidBody& body) {
  // A body skipped here has its sensors left untested against the terrain as well.
  if (body.AtRest() && body.projectedMark == 0) return;
  GeometryCollection& terrain = sim.terrainBody.geometry;
  TConvex& primitive = terrain.bound;
  sim.terrainNodes.Clear();
  sim.terrainTriangles.Clear();
  const bool near = sim.terrainQuery != nullptr ? GatherFromQuery(sim, body, primitive)
                                                : GatherFromTree(sim, body, primitive);
  if (!near) return;
  // The list and the bound now lead to the same primitive, so code that walks the list and code
  // that takes the bound of a one-primitive collection both find these triangles.
  terrain.firstGeometry = &primitive;

  const Transform tb = body.WorldTransform();
  const Transform identity;
  CollisionResult result;
  result.valid = 0;
  ContactManifold manifold;
  CollideBodies(result, body.geometry, tb, terrain, identity, &manifold);
  // Has to run before the primitive is emptied, as it reads the same triangles; the null body is
  // how a sensor records a terrain hit.
  if (body.firstSensor != nullptr) TestSensors(body.firstSensor, tb, terrain, identity, nullptr);
  // The views of this body's triangles end here.
  primitive.SetTriangleList(nullptr, 0, nullptr, nullptr);
  // The terrain side passes -1 where a second body would give its response class.
  const int32_t response = sim.CollisionResponse(body.responseClass, -1);
  HandOverContact(&sim, &body, &sim.terrainBody, result, response, false, kKindTerrain, &manifold);
}

}  // namespace

bool TreeNode::Touches(const Vec3& min, const Vec3& max) const {
  for (int axis : kQueryAxisOrder) {
    // Shared faces count as touching. Because the test is negated as a whole, a NaN bound makes it
    // a miss.
    if (!(min[axis] <= bounds[axis][1] && max[axis] >= bounds[axis][0])) return false;
  }
  return true;
}

void TreeNode::Query(TreeNode& node, GrowArray<TreeNode*>& list, const Vec3& min, const Vec3& max) {
  if (!node.Touches(min, max)) return;
  // Leaves are appended to whatever the list already holds, so the caller clears it first.
  if (node.triangleCount > 0) {
    list.Push(&node);
    return;
  }
  for (int32_t child : node.children) {
    if (child != -1) Query(node.tree->nodes[child], list, min, max);
  }
}

void TerrainPass(Simulator* sim) {
  GeometryCollection& terrain = sim->terrainBody.geometry;
  // Terrain vertices are already in world space, so the primitive needs no transform; the count of
  // 1 makes TestSensors use the bound directly.
  terrain.bound.SetTransform(Transform::Identity());
  terrain.geometryCount = 1;
  if (sim->terrain == nullptr && sim->terrainQuery == nullptr) return;
  for (RigidBody* b = sim->rigidBodies.head; b != nullptr; b = b->next) {
    CollideWithTerrain(*sim, *b);
  }
  for (RigidBody* b = sim->rigidParticles.head; b != nullptr; b = b->next) {
    CollideWithTerrain(*sim, *b);
  }
}

bool Simulator::SetTerrainMesh(const Vec3* vertexArray, int32_t vertexCount,
                               const MeshTriangle* triangleArray, int32_t triangleCount) {
  // The old terrain goes first, so any failure below leaves the simulator with none. The arrays
  // passed in must therefore not belong to the current mesh.
  ClearTerrain();
  if (vertexArray == nullptr || triangleArray == nullptr || vertexCount <= 0 ||
      triangleCount <= 0) {
    ReportFailure("SetTerrainMesh: no vertices or no triangles, the simulator has no terrain.\n");
    return false;
  }
  int32_t flawed[kFlawCount] = {};
  // This first pass only counts, so that the block can be sized exactly; the copy below applies
  // the same test and must keep the same triangles.
  for (int32_t k = 0; k < triangleCount; ++k) {
    ++flawed[FlawOf(triangleArray[k], vertexArray, vertexCount)];
  }
  for (int f = kIndexOutside; f < kFlawCount; ++f) {
    if (flawed[f] == 0) continue;
    Format(kFlawMessages[f], flawed[f]);
    Report(1);
  }
  const int32_t usable = flawed[kUsable];
  if (usable == 0) {
    ReportFailure("SetTerrainMesh: no usable triangle, the simulator has no terrain.\n");
    return false;
  }

  // The root is stored inside TerrainMesh itself, so only the nodes below it need room.
  const int64_t nodes = NodeCount(usable) - 1;
  size_t meshBytes = Aligned(sizeof(TerrainMesh));
  size_t vertexBytes, triangleBytes, nodeBytes, indexBytes;
  void* block = nullptr;
  if (SectionBytes(vertexCount, sizeof(Vec3), vertexBytes) &&
      SectionBytes(usable, sizeof(MeshTriangle), triangleBytes) &&
      SectionBytes(nodes, sizeof(TreeNode), nodeBytes) &&
      SectionBytes(usable, sizeof(int32_t), indexBytes)) {
    // Summed in 64 bits so that sections which fit one by one cannot wrap a narrower size_t
    // together. If any section fails, the block stays null and the unset sizes are never read.
    const uint64_t total =
        uint64_t{meshBytes} + vertexBytes + triangleBytes + nodeBytes + indexBytes;
    if (total <= kMaxTableBytes) block = allocator->Alloc(static_cast<size_t>(total), 0);
  }
  if (block == nullptr) {
    ReportFailure("SetTerrainMesh: out of memory, the simulator has no terrain.\n");
    return false;
  }

  char* at = static_cast<char*>(block);
  // The mesh sits at the very start of the block, which lets ClearTerrain free every section
  // through the mesh pointer.
  TerrainMesh* mesh = new (at) TerrainMesh();
  at += meshBytes;
  mesh->vertices = reinterpret_cast<Vec3*>(at);
  mesh->vertexCount = vertexCount;
  std::copy(vertexArray, vertexArray + vertexCount, mesh->vertices);
  at += vertexBytes;
  mesh->triangles = reinterpret_cast<MeshTriangle*>(at);
  // Closes the gaps left by flawed triangles: if number 1 of four is dropped, the application's 0,
  // 2, 3 are stored as 0, 1, 2. Vertex indices stay right because all vertices are copied, used or
  // not.
  for (int32_t k = 0; k < triangleCount; ++k) {
    if (FlawOf(triangleArray[k], vertexArray, vertexCount) == kUsable) {
      mesh->triangles[mesh->triangleCount++] = triangleArray[k];
    }
  }
  at += triangleBytes;
  mesh->nodes = reinterpret_cast<TreeNode*>(at);
  // Nodes must be constructed before Build, which does not write every field: Query depends on the
  // constructed values for absent children and for the triangle count of inner nodes.
  for (int64_t n = 0; n < nodes; ++n) new (&mesh->nodes[n]) TreeNode();
  at += nodeBytes;
  mesh->leafTriangles = reinterpret_cast<int32_t*>(at);
  for (int32_t k = 0; k < usable; ++k) mesh->leafTriangles[k] = k;
  TreeBuilder(*mesh).Build(mesh->root, mesh->leafTriangles, usable, 0);
  terrain = mesh;
  return true;
}

bool Simulator::SetTerrainHeightField(const HeightField& field) {
  ClearTerrain();
  const int64_t columns = field.columns;
  const int64_t rows = field.rows;
  // Writing the size test as a negation also rejects NaN. The heights are not checked here;
  // SetTerrainMesh drops the triangles that touch a non-finite one, leaving a hole there.
  if (columns < 2 || rows < 2 || field.heights == nullptr || !(field.cellSize > 0.0f) ||
      !std::isfinite(field.cellSize) || !IsFinite(field.origin)) {
    ReportFailure("SetTerrainHeightField: the grid is not usable, the simulator has no terrain.\n");
    return false;
  }
  const int64_t vertexCount = columns * rows;
  // Two triangles per cell: a grid of 3 by 3 samples has 9 vertices, 4 cells and 8 triangles.
  const int64_t triangleCount = 2 * (columns - 1) * (rows - 1);
  const size_t vertexBytes = TableBytes(vertexCount, sizeof(Vec3));
  const size_t triangleBytes = TableBytes(triangleCount, sizeof(MeshTriangle));
  Vec3* vertexArray =
      vertexBytes != 0 ? static_cast<Vec3*>(allocator->Alloc(vertexBytes, 0)) : nullptr;
  MeshTriangle* triangleArray =
      triangleBytes != 0 ? static_cast<MeshTriangle*>(allocator->Alloc(triangleBytes, 0)) : nullptr;
  bool built = false;
  if (vertexArray == nullptr || triangleArray == nullptr) {
    ReportFailure("SetTerrainMesh: out of memory, the simulator has no terrain.\n");
  } else {
    for (int64_t k = 0; k < rows; ++k) {
      for (int64_t i = 0; i < columns; ++i) {
        vertexArray[k * columns + i] = field.origin + Vec3(field.cellSize * static_cast<float>(i),
                                                           field.heights[k * columns + i],
                                                           field.cellSize * static_cast<float>(k));
      }
    }
    MeshTriangle* t = triangleArray;
    for (int64_t k = 0; k + 1 < rows; ++k) {
      for (int64_t i = 0; i + 1 < columns; ++i) {
        // With 3 columns, k = 1 and i = 0 give corners 3, 4, 6, 7 and cell 2. Both triangles carry
        // that cell number, share the diagonal from v00 to v11, and are wound so that on level
        // ground the cross product of their edges points towards +y.
        const int32_t v00 = static_cast<int32_t>(k * columns + i);
        const int32_t v10 = v00 + 1;
        const int32_t v01 = static_cast<int32_t>(v00 + columns);
        const int32_t v11 = v01 + 1;
        const int32_t cell = static_cast<int32_t>(k * (columns - 1) + i);
        *t++ = {v00, v11, v10, field.materialIndex, field.kind, cell};
        *t++ = {v00, v01, v11, field.materialIndex, field.kind, cell};
      }
    }
    built = SetTerrainMesh(vertexArray, static_cast<int32_t>(vertexCount), triangleArray,
                           static_cast<int32_t>(triangleCount));
  }
  // SetTerrainMesh has made its own copies by now, so the temporary arrays can go whether or not
  // it succeeded.
  allocator->Free(vertexArray);
  allocator->Free(triangleArray);
  return built;
}

void Simulator::ClearTerrain() {
  if (terrain == nullptr) return;
  // The mesh was made by placement new, so its destructor is called by hand before the block is
  // released. Clearing the pointer makes a second call do nothing.
  terrain->~TerrainMesh();
  allocator->Free(terrain);
  terrain = nullptr;
}

}  // namespace halvorn
