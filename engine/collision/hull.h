#pragma once

#include <cstddef>
#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

// The topology of a convex shape in one relocatable block of bytes. After the 16-byte
// header come, in this order:
//   faceCount face planes (unit outward normal; w holds the plane offset n·p)
//   vertexCount vertices (`Vec3`, the primitive's frame)
//   faceCount face records (HullFace)
//   vertexCount vertex records (byte offset of the vertex's edge list, ended by kEndOfList)
//   edgeCount edge records (HullEdge)
//   the byte lists the records refer to.
// Every reference is a byte offset from the start of the block, so the block can be copied
// or moved as it is. Indices are bytes: at most 255 faces, vertices and edges (255 ends a
// list). Hull faces are triangles; the built-in box topology has faces of four.
struct HullFace {
  uint32_t neighbours;  // offset of the faces across the face's edges
  uint32_t vertices;    // offset of the face's vertices; the first is its reference vertex
  uint32_t edges;       // offset of the face's edges
};

struct HullEdge {
  uint8_t face0, face1;      // the two faces that share the edge
  uint8_t vertex0, vertex1;  // its ends
};

static_assert(sizeof(HullFace) == 12, "a face record is three 32-bit offsets");
static_assert(sizeof(HullEdge) == 4, "an edge record is four bytes");

// Ends a vertex's edge list; no feature has this index.
constexpr uint8_t kEndOfList = 255;
// Most faces, vertices or edges of one shape.
constexpr int32_t kMaxHullFeatures = 255;

struct HullData {
  int32_t faceCount;
  int32_t vertexCount;
  int32_t edgeCount;
  uint32_t byteSize;  // the whole block, header included

  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
  size_t PlanesOffset() const { return sizeof(HullData); }
  size_t VerticesOffset() const { return PlanesOffset() + sizeof(Vec3) * faceCount; }
  size_t FacesOffset() const { return VerticesOffset() + sizeof(Vec3) * vertexCount; }
  size_t VertexRecordsOffset() const { return FacesOffset() + sizeof(HullFace) * faceCount; }
  size_t EdgesOffset() const { return VertexRecordsOffset() + sizeof(uint32_t) * vertexCount; }
  size_t ListsOffset() const { return EdgesOffset() + sizeof(HullEdge) * edgeCount; }

  const Vec3* Planes() const { return reinterpret_cast<const Vec3*>(Bytes() + PlanesOffset()); }
  const Vec3* Vertices() const { return reinterpret_cast<const Vec3*>(Bytes() + VerticesOffset()); }
  const HullFace* Faces() const {
    return reinterpret_cast<const HullFace*>(Bytes() + FacesOffset());
  }
  const uint32_t* VertexRecords() const {
    return reinterpret_cast<const uint32_t*>(Bytes() + VertexRecordsOffset());
  }
  const HullEdge* Edges() const {
    return reinterpret_cast<const HullEdge*>(Bytes() + EdgesOffset());
  }
};

static_assert(sizeof(HullData) == 16, "the header is four 32-bit words");

// Why a block cannot serve as a hull, or none when it can: counts within the limits and the
// block, every offset and byte index inside its arrays, every edge list ended, finite unit
// normals and finite vertices, and faces of three. `size` is the number of bytes the caller
// holds at `block`.
const char* HullBlockFault(const HullData* block, size_t size);

// The working view of one shape's topology, for a hull block or a built-in topology.
struct HullView {
  int32_t faceCount = 0;
  int32_t vertexCount = 0;
  int32_t faceDegree = 0;
  const Vec3* planes = nullptr;
  const Vec3* vertices = nullptr;
  const uint8_t* base = nullptr;  // the offsets of the records count from here
  const HullFace* faces = nullptr;
  const uint32_t* vertexEdges = nullptr;
  const HullEdge* edges = nullptr;

  // Every edge borders two faces of `faceDegree` edges each.
  int32_t EdgeCount() const { return faceCount * faceDegree / 2; }
  const uint8_t* FaceNeighbours(int f) const { return base + faces[f].neighbours; }
  const uint8_t* FaceVertices(int f) const { return base + faces[f].vertices; }
  const uint8_t* FaceEdges(int f) const { return base + faces[f].edges; }
  const uint8_t* EdgesAt(int v) const { return base + vertexEdges[v]; }

  // A hull block's own topology and vertices.
  void InitHull(const HullData& hull);
  // The unit-box topology of faces of four, with the caller's eight scaled corners: corner i
  // is (±hx, ±hy, ±hz) with + on x for bit 2, on y for bit 1, on z for bit 0 of i.
  void InitBox(const Vec3* corners);
  // The two-faced triangle topology with the caller's three vertices and two planes.
  void InitTriangle(const Vec3* vertices, const Vec3* planes);
};

// The eight corners of a box of half extents h in the order of the box topology.
void BoxCorners(const Vec3& h, Vec3* corners);

}  // namespace halvorn
