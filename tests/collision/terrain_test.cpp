#include "collision/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "halvorn.h"
#include "support/allocators.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::CountingAllocator;
using testing::LogCapture;
using testing::World;

// A grid of `n` x `n` vertices one metre apart from (0, 0, 0) with seeded random heights in
// [0, 1).
std::vector<float> RandomHeights(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> height(0.0f, 1.0f);
  std::vector<float> h(n * n);
  for (float& v : h) v = height(rng);
  return h;
}

HeightField Grid(int n, const std::vector<float>& heights, float cell = 1.0f) {
  HeightField f;
  f.origin = Vec3();
  f.cellSize = cell;
  f.columns = n;
  f.rows = n;
  f.heights = heights.data();
  return f;
}

// Every node of the tree, the root first.
std::vector<const TreeNode*> AllNodes(const TerrainMesh& mesh) {
  std::vector<const TreeNode*> nodes{&mesh.root};
  for (size_t k = 0; k < nodes.size(); ++k) {
    for (int32_t child : nodes[k]->children) {
      if (child != -1) nodes.push_back(&mesh.nodes[child]);
    }
  }
  return nodes;
}

bool Encloses(const TreeNode& node, const Vec3& p) {
  for (int a = 0; a < 3; ++a) {
    if (p[a] < node.bounds[a][0] || p[a] > node.bounds[a][1]) return false;
  }
  return true;
}

bool Encloses(const TreeNode& outer, const TreeNode& inner) {
  for (int a = 0; a < 3; ++a) {
    if (inner.bounds[a][0] < outer.bounds[a][0] || inner.bounds[a][1] > outer.bounds[a][1]) {
      return false;
    }
  }
  return true;
}

// The built tree: bounded leaves that together list every triangle once, leaf boxes that
// enclose their triangles, inner boxes that enclose their children, levels that count down
// from the root, every node reached.
TEST(SetTerrainHeightField, BuildsATreeThatHoldsEveryTriangleOnce) {
  World w;
  const int n = 23;
  const std::vector<float> heights = RandomHeights(n, 5u);
  ASSERT_TRUE(w.sim->SetTerrainHeightField(Grid(n, heights)));
  const TerrainMesh& mesh = *w.sim->terrain;
  ASSERT_EQ(mesh.vertexCount, n * n);
  ASSERT_EQ(mesh.triangleCount, 2 * (n - 1) * (n - 1));
  const std::vector<const TreeNode*> nodes = AllNodes(mesh);
  EXPECT_EQ(static_cast<int32_t>(nodes.size()), mesh.nodeCount + 1);
  std::vector<int> listed(mesh.triangleCount, 0);
  for (const TreeNode* node : nodes) {
    EXPECT_EQ(node->tree, &mesh);
    if (node->triangleCount > 0) {
      EXPECT_LE(node->triangleCount, kTerrainLeafTriangles);
      for (int32_t k = 0; k < node->triangleCount; ++k) {
        const MeshTriangle& t = mesh.triangles[node->triangleIndices[k]];
        ++listed[node->triangleIndices[k]];
        for (int32_t v : {t.vertexIndex0, t.vertexIndex1, t.vertexIndex2}) {
          EXPECT_TRUE(Encloses(*node, mesh.vertices[v]));
        }
      }
      continue;
    }
    for (int32_t child : node->children) {
      if (child == -1) continue;
      EXPECT_TRUE(Encloses(*node, mesh.nodes[child]));
      EXPECT_EQ(mesh.nodes[child].level, node->level + 1);
    }
  }
  for (int count : listed) EXPECT_EQ(count, 1);
}

// The height field's grid: vertex (i, k) at origin + (i * cell, h, k * cell), two triangles
// per cell facing up, split along the (x0, z0)-(x1, z1) diagonal.
TEST(SetTerrainHeightField, LaysOutTheGridRowByRow) {
  World w;
  const std::vector<float> heights = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  HeightField f;
  f.origin = Vec3(10.0f, -1.0f, 20.0f);
  f.cellSize = 2.0f;
  f.columns = 3;
  f.rows = 2;
  f.heights = heights.data();
  f.materialIndex = 6;
  ASSERT_TRUE(w.sim->SetTerrainHeightField(f));
  const TerrainMesh& mesh = *w.sim->terrain;
  ASSERT_EQ(mesh.vertexCount, 6);
  EXPECT_EQ(mesh.vertices[4].x, 12.0f);
  EXPECT_EQ(mesh.vertices[4].y, 3.0f);
  EXPECT_EQ(mesh.vertices[4].z, 22.0f);
  ASSERT_EQ(mesh.triangleCount, 4);
  for (int32_t k = 0; k < mesh.triangleCount; ++k) {
    const MeshTriangle& t = mesh.triangles[k];
    const WorldTriangle wt(t, mesh.vertices);
    EXPECT_GT(wt.normal.y, 0.0f);
    EXPECT_EQ(t.materialIndex, 6);
    EXPECT_EQ(t.kind, kSolidTriangle);
  }
  // The first cell's triangles share the diagonal from vertex 0 to vertex 4.
  EXPECT_EQ(mesh.triangles[0].vertexIndex0, 0);
  EXPECT_EQ(mesh.triangles[0].vertexIndex1, 4);
  EXPECT_EQ(mesh.triangles[1].vertexIndex2, 4);
}

// The leaves a query finds are exactly those whose boxes a linear scan finds touching.
TEST(TreeNodeQuery, FindsExactlyTheLeavesALinearScanFinds) {
  World w;
  const int n = 40;
  const std::vector<float> heights = RandomHeights(n, 17u);
  ASSERT_TRUE(w.sim->SetTerrainHeightField(Grid(n, heights)));
  TerrainMesh& mesh = *w.sim->terrain;
  std::vector<const TreeNode*> leaves;
  for (const TreeNode* node : AllNodes(mesh)) {
    if (node->triangleCount > 0) leaves.push_back(node);
  }
  std::mt19937 rng(3u);
  std::uniform_real_distribution<float> coordinate(-3.0f, 42.0f);
  std::uniform_real_distribution<float> size(0.0f, 4.0f);
  GrowArray<TreeNode*> found;
  CountingAllocator allocator;
  found.Init(&allocator, 4, 4);
  for (int q = 0; q < 500; ++q) {
    const Vec3 min(coordinate(rng), coordinate(rng) * 0.03f - 0.2f, coordinate(rng));
    const Vec3 max = min + Vec3(size(rng), size(rng) * 0.2f, size(rng));
    found.Clear();
    TreeNode::Query(mesh.root, found, min, max);
    std::vector<const TreeNode*> queried(found.data, found.data + found.count);
    std::vector<const TreeNode*> scanned;
    for (const TreeNode* leaf : leaves) {
      if (leaf->Touches(min, max)) scanned.push_back(leaf);
    }
    std::sort(queried.begin(), queried.end());
    std::sort(scanned.begin(), scanned.end());
    ASSERT_EQ(queried, scanned) << "query " << q;
  }
  found.Destroy();
}

// A box that meets a node's box only in a face (equal coordinates) touches it.
TEST(TreeNodeQuery, BoxesMeetingAtTheBoundaryTouch) {
  TreeNode node;
  const float b[3][2] = {{0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}};
  std::copy(&b[0][0], &b[0][0] + 6, &node.bounds[0][0]);
  EXPECT_TRUE(node.Touches(Vec3(1.0f, 0.5f, 0.5f), Vec3(2.0f, 2.0f, 2.0f)));
  EXPECT_TRUE(node.Touches(Vec3(-1.0f, -1.0f, -1.0f), Vec3(0.0f, 0.0f, 0.0f)));
  EXPECT_FALSE(node.Touches(Vec3(1.0001f, 0.5f, 0.5f), Vec3(2.0f, 2.0f, 2.0f)));
  EXPECT_FALSE(node.Touches(Vec3(0.5f, -1.0f, 0.5f), Vec3(0.6f, -0.0001f, 0.6f)));
}

// The terrain is a copy: changing the application's arrays afterwards changes nothing.
TEST(SetTerrainMesh, CopiesTheApplicationsArrays) {
  World w;
  std::vector<Vec3> vertices = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f),
                                Vec3(1.0f, 0.0f, 0.0f)};
  std::vector<MeshTriangle> triangles = {{0, 1, 2, 4, kSolidTriangle, 9}};
  ASSERT_TRUE(w.sim->SetTerrainMesh(vertices.data(), 3, triangles.data(), 1));
  vertices[1] = Vec3(5.0f, 5.0f, 5.0f);
  triangles[0].materialIndex = 8;
  const TerrainMesh& mesh = *w.sim->terrain;
  EXPECT_EQ(mesh.vertices[1].z, 1.0f);
  EXPECT_EQ(mesh.triangles[0].materialIndex, 4);
  EXPECT_EQ(mesh.triangles[0].userValue, 9);
  EXPECT_EQ(mesh.root.triangleCount, 1);
}

// The terrain's one block comes from the simulator's allocator and goes back on replacing,
// clearing and destroying; a terrain the allocator refuses leaves none, with a message.
TEST(SetTerrainMesh, TakesAndGivesBackItsBlockThroughTheAllocator) {
  CountingAllocator allocator;
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), &allocator, &gravity);
  LogCapture log(sim);
  const int before = allocator.outstanding;
  const std::vector<float> heights = RandomHeights(8, 1u);
  ASSERT_TRUE(sim->SetTerrainHeightField(Grid(8, heights)));
  EXPECT_EQ(allocator.outstanding, before + 1);
  ASSERT_TRUE(sim->SetTerrainHeightField(Grid(8, heights)));
  EXPECT_EQ(allocator.outstanding, before + 1);
  sim->ClearTerrain();
  EXPECT_EQ(sim->terrain, nullptr);
  EXPECT_EQ(allocator.outstanding, before);

  ASSERT_TRUE(sim->SetTerrainHeightField(Grid(8, heights)));
  allocator.failing = true;
  EXPECT_FALSE(sim->SetTerrainHeightField(Grid(8, heights)));
  EXPECT_EQ(sim->terrain, nullptr);
  EXPECT_EQ(allocator.outstanding, before);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "SetTerrainMesh: out of memory, the simulator has no terrain.\n");
  allocator.failing = false;

  ASSERT_TRUE(sim->SetTerrainHeightField(Grid(8, heights)));
  Simulator::Destroy(sim);
  EXPECT_EQ(allocator.outstanding, 0);
}

// Unusable triangles are skipped with a message naming why, the others make the terrain; a
// mesh with nothing usable leaves no terrain.
TEST(SetTerrainMesh, SkipsUnusableTrianglesWithAMessage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Vertices 0..2: a good triangle; 3 not finite; 4, 5 on a line with 0; 6, 7 make a vertical
  // face with 0; 8 infinite.
  const std::vector<Vec3> vertices = {
      Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f),
      Vec3(nan, 0.0f, 0.0f),  Vec3(1.0f, 1.0f, 1.0f), Vec3(2.0f, 2.0f, 2.0f),
      Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 1.0f, 0.0f), Vec3(0.0f, inf, 0.0f)};
  const MeshTriangle good = {0, 1, 2, 0, kSolidTriangle, 0};
  struct Case {
    const char* name;
    MeshTriangle bad;
    const char* message;
  };
  const Case cases[] = {
      {"vertex index past the array",
       {0, 1, 9, 0, kSolidTriangle, 0},
       "SetTerrainMesh: skipped 1 triangles with a vertex index outside the vertex array.\n"},
      {"negative vertex index",
       {-1, 1, 2, 0, kSolidTriangle, 0},
       "SetTerrainMesh: skipped 1 triangles with a vertex index outside the vertex array.\n"},
      {"vertex not a number",
       {0, 3, 2, 0, kSolidTriangle, 0},
       "SetTerrainMesh: skipped 1 triangles with a vertex that is not finite.\n"},
      {"vertex infinite",
       {0, 1, 8, 0, kSolidTriangle, 0},
       "SetTerrainMesh: skipped 1 triangles with a vertex that is not finite.\n"},
      {"no area",
       {0, 4, 5, 0, kSolidTriangle, 0},
       "SetTerrainMesh: skipped 1 triangles without area.\n"},
      {"vertical height-field triangle",
       {0, 6, 7, 0, kHeightFieldTriangle, 0},
       "SetTerrainMesh: skipped 1 vertical height-field triangles.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    LogCapture log(w.sim);
    const MeshTriangle triangles[2] = {c.bad, good};
    ASSERT_TRUE(w.sim->SetTerrainMesh(vertices.data(), static_cast<int32_t>(vertices.size()),
                                      triangles, 2));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], c.message);
    EXPECT_EQ(w.sim->terrain->triangleCount, 1);
    EXPECT_EQ(w.sim->terrain->triangles[0].vertexIndex2, 2);

    log.Clear();
    EXPECT_FALSE(
        w.sim->SetTerrainMesh(vertices.data(), static_cast<int32_t>(vertices.size()), &c.bad, 1));
    EXPECT_EQ(w.sim->terrain, nullptr);
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[1],
              "SetTerrainMesh: no usable triangle, the simulator has no terrain.\n");
  }
}

TEST(SetTerrainMesh, RefusesMissingArraysAndUnusableGrids) {
  World w;
  LogCapture log(w.sim);
  const Vec3 v[3] = {Vec3(), Vec3(0.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f)};
  const MeshTriangle t = {0, 1, 2, 0, kSolidTriangle, 0};
  EXPECT_FALSE(w.sim->SetTerrainMesh(nullptr, 3, &t, 1));
  EXPECT_FALSE(w.sim->SetTerrainMesh(v, 3, nullptr, 1));
  EXPECT_FALSE(w.sim->SetTerrainMesh(v, 3, &t, -1));
  EXPECT_FALSE(w.sim->SetTerrainMesh(v, 0, &t, 1));
  const std::vector<float> heights(4, 0.0f);
  HeightField f = Grid(2, heights);
  f.cellSize = 0.0f;
  EXPECT_FALSE(w.sim->SetTerrainHeightField(f));
  f = Grid(2, heights);
  f.columns = 1;
  EXPECT_FALSE(w.sim->SetTerrainHeightField(f));
  f = Grid(2, heights);
  f.heights = nullptr;
  EXPECT_FALSE(w.sim->SetTerrainHeightField(f));
  EXPECT_EQ(w.sim->terrain, nullptr);
  ASSERT_EQ(log.messages().size(), 7u);
  EXPECT_EQ(log.messages()[0],
            "SetTerrainMesh: no vertices or no triangles, the simulator has no terrain.\n");
  EXPECT_EQ(log.messages()[6],
            "SetTerrainHeightField: the grid is not usable, the simulator has no terrain.\n");
}

// Collision callback records of the terrain pass.
std::vector<CollisionInfo> g_reports;
void RecordReport(CollisionInfo* info) { g_reports.push_back(*info); }

// A world with a flat 20 x 20 height field at y = 0 whose contacts are reported.
struct TerrainWorld : ::testing::Test {
  TerrainWorld() : w(testing::RoomFor(4, 2)) {
    g_reports.clear();
    heights.assign(21 * 21, 0.0f);
    HeightField f = Grid(21, heights);
    f.origin = Vec3(-10.0f, 0.0f, -10.0f);
    f.materialIndex = 3;
    EXPECT_TRUE(w.sim->SetTerrainHeightField(f));
    w.sim->SetCollisionCallback(RecordReport);
    w.sim->SetTerrainResponse(0, kResponseContact | kResponseReport);
  }
  std::vector<float> heights;
  World w;
};

TEST_F(TerrainWorld, ABodyOnTheTerrainIsReportedAgainstTheTerrainBody) {
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.3f, 0.49f, 0.2f));
  w.Step();
  ASSERT_FALSE(g_reports.empty());
  const CollisionInfo& info = g_reports[0];
  EXPECT_EQ(info.bodyA, box);
  EXPECT_EQ(info.bodyB, &w.sim->terrainBody);
  EXPECT_EQ(info.kindA, kKindRigid);
  EXPECT_EQ(info.kindB, kKindTerrain);
  EXPECT_EQ(info.geometryA, box->geometry.firstGeometry);
  EXPECT_EQ(info.geometryB, &w.sim->terrainBody.geometry.bound);
  EXPECT_EQ(info.materialB, 3);
  EXPECT_NEAR(info.normal.y, 1.0f, 1e-5f);
  EXPECT_NEAR(info.worldPointB.y, 0.0f, 1e-5f);
}

// A box lying flat across several coplanar triangles rests on the terrain by a support at
// each corner of its bottom face (a terrain vertex under the face may add one more).
TEST_F(TerrainWorld, AFlatBoxRestsOnFourTerrainSupports) {
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.3f, 0.499f, 0.2f));
  w.Step(3);
  int corners = 0;
  ForEachSupport(box->stackData, [&](const SupportSlot& slot) {
    if (slot.other != &w.sim->terrainBody) return;
    const Vec3& p = slot.localPoint;
    const bool corner = std::fabs(std::fabs(p.x) - 0.5f) < 1e-3f &&
                        std::fabs(std::fabs(p.z) - 0.5f) < 1e-3f && std::fabs(p.y + 0.5f) < 1e-3f;
    corners += corner ? 1 : 0;
  });
  EXPECT_EQ(corners, 4);
}

// Bodies far from every triangle, animated bodies, and resting bodies not pushed in the last
// sub-step are not tested; a resting body that was pushed is.
TEST_F(TerrainWorld, TestsOnlyRigidBodiesThatMayMove) {
  w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 5.0f, 0.0f));
  AnimatedBody* slab = w.sim->CreateAnimatedBody();
  slab->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
  slab->RecomputeBounds();
  slab->SetPosition(Vec3(4.0f, 0.0f, 4.0f, 1.0f));
  w.Step();
  EXPECT_TRUE(g_reports.empty());

  RigidBody* resting = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(-3.0f, 0.49f, 0.0f));
  resting->restState = kAtRest;
  resting->projectedMark = 0;
  w.Step();
  EXPECT_TRUE(g_reports.empty());
  resting->projectedMark = 1;
  w.Step();
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].bodyA, resting);
}

// The terrain phase marks the query slot of the phase timers while a report is collected.
TEST_F(TerrainWorld, MarksTheQueryTimerSlot) {
  w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.49f, 0.0f));
  ASSERT_NE(w.sim->timers, nullptr);
  PerformanceReport report{};
  w.sim->Simulate(0.02f, 1, &report);
  EXPECT_GT(w.sim->timers->phaseTimes[kTimerTerrainQuery], 0.0f);
}

// A body's sensors probe the terrain triangles near it; the hit names no body. (The body is
// held at rest but marked pushed, so that it is tested and its hit not cleared by moving.)
TEST_F(TerrainWorld, SensorsHitTheTerrain) {
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.8f, 0.0f));
  Sensor* sensor = box->AttachSensor(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f));
  ASSERT_NE(sensor, nullptr);
  box->RecomputeBounds();
  box->restState = kAtRest;
  box->projectedMark = 1;
  w.Step();
  EXPECT_NEAR(sensor->hitDepth, 0.2f, 1e-5f);
  EXPECT_EQ(sensor->hitBody, nullptr);
  EXPECT_EQ(sensor->hitMaterial, 3);
  EXPECT_NEAR(sensor->hitNormal.y, 1.0f, 1e-5f);
}

// A triangle that two touched leaves both list is tested once for a body.
TEST(TerrainPass, TestsATriangleListedByTwoLeavesOnce) {
  World w;
  Vec3 vertices[3] = {Vec3(-5.0f, 0.0f, -5.0f), Vec3(-5.0f, 0.0f, 5.0f), Vec3(5.0f, 0.0f, -5.0f)};
  MeshTriangle triangles[1] = {{0, 1, 2, 0, kSolidTriangle, 0}};
  int32_t listed[1] = {0};
  TreeNode nodes[2];
  TerrainMesh mesh;
  mesh.vertices = vertices;
  mesh.vertexCount = 3;
  mesh.triangles = triangles;
  mesh.triangleCount = 1;
  mesh.nodes = nodes;
  mesh.nodeCount = 2;
  for (TreeNode* node : {&mesh.root, &nodes[0], &nodes[1]}) {
    node->tree = &mesh;
    const float b[3][2] = {{-5.0f, 5.0f}, {0.0f, 0.0f}, {-5.0f, 5.0f}};
    std::copy(&b[0][0], &b[0][0] + 6, &node->bounds[0][0]);
  }
  mesh.root.children[0] = 0;
  mesh.root.children[1] = 1;
  for (TreeNode& leaf : nodes) {
    leaf.triangleIndices = listed;
    leaf.triangleCount = 1;
  }
  w.sim->terrain = &mesh;
  w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.49f, 0.0f));
  w.Step();
  EXPECT_EQ(w.sim->terrainNodes.count, 2);
  EXPECT_EQ(w.sim->terrainTriangles.count, 1);
  w.sim->terrain = nullptr;  // the mesh is the test's, not the allocator's
}

// The application's query: its triangles make contacts; indices outside its triangle array,
// and triangles with a negative vertex index or a vertex that is not finite, are skipped with
// a message and never read or tested.
std::vector<Vec3> g_queryVertices;
std::vector<MeshTriangle> g_queryTriangles;
std::vector<int32_t> g_queryIndices;
int g_queryCalls = 0;
void Query(const Vec3&, const Vec3&, const int32_t*& indices, const MeshTriangle*& triangles,
           const Vec3*& vertices, int32_t& indexCount, int32_t& triangleCount, RigidBody*) {
  ++g_queryCalls;
  indices = g_queryIndices.data();
  triangles = g_queryTriangles.data();
  vertices = g_queryVertices.data();
  indexCount = static_cast<int32_t>(g_queryIndices.size());
  triangleCount = static_cast<int32_t>(g_queryTriangles.size());
}

TEST(TerrainPass, TakesTheApplicationsTriangles) {
  World w(testing::RoomFor(2, 0));
  LogCapture log(w.sim);
  g_reports.clear();
  g_queryCalls = 0;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  g_queryVertices = {Vec3(-5.0f, 0.0f, -5.0f), Vec3(-5.0f, 0.0f, 5.0f), Vec3(5.0f, 0.0f, -5.0f),
                     Vec3(nan, 0.0f, 0.0f)};
  // Triangle 1 has a vertex that is not a number, triangle 2 a negative vertex index; both
  // would be deeper than triangle 0 if they were tested.
  g_queryTriangles = {{0, 1, 2, 5, kSolidTriangle, 0},
                      {0, 1, 3, 6, kSolidTriangle, 0},
                      {-4, 1, 2, 7, kSolidTriangle, 0}};
  g_queryIndices = {3, 1, 0, -3, 2};
  w.sim->SetTerrainQuery(Query);
  w.sim->SetCollisionCallback(RecordReport);
  w.sim->SetTerrainResponse(0, kResponseContact | kResponseReport);
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.49f, 0.0f));
  w.Step();
  EXPECT_EQ(g_queryCalls, 1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].bodyA, box);
  EXPECT_EQ(g_reports[0].materialB, 5);
  EXPECT_TRUE(std::isfinite(g_reports[0].normal.y) && std::isfinite(g_reports[0].worldPointB.y));
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0],
            "TerrainQuery: skipped 2 triangle indices outside the triangle array.\n");
  EXPECT_EQ(log.messages()[1],
            "TerrainQuery: skipped 2 triangles with a negative vertex index or a vertex that is "
            "not finite.\n");
  // The views of the application's arrays end with the body's test.
  EXPECT_EQ(w.sim->terrainBody.geometry.bound.Triangles(), nullptr);
  w.sim->SetTerrainQuery(nullptr);
}

}  // namespace
}  // namespace halvorn
