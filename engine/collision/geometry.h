#pragma once

#include <cstddef>
#include <cstdint>

#include "math/transform.h"

namespace halvorn {

struct Body;
struct HullData;
struct MeshTriangle;

// Primitive type codes.
enum GeometryType : int32_t {
  Triangle = 2,
  Box = 3,
  Sphere = 4,
  Cylinder = 5,
  TriangleList = 6,
  ConvexHull = 8,
};

// Three 32-bit shape words whose meaning depends on the primitive type:
//   Box          half extents x, y, z
//   Sphere       radius, radius squared
//   Cylinder     radius, radius squared, half height (a capsule along local y)
//   Triangle     indices of the three vertices in `vertices`
//   TriangleList triangle index list, triangle array (references), index count
//   ConvexHull   hull data block, hull vertex array (references), vertex count, and the
//                distance of the farthest vertex from the hull's origin (`reach`)
// References take a full pointer each, so the words are a union of the typed views.
union ShapeWords {
  float f[3];
  int32_t i[3];
  struct {
    const void* first;
    const void* second;
    int32_t count;
    float reach;
  } refs;
};

// A geometry primitive: a shape placed in its body's frame by `localTransform`. Records
// live in the simulator's geometry pool; a body only links them.
struct TConvex {
  ShapeWords dimensions;
  Transform localTransform;
  GeometryType type;
  int32_t materialIndex;
  // Break-off data: the body a primitive becomes when it breaks off, and the impulse limit
  // across `breakDirection` (primitive frame) that it takes before breaking.
  Vec3 breakInertia;
  Vec3 breakDirection;
  float breakMass;
  float breakThreshold;
  float breakFraction;
  int32_t breakMode;  // 0 never breaks; 1 or 4 break off; other values only limit
  const Vec3* vertices;
  TConvex* next = nullptr;
  TConvex* prev = nullptr;
  uint8_t inUse = 0;
  Body* owner = nullptr;  // the body the primitive is attached to, set by AttachGeometry

  TConvex();

  // Unit cube at the identity local transform, material 0, default break-off data.
  void Reset();

  // The shape setters take full edge lengths and diameters. Each edge length and diameter
  // must be finite and within kSizeRange, a capsule's height within kHeightRange
  // (core/input_rules.h); anything else is refused with a message (through the simulator of
  // the body it is attached to) and false, and the primitive is left as it was.
  bool MakeBox(float x, float y, float z);
  bool BoxLengths(Vec3& size) const;
  bool MakeSphere(float diameter);
  bool SphereDiameter(float& diameter) const;
  bool MakeCylinder(float diameter, float height);
  bool CylinderSize(float& diameter, float& height) const;
  // A single triangle: vertices `i0`, `i1`, `i2` of `vertexArray`, which the primitive refers
  // to and does not copy. The vertices are used as stored (world coordinates for a body at
  // the origin). Refused, the primitive left as it was, for a missing array, an index below 0
  // or a triangle that is not finite or has no area (it would have no normal).
  bool MakeTriangle(const Vec3* vertexArray, int32_t i0, int32_t i1, int32_t i2);
  // The list walks `indexCount` indices into `triangles`, whose vertices index `vertexArray`;
  // the arrays stay the application's and must hold every entry the indices name. A negative
  // count, or a positive one with a missing array, is refused with a message and false.
  bool SetTriangleList(const int32_t* indices, int32_t indexCount, const MeshTriangle* triangles,
                       const Vec3* vertexArray);

  // Makes the primitive the convex hull of a hull block (see hull.h; `size` is the number of
  // bytes the caller holds at `hull`). The block is not copied and must outlive the
  // primitive. A block that fails the checks of HullBlockFault is refused: false, the
  // primitive is left as it was.
  bool MakeHull(const HullData* hull, size_t size);
  const HullData* Hull() const { return static_cast<const HullData*>(dimensions.refs.first); }

  Transform GetTransform() const { return localTransform; }
  // Refuses, like the shape setters, a transform whose rotation is not orthonormal or whose
  // position leaves kCoordinateRange (IsPlacement).
  bool SetTransform(const Transform& t);
  // Every successful shape or transform setter tells the owning body that its bounds no
  // longer describe its primitives, until RecomputeBounds (Body::MarkBoundsStale).
  void ShapeChanged();

  // Breakage: contact impulses across `direction` (primitive frame) are limited to
  // `threshold`; `fraction` of the limited part goes to the body the primitive breaks off
  // into (modes 1 and 4), which gets `mass` and the diagonal `inertia`. Mode 0 never breaks.
  // The mode must lie within 0..kMaxBreakMode, each direction component within
  // kBreakDirectionRange, the threshold within kBreakThresholdRange and the fraction within
  // kFractionRange; anything else is refused with a message and false, the data kept.
  bool SetBreakage(int32_t mode, const Vec3& direction, float threshold, float fraction);
  // The mass and moments of the broken-off body follow the rigid body's rules (kMassRange,
  // kMomentRange): refused with false, the data kept.
  bool SetBreakOffBody(float mass, const Vec3& inertia);

  // Radius about the body origin of a sphere enclosing the primitive; 0 (with a message to
  // standard error) for types without an extent.
  float GetExtend() const;

  // Corners of the primitive's axis-aligned box in the body frame; types without bounds
  // leave the corners untouched.
  void GetBounds(Vec3& min, Vec3& max) const;

  // Shape words as typed values.
  Vec3 HalfExtents() const { return Vec3(dimensions.f[0], dimensions.f[1], dimensions.f[2]); }
  float Radius() const { return dimensions.f[0]; }
  float RadiusSquared() const { return dimensions.f[1]; }
  float HalfHeight() const { return dimensions.f[2]; }
  const Vec3* HullVertices() const { return static_cast<const Vec3*>(dimensions.refs.second); }
  int32_t HullVertexCount() const { return dimensions.refs.count; }
  float HullReach() const { return dimensions.refs.reach; }
  const int32_t* TriangleIndices() const {
    return static_cast<const int32_t*>(dimensions.refs.first);
  }
  int32_t TriangleIndexCount() const { return dimensions.refs.count; }
  const MeshTriangle* Triangles() const {
    return static_cast<const MeshTriangle*>(dimensions.refs.second);
  }
};

// The primitives of one body and their common bounding box in the body frame.
struct GeometryCollection {
  TConvex bound;  // body-frame bounding box: half extents, centre, identity rotation
  TConvex* firstGeometry;
  int32_t geometryCount;
  float maxExtent;

  GeometryCollection();
  // A unit-cube bound, no primitives, extent 0.
  void Reset();
};

}  // namespace halvorn
