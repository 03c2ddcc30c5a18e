/*
 * Checks hull blocks and points a HullView at the topology of a hull block, a box or a triangle.
 * The box and triangle topologies are constant structs that store their byte lists by offset just
 * as a block does, so code that walks a view reads all three the same way. A view copies counts
 * and pointers only: the block, corners, vertices or planes given to it must outlive it.
 * HullBlockFault tests counts, then geometry, then indices, because the later tests read arrays
 * that the count test has bounded.
 */
#include "collision/hull.h"

#include <cmath>
#include <cstddef>

namespace halvorn {

namespace {

// A face normal whose length is off 1 by more than this is not a unit normal.
constexpr float kUnitNormalTolerance = 1e-3f;

// The smallest closed convex shape, a tetrahedron, has four faces, four vertices and six
// edges.
constexpr int32_t kMinFaces = 4;
constexpr int32_t kMinVertices = 4;
constexpr int32_t kMinEdges = 6;

// The built-in box: faces of four, the corners of the template (±1, ±1, ±1) with bit 2 of
// the corner index on x, bit 1 on y, bit 0 on z.
struct BoxTopology {
  HullFace faces[6];
  uint32_t vertexEdges[8];
  HullEdge edges[12];
  uint8_t neighbours[6][4];
  uint8_t vertices[6][4];
  uint8_t faceEdges[6][4];
  // Three edges meet at a box corner; the fourth byte holds the end mark.
  uint8_t edgesAt[8][4];
};

// The built-in triangle: face 0 in front, face 1 behind, both with the same three vertices
// and edges; a face listed as its own neighbour is skipped by the searches as visited.
struct TriangleTopology {
  HullFace faces[2];
  uint32_t vertexEdges[3];
  HullEdge edges[3];
  uint8_t neighbours[2][3];
  uint8_t vertices[2][3];
  uint8_t faceEdges[2][3];
  uint8_t edgesAt[3][3];
};

// Turns each row of the byte tables into an offset from the start of the struct, so the offsets
// stay right when the struct is returned by value. In the box, neighbours start at byte 152 (72 +
// 32 + 48), so face 2 gets 152 + 2 * 4 = 160.
template <typename Topology>
void LinkRecords(Topology& t, int faceCount, int vertexCount) {
  for (int f = 0; f < faceCount; ++f) {
    t.faces[f].neighbours = static_cast<uint32_t>(offsetof(Topology, neighbours)) +
                            static_cast<uint32_t>(f * sizeof(t.neighbours[0]));
    t.faces[f].vertices = static_cast<uint32_t>(offsetof(Topology, vertices)) +
                          static_cast<uint32_t>(f * sizeof(t.vertices[0]));
    t.faces[f].edges = static_cast<uint32_t>(offsetof(Topology, faceEdges)) +
                       static_cast<uint32_t>(f * sizeof(t.faceEdges[0]));
  }
  for (int v = 0; v < vertexCount; ++v) {
    t.vertexEdges[v] = static_cast<uint32_t>(offsetof(Topology, edgesAt)) +
                       static_cast<uint32_t>(v * sizeof(t.edgesAt[0]));
  }
}

BoxTopology MakeBoxTopology() {
  // The two empty entries are the face and vertex records, which LinkRecords fills below. Edge 0,
  // {0, 2, 6, 7}, lies between faces 0 (+y) and 2 (+x) and joins corners 6 and 7. Face vertices
  // are in ascending order, not a walk round the face: 3 and 6 follow each other in face 0 but
  // share no edge.
  BoxTopology t = {
      {},
      {},
      {{0, 2, 6, 7},
       {0, 3, 2, 3},
       {0, 4, 3, 7},
       {0, 5, 2, 6},
       {1, 2, 4, 5},
       {1, 3, 0, 1},
       {1, 4, 1, 5},
       {1, 5, 0, 4},
       {2, 4, 5, 7},
       {2, 5, 4, 6},
       {3, 4, 1, 3},
       {3, 5, 0, 2}},
      {{2, 3, 4, 5}, {2, 3, 4, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {{2, 3, 6, 7}, {0, 1, 4, 5}, {4, 5, 6, 7}, {0, 1, 2, 3}, {1, 3, 5, 7}, {0, 2, 4, 6}},
      {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4, 8, 9}, {1, 5, 10, 11}, {2, 8, 6, 10}, {3, 7, 9, 11}},
      {{5, 7, 11, kEndOfList},
       {5, 6, 10, kEndOfList},
       {1, 3, 11, kEndOfList},
       {1, 2, 10, kEndOfList},
       {4, 7, 9, kEndOfList},
       {4, 6, 8, kEndOfList},
       {0, 3, 9, kEndOfList},
       {0, 2, 8, kEndOfList}},
  };
  LinkRecords(t, 6, 8);
  return t;
}

TriangleTopology MakeTriangleTopology() {
  TriangleTopology t = {
      {},
      {},
      {{0, 1, 0, 1}, {0, 1, 1, 2}, {0, 1, 2, 0}},
      {{0, 1, 0}, {1, 0, 0}},
      {{0, 1, 2}, {0, 1, 2}},
      {{0, 1, 2}, {0, 1, 2}},
      {{0, 2, kEndOfList}, {0, 1, kEndOfList}, {1, 2, kEndOfList}},
  };
  LinkRecords(t, 2, 3);
  return t;
}

const BoxTopology kBoxTopology = MakeBoxTopology();
const TriangleTopology kTriangleTopology = MakeTriangleTopology();

// The order must match the face numbers in the box tables. Boxes of every size share these planes,
// so w cannot hold a given box's plane offset.
const Vec3 kBoxPlanes[6] = {
    Vec3(0.0f, 1.0f, 0.0f),  Vec3(0.0f, -1.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f),
    Vec3(-1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f),  Vec3(0.0f, 0.0f, -1.0f),
};

// Compares with the room left after the offset, as offset + length could wrap where size_t has 32
// bits. In 100 bytes, a list of 3 fits at offset 97 but not at 98.
bool ByteListInside(uint32_t offset, size_t length, uint32_t byteSize) {
  return offset <= byteSize && length <= byteSize - offset;
}

const char* CountsFault(const HullData& h, size_t size) {
  // Limiting the counts first keeps the products and array offsets below from overflowing or going
  // negative.
  if (h.faceCount < kMinFaces || h.faceCount > kMaxHullFeatures || h.vertexCount < kMinVertices ||
      h.vertexCount > kMaxHullFeatures || h.edgeCount < kMinEdges ||
      h.edgeCount > kMaxHullFeatures) {
    return "Hull block refused: a count of faces, vertices or edges is outside 4..255.\n";
  }
  // A closed surface of triangles: two faces per three edges, and V - E + F = 2.
  if (2 * h.edgeCount != 3 * h.faceCount || h.vertexCount - h.edgeCount + h.faceCount != 2) {
    // A tetrahedron passes: 2 * 6 = 3 * 4 and 4 - 6 + 4 = 2. With 255 edges at most, the two
    // equations also limit a block to 170 faces and 87 vertices.
    return "Hull block refused: its counts do not describe a closed surface of triangles.\n";
  }
  // The later tests rely on byteSize alone, so it must first fit in what the caller holds.
  if (h.byteSize > size || h.ListsOffset() > h.byteSize) {
    return "Hull block refused: its arrays reach past the end of the block.\n";
  }
  return nullptr;
}

const char* GeometryFault(const HullData& h) {
  for (int32_t f = 0; f < h.faceCount; ++f) {
    const Vec3& n = h.Planes()[f];
    // The length test alone would pass a NaN, since comparing with NaN gives false.
    if (!IsFinite(n) || !std::isfinite(n.w) || std::fabs(Length(n) - 1.0f) > kUnitNormalTolerance) {
      return "Hull block refused: a face plane is not a finite unit normal.\n";
    }
  }
  for (int32_t v = 0; v < h.vertexCount; ++v) {
    if (!IsFinite(h.Vertices()[v])) return "Hull block refused: a vertex is not finite.\n";
  }
  return nullptr;
}

const char* IndexFault(const HullData& h) {
  const char* outside = "Hull block refused: an index or offset points outside its arrays.\n";
  const uint8_t* bytes = h.Bytes();
  for (int32_t f = 0; f < h.faceCount; ++f) {
    const HullFace& face = h.Faces()[f];
    if (!ByteListInside(face.neighbours, 3, h.byteSize) ||
        !ByteListInside(face.vertices, 3, h.byteSize) ||
        !ByteListInside(face.edges, 3, h.byteSize)) {
      return outside;
    }
    // The offsets were tested above, so these reads stay inside the block.
    for (int k = 0; k < 3; ++k) {
      if (bytes[face.neighbours + k] >= h.faceCount || bytes[face.vertices + k] >= h.vertexCount ||
          bytes[face.edges + k] >= h.edgeCount) {
        return outside;
      }
    }
  }
  for (int32_t v = 0; v < h.vertexCount; ++v) {
    uint32_t at = h.VertexRecords()[v];
    for (;; ++at) {
      if (at >= h.byteSize) return "Hull block refused: a vertex's edge list is not ended.\n";
      // The end mark must be tested before the range: 255 is never below edgeCount, so the other
      // order would refuse every list. A list holding only the mark passes.
      if (bytes[at] == kEndOfList) break;
      if (bytes[at] >= h.edgeCount) return outside;
    }
  }
  for (int32_t e = 0; e < h.edgeCount; ++e) {
    const HullEdge& edge = h.Edges()[e];
    if (edge.face0 >= h.faceCount || edge.face1 >= h.faceCount || edge.vertex0 >= h.vertexCount ||
        edge.vertex1 >= h.vertexCount || edge.vertex0 == edge.vertex1) {
      return outside;
    }
  }
  return nullptr;
}

}  // namespace

const char* HullBlockFault(const HullData* block, size_t size) {
  if (block == nullptr || size < sizeof(HullData)) {
    return "Hull block refused: no block, or one shorter than its header.\n";
  }
  if (const char* fault = CountsFault(*block, size)) return fault;
  if (const char* fault = GeometryFault(*block)) return fault;
  return IndexFault(*block);
}

// Does no checking of its own. With three edges to a face, EdgeCount gives the block's edgeCount,
// for example 4 * 3 / 2 = 6.
void HullView::InitHull(const HullData& hull) {
  faceCount = hull.faceCount;
  vertexCount = hull.vertexCount;
  faceDegree = 3;
  planes = hull.Planes();
  vertices = hull.Vertices();
  base = hull.Bytes();
  faces = hull.Faces();
  vertexEdges = hull.VertexRecords();
  edges = hull.Edges();
}

void HullView::InitBox(const Vec3* corners) {
  faceCount = 6;
  vertexCount = 8;
  faceDegree = 4;
  planes = kBoxPlanes;
  vertices = corners;
  // The offsets count from the start of the struct, so base must be its address, not that of a
  // table in it.
  base = reinterpret_cast<const uint8_t*>(&kBoxTopology);
  faces = kBoxTopology.faces;
  vertexEdges = kBoxTopology.vertexEdges;
  edges = kBoxTopology.edges;
}

// Plane 0 belongs to the front face and plane 1 to the one behind.
void HullView::InitTriangle(const Vec3* triangleVertices, const Vec3* trianglePlanes) {
  faceCount = 2;
  vertexCount = 3;
  faceDegree = 3;
  planes = trianglePlanes;
  vertices = triangleVertices;
  base = reinterpret_cast<const uint8_t*>(&kTriangleTopology);
  faces = kTriangleTopology.faces;
  vertexEdges = kTriangleTopology.vertexEdges;
  edges = kTriangleTopology.edges;
}

void BoxCorners(const Vec3& h, Vec3* corners) {
  for (int i = 0; i < 8; ++i) {
    // Corner 6, binary 110, becomes (h.x, h.y, -h.z). Another order would make the box's vertex
    // lists name the wrong corners.
    corners[i] = Vec3((i & 4) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 1) ? h.z : -h.z);
  }
}

}  // namespace halvorn
