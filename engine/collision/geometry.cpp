/*
 * Fills a primitive's shape words from full lengths, diameters, index lists or hull data and reads
 * them back as sizes, an enclosing radius or an axis-aligned box. The words share one union, so
 * the type code written beside them decides which view is valid, and the readers test or switch on
 * it first. Setters check their whole input before the first write, which is what leaves a refused
 * primitive intact. Once a primitive has an owning body, that link carries refusal messages to the
 * simulator and stale-bounds marks to the body.
 */
#include "collision/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collision/hull.h"
#include "collision/mesh_triangle.h"
#include "core/body.h"
#include "core/input_rules.h"
#include "core/simulator.h"
#include "math/basis.h"

namespace halvorn {

namespace {

// Start corners of a union box, widened by every member.
constexpr float kUnboundedCorner = 1e6f;

// Default break-off mass of a primitive: the unit cube of mass 1.
constexpr float kDefaultBreakMass = 1.0f;
constexpr float kDefaultBreakFraction = 0.5f;

// Grows the box component by component, so one point can move both corners. The corners must start
// inverted (min at +1e6, max at -1e6): the first point then replaces both, provided its
// coordinates lie within that range. Starting from zero would pull the origin into every box.
void Widen(Vec3& min, Vec3& max, const Vec3& p) {
  min.x = std::min(min.x, p.x);
  min.y = std::min(min.y, p.y);
  min.z = std::min(min.z, p.z);
  max.x = std::max(max.x, p.x);
  max.y = std::max(max.y, p.y);
  max.z = std::max(max.z, p.z);
}

constexpr char kPlacementRefused[] =
    "TConvex::SetTransform - error: transform must be a rotation and a position within "
    "-1e+06..1e+06\n";

// The simulator of the primitive's body, where its refusals are reported; none before the
// primitive is attached.
Simulator* MessagePath(const TConvex& g) {
  return g.owner != nullptr ? g.owner->simulator : nullptr;
}

// Reports a refused value through the simulator of the primitive's body, when it has one.
bool Refuse(const TConvex& g, const char* operation, const char* quantity, InputRange range) {
  // Without a body, or with a body that has no simulator, the refusal is silent and the returned
  // false is the only sign of it.
  if (Simulator* sim = MessagePath(g)) sim->RefuseInput(operation, quantity, range);
  // The constant false lets a setter report and fail in one return statement.
  return false;
}

}  // namespace

// The links, the in-use mark and the owner get their values from the member initialisers, not from
// Reset.
TConvex::TConvex() { Reset(); }

// Leaves next, prev, inUse and owner alone, so a record can be reset without dropping out of a
// list or losing its body. The body is not told that its bounds changed.
void TConvex::Reset() {
  type = Box;
  // Clears the widest view of the union first. The half extents below overlap these bytes, so the
  // opposite order would wipe them out.
  dimensions.refs = {nullptr, nullptr, 0, 0.0f};
  dimensions.f[0] = dimensions.f[1] = dimensions.f[2] = 0.5f;
  localTransform = Transform::Identity();
  materialIndex = 0;
  breakInertia = BoxInertiaTensor(1.0f, 1.0f, 1.0f, kDefaultBreakMass);
  breakDirection = Vec3();
  breakMass = kDefaultBreakMass;
  breakThreshold = 0.0f;
  breakFraction = kDefaultBreakFraction;
  breakMode = 0;
  vertices = nullptr;
}

bool TConvex::MakeBox(float x, float y, float z) {
  if (!Within(Vec3(x, y, z), kSizeRange)) {
    return Refuse(*this, "TConvex::MakeBox", "each edge length", kSizeRange);
  }
  type = Box;
  // Stored as halves: lengths 2, 1, 4 become 1, 0.5, 2, and BoxLengths doubles them again.
  dimensions.f[0] = x * 0.5f;
  dimensions.f[1] = y * 0.5f;
  dimensions.f[2] = z * 0.5f;
  ShapeChanged();
  return true;
}

bool TConvex::BoxLengths(Vec3& size) const {
  // For another type the words mean something else, so the caller's size is left unwritten.
  if (type != Box) return false;
  size = Vec3(2.0f * dimensions.f[0], 2.0f * dimensions.f[1], 2.0f * dimensions.f[2], 0.0f);
  return true;
}

bool TConvex::MakeSphere(float diameter) {
  if (!Within(diameter, kSizeRange)) {
    return Refuse(*this, "TConvex::MakeSphere", "diameter", kSizeRange);
  }
  type = Sphere;
  const float r = diameter * 0.5f;
  dimensions.f[0] = r;
  // The square is kept beside the radius and must change with it: diameter 3 gives 1.5 and 2.25.
  dimensions.f[1] = r * r;
  ShapeChanged();
  return true;
}

bool TConvex::SphereDiameter(float& diameter) const {
  if (type != Sphere) return false;
  diameter = 2.0f * Radius();
  return true;
}

bool TConvex::MakeCylinder(float diameter, float height) {
  if (!Within(diameter, kSizeRange)) {
    return Refuse(*this, "TConvex::MakeCylinder", "diameter", kSizeRange);
  }
  if (!Within(height, kHeightRange)) {
    return Refuse(*this, "TConvex::MakeCylinder", "height", kHeightRange);
  }
  type = Cylinder;
  const float r = diameter * 0.5f;
  dimensions.f[0] = r;
  dimensions.f[1] = r * r;
  // The height covers only the straight part between the round caps. Diameter 1 and height 2 store
  // radius 0.5 and half height 1, and the capsule measures 3 from tip to tip.
  dimensions.f[2] = height * 0.5f;
  ShapeChanged();
  return true;
}

bool TConvex::CylinderSize(float& diameter, float& height) const {
  if (type != Cylinder) return false;
  diameter = 2.0f * Radius();
  height = 2.0f * HalfHeight();
  return true;
}

bool TConvex::MakeTriangle(const Vec3* vertexArray, int32_t i0, int32_t i1, int32_t i2) {
  // Indices can be checked only from below, because no array length is passed; the caller must
  // keep them inside the array.
  if (vertexArray == nullptr || i0 < 0 || i1 < 0 || i2 < 0) return false;
  const Vec3& v0 = vertexArray[i0];
  const Vec3& v1 = vertexArray[i1];
  const Vec3& v2 = vertexArray[i2];
  // Runs before the area test, so that Degenerate never has to judge NaN or infinite coordinates.
  if (!IsFinite(v0) || !IsFinite(v1) || !IsFinite(v2)) return false;
  if (WorldTriangle(v0, v1, v2).Degenerate()) return false;
  type = Triangle;
  dimensions.i[0] = i0;
  dimensions.i[1] = i1;
  dimensions.i[2] = i2;
  vertices = vertexArray;
  return true;
}

bool TConvex::SetTriangleList(const int32_t* indices, int32_t indexCount,
                              const MeshTriangle* triangles, const Vec3* vertexArray) {
  const bool arrays = indices != nullptr && triangles != nullptr && vertexArray != nullptr;
  // An empty list is accepted even with null arrays. The entries themselves are not read here.
  if (indexCount < 0 || (indexCount > 0 && !arrays)) {
    if (Simulator* sim = MessagePath(*this)) {
      sim->ReportFailure(
          "TConvex::SetTriangleList - error: count must be 0 or more, with every array given\n");
    }
    return false;
  }
  type = TriangleList;
  dimensions.refs.first = indices;
  dimensions.refs.second = triangles;
  dimensions.refs.count = indexCount;
  vertices = vertexArray;
  ShapeChanged();
  return true;
}

bool TConvex::MakeHull(const HullData* hull, size_t size) {
  // The block must pass this check before any of its fields is read below.
  if (HullBlockFault(hull, size) != nullptr) return false;
  type = ConvexHull;
  dimensions.refs.first = hull;
  dimensions.refs.second = hull->Vertices();
  dimensions.refs.count = hull->vertexCount;
  float most = 0.0f;
  for (int32_t i = 0; i < hull->vertexCount; ++i) {
    most = std::max(most, LengthSquared(hull->Vertices()[i]));
  }
  // Comparing squares leaves a single root to take: a farthest vertex (3, 4, 0) gives 25, then
  // reach 5. The local transform plays no part, so moving the primitive keeps the value valid.
  dimensions.refs.reach = std::sqrt(most);
  return true;
}

bool TConvex::SetTransform(const Transform& t) {
  if (!IsPlacement(t)) {
    if (Simulator* sim = MessagePath(*this)) sim->ReportFailure(kPlacementRefused);
    return false;
  }
  localTransform = t;
  ShapeChanged();
  return true;
}

void TConvex::ShapeChanged() {
  // Only marks the bounds; nothing is recomputed here. An unattached primitive has no body to
  // tell.
  if (owner != nullptr) owner->MarkBoundsStale();
}

bool TConvex::SetBreakage(int32_t mode, const Vec3& direction, float threshold, float fraction) {
  if (mode < 0 || mode > kMaxBreakMode) {
    return Refuse(*this, "TConvex::SetBreakage", "mode", InputRange{0.0f, 4.0f});
  }
  if (!Within(direction, kBreakDirectionRange)) {
    return Refuse(*this, "TConvex::SetBreakage", "each direction component", kBreakDirectionRange);
  }
  if (!Within(threshold, kBreakThresholdRange)) {
    return Refuse(*this, "TConvex::SetBreakage", "threshold", kBreakThresholdRange);
  }
  if (!Within(fraction, kFractionRange)) {
    return Refuse(*this, "TConvex::SetBreakage", "fraction", kFractionRange);
  }
  // All four values have passed by now, so a refusal never leaves a mix of old and new breakage
  // data.
  breakMode = mode;
  breakDirection = direction;
  breakThreshold = threshold;
  breakFraction = fraction;
  return true;
}

bool TConvex::SetBreakOffBody(float mass, const Vec3& inertia) {
  if (!Within(mass, kMassRange)) {
    return Refuse(*this, "TConvex::SetBreakOffBody", "mass", kMassRange);
  }
  if (!Within(inertia, kMomentRange)) {
    return Refuse(*this, "TConvex::SetBreakOffBody", "each moment", kMomentRange);
  }
  breakMass = mass;
  breakInertia = inertia;
  return true;
}

float TConvex::GetExtend() const {
  // Adding the distance of the centre bounds the farthest point whatever the rotation, though not
  // always tightly. Half extents (1, 2, 2) at distance 4 give 3 + 4 = 7.
  const float offset = Length(localTransform.pos);
  switch (type) {
    case Box:
      return Length(HalfExtents()) + offset;
    case Sphere:
      return Radius() + offset;
    case Cylinder:
      return Radius() + HalfHeight() + offset;
    case ConvexHull: {
      // The hull is placed by its local transform like every other primitive.
      float extent = 0.0f;
      const Vec3* v = HullVertices();
      for (int32_t i = 0; i < HullVertexCount(); ++i) {
        extent = std::max(extent, Length(localTransform.Apply(v[i])));
      }
      return extent;
    }
    case Triangle:
      // A triangle made by MakeTriangle reaches as far as its farthest vertex; one without
      // vertices has no extent, like the types below.
      if (vertices != nullptr) {
        float extent = 0.0f;
        // The local transform is not applied, since triangle vertices are used as stored.
        for (int k = 0; k < 3; ++k) extent = std::max(extent, Length(vertices[dimensions.i[k]]));
        return extent;
      }
      [[fallthrough]];
    default:
      std::fputs("TConvex::GetExtend - error: unrecongised primitive type\n", stderr);
      return 0.0f;
  }
}

void TConvex::GetBounds(Vec3& min, Vec3& max) const {
  const Mat3& r = localTransform.rot;
  const Vec3& p = localTransform.pos;
  switch (type) {
    case Box: {
      const Vec3 h = HalfExtents();
      // Absolute values pick the farthest corner along each body axis. Half extents (1, 2, 3)
      // turned a quarter about z reach 2, 1, 3.
      for (int i = 0; i < 3; ++i) {
        const float e =
            std::fabs(r.At(i, 0)) * h.x + std::fabs(r.At(i, 1)) * h.y + std::fabs(r.At(i, 2)) * h.z;
        min[i] = p[i] - e;
        max[i] = p[i] + e;
      }
      return;
    }
    case Sphere: {
      const float rad = Radius();
      for (int i = 0; i < 3; ++i) {
        min[i] = p[i] - rad;
        max[i] = p[i] + rad;
      }
      return;
    }
    case Cylinder: {
      // The capsule axis is local y: the radius reaches out across x and z, the radius plus
      // the half height along y.
      const float rad = Radius();
      const float h = HalfHeight();
      for (int i = 0; i < 3; ++i) {
        // Treats the capsule as its enclosing box, so a tilted one gets some slack. Radius 0.5 and
        // half height 1 leaning 45 degrees about z reach about 1.41 along x, where the capsule
        // itself reaches about 1.21.
        const float e = (std::fabs(r.At(i, 0)) + std::fabs(r.At(i, 2))) * rad +
                        std::fabs(r.At(i, 1)) * (rad + h);
        min[i] = p[i] - e;
        max[i] = p[i] + e;
      }
      return;
    }
    case ConvexHull: {
      // The box of the hull's vertices placed by the local transform.
      Vec3 lo(kUnboundedCorner, kUnboundedCorner, kUnboundedCorner);
      Vec3 hi(-kUnboundedCorner, -kUnboundedCorner, -kUnboundedCorner);
      const Vec3* v = HullVertices();
      for (int32_t i = 0; i < HullVertexCount(); ++i) Widen(lo, hi, localTransform.Apply(v[i]));
      for (int i = 0; i < 3; ++i) {
        min[i] = lo[i];
        max[i] = hi[i];
      }
      return;
    }
    case Triangle: {
      // The vertices as stored, like the pair tests use them.
      if (vertices == nullptr) return;
      Vec3 lo(kUnboundedCorner, kUnboundedCorner, kUnboundedCorner);
      Vec3 hi(-kUnboundedCorner, -kUnboundedCorner, -kUnboundedCorner);
      for (int k = 0; k < 3; ++k) Widen(lo, hi, vertices[dimensions.i[k]]);
      min = lo;
      max = hi;
      return;
    }
    default:
      return;
  }
}

GeometryCollection::GeometryCollection() { Reset(); }

// Unlinks the primitives without visiting or releasing them; their own links and owner stay as
// they were.
void GeometryCollection::Reset() {
  bound.Reset();
  // Cleared here because the primitive's own Reset keeps its links and in-use mark.
  bound.next = bound.prev = nullptr;
  bound.inUse = 0;
  firstGeometry = nullptr;
  geometryCount = 0;
  maxExtent = 0.0f;
}

}  // namespace halvorn
