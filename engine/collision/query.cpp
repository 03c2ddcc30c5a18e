/*
 * Answers ray and box queries against a simulator's bodies and its terrain mesh. A query first
 * checks its input, then has the bounding volume tree over the primitives' world boxes built or
 * refitted if the world has changed, and walks it with a fixed stack. A ray is tested against the
 * shape in each leaf it reaches, whereas a box query compares boxes only. The terrain mesh has a
 * tree of its own and is searched apart from the bodies. The tree, its tables and the marks that
 * keep a body from being reported twice hang on the simulator and are reused from query to query.
 */
#include "collision/query.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "collision/hull.h"
#include "collision/mesh_triangle.h"
#include "collision/ray.h"
#include "collision/terrain.h"
#include "core/simulator.h"

namespace halvorn {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Primitives per leaf of the tree.
constexpr int32_t kLeafSize = 4;
// Depth of the traversal stack; median splits keep the tree far shallower.
constexpr int32_t kStackDepth = 64;
// A ray direction shorter than this (squared) has no direction.
constexpr float kShortestDirectionSq = 1e-12f;
// Steps or placements after which the tree is built anew rather than refitted, so that it
// keeps up with bodies that have moved far from where it grouped them.
constexpr int32_t kRefitsPerBuild = 30;

struct Box3 {
  float min[3];
  float max[3];
};

// One primitive of one body, so a body with three primitives has three leaves. Both pointers are
// borrowed, so the leaves have to be built anew before the next walk once either object is gone.
struct QueryLeaf {
  Box3 box;
  const TConvex* primitive;
  Body* body;
  Transform pose;  // the body's pose the box was computed under
};

// A tree node: `count` leaves from `first` when count > 0, else children `first` and
// `first` + 1.
struct QueryNode {
  Box3 box;
  int32_t first;
  int32_t count;
};

// The neutral value for Widen: the first box merged into it replaces it, and merging it into
// another box changes nothing.
Box3 EmptyBox() {
  Box3 b;
  for (int i = 0; i < 3; ++i) {
    b.min[i] = kInfinity;
    b.max[i] = -kInfinity;
  }
  return b;
}

void Widen(Box3& b, const Box3& by) {
  for (int i = 0; i < 3; ++i) {
    b.min[i] = std::min(b.min[i], by.min[i]);
    b.max[i] = std::max(b.max[i], by.max[i]);
  }
}

void WidenByPoint(Vec3& min, Vec3& max, const Vec3& p) {
  for (int i = 0; i < 3; ++i) {
    min[i] = std::min(min[i], p[i]);
    max[i] = std::max(max[i], p[i]);
  }
}

bool RayEntersBox(const Vec3& o, const Vec3& d, float maxT, const Box3& b, float& enter) {
  return RayEntersBox(o, d, maxT, b.min, b.max, enter);
}

// The comparisons are strict, so boxes that merely touch overlap: a maximum of 2 meets a minimum
// of 2. An empty box overlaps no finite one, because its minimum is infinite.
bool Overlaps(const Box3& a, const Box3& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.min[i] > b.max[i] || b.min[i] > a.max[i]) return false;
  }
  return true;
}

// The vertices are already in world coordinates, so no pose is applied. A list without triangles
// leaves min at plus and max at minus infinity and returns false.
bool TriangleListBox(const TConvex& g, Vec3& min, Vec3& max) {
  const int32_t* indices = g.TriangleIndices();
  const MeshTriangle* triangles = g.Triangles();
  const Vec3* v = g.vertices;
  if (indices == nullptr || triangles == nullptr || v == nullptr) return false;
  min = Vec3(kInfinity, kInfinity, kInfinity);
  max = -min;
  for (int32_t k = 0; k < g.TriangleIndexCount(); ++k) {
    const MeshTriangle& tri = triangles[indices[k]];
    WidenByPoint(min, max, v[tri.vertexIndex0]);
    WidenByPoint(min, max, v[tri.vertexIndex1]);
    WidenByPoint(min, max, v[tri.vertexIndex2]);
  }
  return g.TriangleIndexCount() > 0;
}

// The terrain tree keeps a minimum and maximum pair per axis, the reverse nesting of Box3.
Box3 NodeBox(const TreeNode& node) {
  Box3 b;
  for (int i = 0; i < 3; ++i) {
    b.min[i] = node.bounds[i][0];
    b.max[i] = node.bounds[i][1];
  }
  return b;
}

// The nearest terrain triangle under `node` the ray meets within maxT (or the hit so far).
bool RayTerrainNode(const TerrainMesh& mesh, const TreeNode& node, const Vec3& o, const Vec3& d,
                    float maxT, RayHit& hit, bool found) {
  float enter = 0.0f;
  // Once something is hit, its distance replaces maxT, so nodes and triangles beyond the best hit
  // are cut off. `found` and `hit` travel through the recursion together because hit.distance is
  // no limit until found is true.
  if (!RayEntersBox(o, d, found ? hit.distance : maxT, NodeBox(node), enter)) return found;
  if (node.triangleCount > 0) {
    for (int32_t i = 0; i < node.triangleCount; ++i) {
      const MeshTriangle& t = mesh.triangles[node.triangleIndices[i]];
      found = RayTriangle(o, d, found ? hit.distance : maxT, mesh.vertices[t.vertexIndex0],
                          mesh.vertices[t.vertexIndex1], mesh.vertices[t.vertexIndex2], hit, found);
    }
    return found;
  }
  for (int32_t child : node.children) {
    // -1 marks an empty child slot; other values index mesh.nodes. Children are searched in stored
    // order, and the shrinking limit keeps the nearest hit.
    if (child != -1) found = RayTerrainNode(mesh, mesh.nodes[child], o, d, maxT, hit, found);
  }
  return found;
}

// Whether the box of some terrain triangle under `node` overlaps the query box.
bool TerrainOverlaps(const TerrainMesh& mesh, const TreeNode& node, const Box3& query) {
  if (!Overlaps(NodeBox(node), query)) return false;
  if (node.triangleCount > 0) {
    for (int32_t i = 0; i < node.triangleCount; ++i) {
      const MeshTriangle& t = mesh.triangles[node.triangleIndices[i]];
      Vec3 min(kInfinity, kInfinity, kInfinity);
      Vec3 max = -min;
      WidenByPoint(min, max, mesh.vertices[t.vertexIndex0]);
      WidenByPoint(min, max, mesh.vertices[t.vertexIndex1]);
      WidenByPoint(min, max, mesh.vertices[t.vertexIndex2]);
      Box3 box;
      for (int k = 0; k < 3; ++k) {
        box.min[k] = min[k];
        box.max[k] = max[k];
      }
      // The triangle's box stands for the triangle, so a slanted one can count although its
      // surface misses the query box.
      if (Overlaps(box, query)) return true;
    }
    return false;
  }
  for (int32_t child : node.children) {
    if (child != -1 && TerrainOverlaps(mesh, mesh.nodes[child], query)) return true;
  }
  return false;
}

}  // namespace

// Searches the terrain's own tree and needs no query index. The direction has to be of unit length
// for the distances to be lengths; RayCast and RayCastAll pass the one AcceptRay made.
bool RayTerrain(Simulator& sim, const Vec3& origin, const Vec3& direction, float maxDistance,
                RayHit& hit) {
  if (sim.terrain == nullptr) return false;
  if (!RayTerrainNode(*sim.terrain, sim.terrain->root, origin, direction, maxDistance, hit,
                      false)) {
    return false;
  }
  hit.body = &sim.terrainBody;
  hit.primitive = nullptr;
  return true;
}

// Triangle types read world vertices and ignore the body; the other shapes are placed by
// PrimitivePose. On false, min and max may be untouched or infinite and must not be used.
bool PrimitiveWorldBox(const TConvex& g, const Body& body, Vec3& min, Vec3& max) {
  if (g.type == TriangleList) return TriangleListBox(g, min, max);
  if (g.type == Triangle) {
    if (g.vertices == nullptr) return false;
    min = Vec3(kInfinity, kInfinity, kInfinity);
    max = -min;
    for (int k = 0; k < 3; ++k) WidenByPoint(min, max, g.vertices[g.dimensions.i[k]]);
    return true;
  }
  if (g.type == ConvexHull) {
    const HullData* hull = g.Hull();
    if (hull == nullptr || hull->vertexCount == 0) return false;
    const Transform t = PrimitivePose(g, body);
    min = Vec3(kInfinity, kInfinity, kInfinity);
    max = -min;
    for (int32_t i = 0; i < hull->vertexCount; ++i)
      WidenByPoint(min, max, t.Apply(hull->Vertices()[i]));
    return true;
  }
  if (g.type != Box && g.type != Sphere && g.type != Cylinder) return false;
  const Transform t = PrimitivePose(g, body);
  const Mat3& r = t.rot;
  for (int i = 0; i < 3; ++i) {
    // Half the width of the turned shape along world axis i, from the magnitudes in row i of the
    // rotation. A box with half extents (1, 2, 3) turned 90 degrees about z has row 0 equal to (0,
    // -1, 0), so it reaches 2 along world x.
    float e = 0.0f;
    if (g.type == Box) {
      const Vec3 h = g.HalfExtents();
      e = std::fabs(r.At(i, 0)) * h.x + std::fabs(r.At(i, 1)) * h.y + std::fabs(r.At(i, 2)) * h.z;
    } else if (g.type == Sphere) {
      e = g.Radius();
    } else {
      // The capsule is bounded through the box around it: the radius across, radius plus half
      // height along local y. Radius 1 and half height 2 give 1, 3 and 1 when unrotated. Tilted,
      // the result can be looser than the tight box but still encloses the shape.
      e = (std::fabs(r.At(i, 0)) + std::fabs(r.At(i, 2))) * g.Radius() +
          std::fabs(r.At(i, 1)) * (g.Radius() + g.HalfHeight());
    }
    min[i] = t.pos[i] - e;
    max[i] = t.pos[i] + e;
  }
  return true;
}

// The tables are sized once in CreateIndex and reused by later builds. CurrentIndex compares the
// recorded counters with the simulator's to decide between building, refitting and leaving the
// tree alone.
struct QueryIndex {
  QueryLeaf* leaves = nullptr;
  QueryNode* nodes = nullptr;
  uint32_t* marks = nullptr;  // per body id: the overlap query that reported it last
  int32_t leafCapacity = 0;
  int32_t markCapacity = 0;
  int32_t leafCount = 0;
  int32_t nodeCount = 0;
  // Number of the latest overlap query. A mark equal to it means the body has been reported
  // already, so the marks need no clearing between queries.
  uint32_t stamp = 0;
  bool built = false;
  // Set after a refit too: the step the boxes were last brought up to date with.
  int32_t builtStep = 0;
  // Set by a build alone, since a refit cannot take in added or removed primitives.
  uint32_t builtEdits = 0;
  uint32_t builtPlacements = 0;
  int32_t refits = 0;  // since the last build
};

namespace {

// A size of zero bytes gives null without asking the allocator, and CreateIndex treats that like a
// failed allocation.
template <typename T>
T* AllocTable(Allocator* a, int64_t count) {
  const size_t bytes = TableBytes(count, sizeof(T));
  return bytes == 0 ? nullptr : static_cast<T*>(a->Alloc(bytes, 0));
}

QueryIndex* CreateIndex(Simulator& sim) {
  void* block = sim.allocator->Alloc(sizeof(QueryIndex), 0);
  if (block == nullptr) return nullptr;
  QueryIndex* index = new (block) QueryIndex();
  const SimulatorSizeInfo& s = sim.sizeInfo;
  // At least one, so that a simulator without geometry still gets its tables and there is room for
  // the root node.
  index->leafCapacity = std::max(s.geometriesCount, 1);
  index->markCapacity = std::max(s.rigidBodiesCount, 0) + std::max(s.animatedBodiesCount, 0) +
                        std::max(s.rigidParticleCount, 0);
  index->leaves = AllocTable<QueryLeaf>(sim.allocator, index->leafCapacity);
  // A binary tree with n filled leaf nodes has 2n - 1 nodes, so twice the leaf capacity is enough.
  // The product is taken in 64 bits to keep a large capacity from overflowing.
  index->nodes = AllocTable<QueryNode>(sim.allocator, 2 * int64_t{index->leafCapacity});
  index->marks = AllocTable<uint32_t>(sim.allocator, std::max(index->markCapacity, 1));
  // Attached before the tables are checked, because DestroyQueryIndex finds what to free through
  // the simulator.
  sim.queryIndex = index;
  if (index->leaves == nullptr || index->nodes == nullptr || index->marks == nullptr) {
    DestroyQueryIndex(sim);
    return nullptr;
  }
  // OverlapBox raises the stamp before using it and skips 0, so a mark of 0 means not yet
  // reported.
  std::fill(index->marks, index->marks + std::max(index->markCapacity, 1), 0u);
  return index;
}

template <typename T>
void AddLeaves(QueryIndex& index, IntrusiveList<T>& bodies) {
  for (T* body = bodies.head; body != nullptr; body = body->next) {
    for (const TConvex* g = body->geometry.firstGeometry; g != nullptr; g = g->next) {
      if (index.leafCount == index.leafCapacity) return;
      Vec3 min, max;
      // A primitive without a world box gets no leaf and can come in only at a later build, since
      // Refit goes over existing leaves only.
      if (!PrimitiveWorldBox(*g, *body, min, max)) continue;
      QueryLeaf& leaf = index.leaves[index.leafCount++];
      for (int i = 0; i < 3; ++i) {
        leaf.box.min[i] = min[i];
        leaf.box.max[i] = max[i];
      }
      leaf.primitive = g;
      leaf.body = body;
      leaf.pose = body->WorldTransform();
    }
  }
}

// Twice the true centre; only order and spread are compared, so halving is unnecessary.
float Centre(const QueryLeaf& leaf, int axis) { return leaf.box.min[axis] + leaf.box.max[axis]; }

// Builds the subtree of node `at` over leaves [first, first + count): median split on the
// axis along which the leaves' centres spread most.
void BuildNode(QueryIndex& index, int32_t at, int32_t first, int32_t count) {
  // The node table does not move during a build, so this reference stays valid through the
  // recursion below.
  QueryNode& node = index.nodes[at];
  node.box = EmptyBox();
  Box3 centres = EmptyBox();
  for (int32_t i = first; i < first + count; ++i) {
    Widen(node.box, index.leaves[i].box);
    for (int k = 0; k < 3; ++k) {
      const float c = Centre(index.leaves[i], k);
      centres.min[k] = std::min(centres.min[k], c);
      centres.max[k] = std::max(centres.max[k], c);
    }
  }
  if (count <= kLeafSize) {
    node.first = first;
    node.count = count;
    return;
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (centres.max[k] - centres.min[k] > centres.max[axis] - centres.min[axis]) axis = k;
  }
  // Splitting by count leaves both halves filled even when all centres coincide, so the recursion
  // ends. Ten leaves become 5 and 5, and each 5 becomes 2 and 3, which fit in leaf nodes.
  const int32_t half = count / 2;
  QueryLeaf* begin = index.leaves + first;
  // This only partitions: smaller centres go before the middle, unsorted within each half. Whole
  // leaves are moved, which is why a node can name its leaves by a contiguous range.
  std::nth_element(
      begin, begin + half, begin + count,
      [axis](const QueryLeaf& a, const QueryLeaf& b) { return Centre(a, axis) < Centre(b, axis); });
  // Both children are reserved side by side before either subtree is built. That makes `first` + 1
  // the second child and gives children higher indices than their parent, and Refit relies on
  // both.
  const int32_t left = index.nodeCount;
  index.nodeCount += 2;
  node.first = left;
  node.count = 0;
  BuildNode(index, left, first, half);
  BuildNode(index, left + 1, first + half, count - half);
}

// Every moved leaf's box from its body's present pose, then every node's from its leaves or
// children (children always come after their parent).
void Refit(QueryIndex& index) {
  for (int32_t i = 0; i < index.leafCount; ++i) {
    QueryLeaf& leaf = index.leaves[i];
    // A body that has not moved keeps its boxes; triangles hold the application's world
    // vertices, which may have changed under any pose.
    const Transform pose = leaf.body->WorldTransform();
    const bool triangles = leaf.primitive->type == Triangle || leaf.primitive->type == TriangleList;
    // The comparison is by bytes, so equal values with different bits, such as 0 and -0, merely
    // cost a recomputation.
    if (!triangles && std::memcmp(&pose, &leaf.pose, sizeof(Transform)) == 0) continue;
    leaf.pose = pose;
    Vec3 min, max;
    if (!PrimitiveWorldBox(*leaf.primitive, *leaf.body, min, max)) {
      // The leaf keeps its place, as removing it would shift the ranges the nodes refer to. Its
      // empty box adds nothing to them.
      leaf.box = EmptyBox();
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      leaf.box.min[k] = min[k];
      leaf.box.max[k] = max[k];
    }
  }
  // Running backwards gives both children their new boxes before the parent merges them. The
  // grouping stays that of the last build, so boxes grow loose as bodies drift apart, until
  // kRefitsPerBuild forces a new one.
  for (int32_t n = index.nodeCount - 1; n >= 0; --n) {
    QueryNode& node = index.nodes[n];
    node.box = EmptyBox();
    if (node.count > 0) {
      for (int32_t i = node.first; i < node.first + node.count; ++i) {
        Widen(node.box, index.leaves[i].box);
      }
    } else {
      Widen(node.box, index.nodes[node.first].box);
      Widen(node.box, index.nodes[node.first + 1].box);
    }
  }
}

// Refills the existing tables from the three body lists without allocating. The step and placement
// counters are left to CurrentIndex, which records them after a refit as well.
void Build(QueryIndex& index, Simulator& sim) {
  index.leafCount = 0;
  AddLeaves(index, sim.rigidBodies);
  AddLeaves(index, sim.rigidParticles);
  AddLeaves(index, sim.animatedBodies);
  index.nodeCount = 1;
  BuildNode(index, 0, 0, index.leafCount);
  index.built = true;
  index.builtEdits = sim.worldEdits;
  index.refits = 0;
}

// The index, brought up to date with the world; none (reported) when it cannot be had.
QueryIndex* CurrentIndex(Simulator& sim, const char* operation) {
  QueryIndex* index = sim.queryIndex != nullptr ? sim.queryIndex : CreateIndex(sim);
  if (index == nullptr) {
    sim.Format("Simulator::%s - error: no memory for the query index\n", operation);
    sim.Report(1);
    return nullptr;
  }
  const bool moved = index->builtStep != sim.stepCount || index->builtPlacements != sim.placements;
  // An edit can change which primitives exist and so demands a build. A step or placement needs
  // only a refit, but after 30 of those the next query builds even if nothing has moved. Otherwise
  // the tree is used as it stands.
  if (!index->built || index->builtEdits != sim.worldEdits || index->refits >= kRefitsPerBuild) {
    Build(*index, sim);
  } else if (moved) {
    Refit(*index);
    ++index->refits;
  }
  index->builtStep = sim.stepCount;
  index->builtPlacements = sim.placements;
  return index;
}

bool Refuse(Simulator& sim, const char* operation, const char* why) {
  sim.Format("Simulator::%s - error: %s\n", operation, why);
  sim.Report(1);
  return false;
}

// -1 sets a refused query apart from one that found nothing, which returns 0.
int32_t RefuseCount(Simulator& sim, const char* operation, const char* why) {
  Refuse(sim, operation, why);
  return -1;
}

// Checks a ray and gives its unit direction; refuses it with a message otherwise.
bool AcceptRay(Simulator& sim, const char* operation, const Vec3& origin, const Vec3& direction,
               float maxDistance, Vec3& unit) {
  if (!IsFinite(origin) || !IsFinite(direction)) {
    return Refuse(sim, operation, "ray is not finite");
  }
  // Negated because NaN fails every ordered comparison; a plain test for less than zero would let
  // it pass. An infinite length is accepted.
  if (!(maxDistance >= 0.0f)) return Refuse(sim, operation, "ray length is negative or NaN");
  const float lengthSq = LengthSquared(direction);
  // A finite direction can still have an infinite square, as a component of 1e20 does in float,
  // and would then be scaled to zero.
  if (!(lengthSq > kShortestDirectionSq) || !std::isfinite(lengthSq)) {
    return Refuse(sim, operation, "ray has no direction");
  }
  // With a unit direction the ray parameter is a distance, which the hit distances and the sphere
  // test depend on. (3, 0, 4) has squared length 25 and becomes (0.6, 0, 0.8).
  unit = direction * (1.0f / std::sqrt(lengthSq));
  return true;
}

// Visits every leaf whose box the ray crosses within `maxT()`, nearer nodes first; `visit`
// returns false to end the walk.
template <typename MaxT, typename Visit>
void WalkRay(const QueryIndex& index, const Vec3& o, const Vec3& d, MaxT maxT, Visit visit) {
  // Without leaves the root has count 0 and would read as an inner node, so the walk must not
  // start.
  if (index.leafCount == 0) return;
  // An inner node taken off puts at most two back, so the stack grows by no more than one entry
  // per tree level.
  int32_t stack[kStackDepth];
  int32_t depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const QueryNode& node = index.nodes[stack[--depth]];
    float enter = 0.0f;
    // Tested again on leaving the stack because maxT() may have dropped since the push: in RayCast
    // a nearer hit shortens the ray.
    if (!RayEntersBox(o, d, maxT(), node.box, enter)) continue;
    if (node.count > 0) {
      for (int32_t i = node.first; i < node.first + node.count; ++i) {
        // Leaf boxes are not tested singly; the leaves of a crossed node all go to `visit`, which
        // tests the shape itself.
        if (!visit(index.leaves[i])) return;
      }
      continue;
    }
    float enterA = 0.0f;
    float enterB = 0.0f;
    const bool a = RayEntersBox(o, d, maxT(), index.nodes[node.first].box, enterA);
    const bool b = RayEntersBox(o, d, maxT(), index.nodes[node.first + 1].box, enterB);
    // The nearer child goes on top so that it is searched first.
    if (a && b && enterA <= enterB) {
      stack[depth++] = node.first + 1;
      stack[depth++] = node.first;
    } else if (a && b) {
      stack[depth++] = node.first;
      stack[depth++] = node.first + 1;
    } else if (a || b) {
      stack[depth++] = a ? node.first : node.first + 1;
    }
  }
}

}  // namespace

// Keeps the tables for the rebuild. Until then leaves may point to objects that are gone, so
// nothing may read them before CurrentIndex has built again.
void InvalidateQueryIndex(Simulator& sim) {
  if (sim.queryIndex != nullptr) sim.queryIndex->built = false;
}

// CreateIndex calls this too when a table could not be had. The tables are freed before the block
// holding their pointers, and clearing the simulator's pointer lets a later query create the index
// afresh.
void DestroyQueryIndex(Simulator& sim) {
  QueryIndex* index = sim.queryIndex;
  if (index == nullptr) return;
  sim.allocator->Free(index->leaves);
  sim.allocator->Free(index->nodes);
  sim.allocator->Free(index->marks);
  sim.allocator->Free(index);
  sim.queryIndex = nullptr;
}

// Each accepted hit shortens the ray for the rest of the walk. `closest` is written only when
// something was hit.
bool Simulator::RayCast(const Vec3& origin, const Vec3& direction, float maxDistance,
                        const QueryFilter& filter, RayHit& closest) {
  Vec3 d;
  if (!AcceptRay(*this, "RayCast", origin, direction, maxDistance, d)) return false;
  QueryIndex* index = CurrentIndex(*this, "RayCast");
  if (index == nullptr) return false;
  bool found = false;
  RayHit best;
  best.distance = maxDistance;
  WalkRay(
      *index, origin, d, [&] { return best.distance; },
      [&](const QueryLeaf& leaf) {
        if (!filter.Passes(leaf.body->responseClass)) return true;
        RayHit hit;
        // The first hit counts even at exactly maxDistance, which the strict comparison alone
        // would reject.
        if (RayPrimitive(origin, d, best.distance, *leaf.primitive, *leaf.body, hit) &&
            (!found || hit.distance < best.distance)) {
          best = hit;
          found = true;
        }
        return true;
      });
  RayHit ground;
  // The terrain is searched with the ray already cut to the best body hit; at equal distance the
  // body wins.
  if (filter.terrainClass && RayTerrain(*this, origin, d, best.distance, ground) &&
      (!found || ground.distance < best.distance)) {
    best = ground;
    found = true;
  }
  if (found) closest = best;
  return found;
}

// Returns the number of hits reported, including the one whose callback ended the query, or -1 if
// the query was refused or no index could be had.
int32_t Simulator::RayCastAll(const Vec3& origin, const Vec3& direction, float maxDistance,
                              const QueryFilter& filter, RayHitCallback callback, void* user) {
  Vec3 d;
  if (!AcceptRay(*this, "RayCastAll", origin, direction, maxDistance, d)) return -1;
  if (callback == nullptr) return RefuseCount(*this, "RayCastAll", "no callback given");
  QueryIndex* index = CurrentIndex(*this, "RayCastAll");
  if (index == nullptr) return -1;
  int32_t hits = 0;
  bool stopped = false;
  // The limit stays at maxDistance, since hits behind the nearest are wanted too.
  WalkRay(
      *index, origin, d, [&] { return maxDistance; },
      [&](const QueryLeaf& leaf) {
        if (!filter.Passes(leaf.body->responseClass)) return true;
        RayHit hit;
        if (!RayPrimitive(origin, d, maxDistance, *leaf.primitive, *leaf.body, hit)) {
          return true;
        }
        ++hits;
        stopped = !callback(hit, user);
        return !stopped;
      });
  RayHit ground;
  // The terrain adds at most one hit, its nearest triangle. It comes last, so the callback's
  // answer no longer matters.
  if (!stopped && filter.terrainClass && RayTerrain(*this, origin, d, maxDistance, ground)) {
    ++hits;
    callback(ground, user);
  }
  return hits;
}

int32_t Simulator::OverlapBox(const Vec3& min, const Vec3& max, const QueryFilter& filter,
                              OverlapCallback callback, void* user) {
  if (!IsFinite(min) || !IsFinite(max)) {
    return RefuseCount(*this, "OverlapBox", "box is not finite");
  }
  if (min.x > max.x || min.y > max.y || min.z > max.z) {
    return RefuseCount(*this, "OverlapBox", "box minimum exceeds its maximum");
  }
  if (callback == nullptr) return RefuseCount(*this, "OverlapBox", "no callback given");
  QueryIndex* index = CurrentIndex(*this, "OverlapBox");
  if (index == nullptr) return -1;
  // When the counter wraps to 0, marks from long ago could equal a reused stamp, so they are
  // cleared and counting restarts at 1.
  if (++index->stamp == 0) {
    std::fill(index->marks, index->marks + index->markCapacity, 0u);
    index->stamp = 1;
  }
  Box3 query;
  for (int i = 0; i < 3; ++i) {
    query.min[i] = min[i];
    query.max[i] = max[i];
  }
  int32_t found = 0;
  // The terrain counts as one body however many triangles overlap, and it is reported before the
  // others.
  if (filter.terrainClass && terrain != nullptr &&
      TerrainOverlaps(*terrain, terrain->root, query)) {
    ++found;
    if (!callback(&terrainBody, user)) return found;
  }
  int32_t stack[kStackDepth];
  int32_t depth = 0;
  if (index->leafCount > 0) stack[depth++] = 0;
  while (depth > 0) {
    const QueryNode& node = index->nodes[stack[--depth]];
    if (!Overlaps(node.box, query)) continue;
    if (node.count == 0) {
      stack[depth++] = node.first;
      stack[depth++] = node.first + 1;
      continue;
    }
    for (int32_t i = node.first; i < node.first + node.count; ++i) {
      const QueryLeaf& leaf = index->leaves[i];
      Body* body = leaf.body;
      // Unlike in WalkRay, each leaf's own box is tested here, because no shape test follows.
      if (!Overlaps(leaf.box, query) || !filter.Passes(body->responseClass)) continue;
      // Body ids index the marks and so must lie below markCapacity. The mark is set only once a
      // box has passed, so a body whose first primitive misses can still be found through another.
      uint32_t& mark = index->marks[body->id];
      if (mark == index->stamp) continue;
      mark = index->stamp;
      ++found;
      if (!callback(body, user)) return found;
    }
  }
  return found;
}

}  // namespace halvorn
