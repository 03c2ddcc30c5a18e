#pragma once

#include "collision/box_box.h"
#include "collision/collision_result.h"
#include "collision/contact_manifold.h"
#include "collision/mesh_triangle.h"
#include "math/transform.h"

namespace halvorn {

struct TConvex;

// Pair tests of boxes, spheres and capsule-shaped cylinders against triangles. A triangle
// list's vertices are world coordinates; the tests walk its indices in order, test every
// triangle of a kind they handle and report the deepest contact, with the triangle's
// material in `materialB`. Like every pair test they report contacts down to a depth of
// -kContactMargin, so that a resting body keeps its contact from step to step. The normal
// points from the triangle towards the other primitive.

// A working contact emptied for a new test, starting at `depth`.
inline void ResetContact(TriangleContact& contact, float depth) {
  contact.depth = depth;
  contact.hit = 0;
  contact.edgeContact = 0;
}

// The eight corners of a frame's box, c +- A0 +- A1 +- A2 with signs (+,+,+), (+,+,-),
// (+,-,+), ..., (-,-,-), computed on first use.
const Vec3* BoxFrameCorners(BoxFrame& frame);

// Box against every triangle of the list. With `manifold` given and a face contact found,
// it also receives up to four points sharing the contact's normal: the box corners and the
// triangle vertices within the margin of the deepest triangle's plane and of the triangles
// of the list lying in that plane, so that a box flat on a mesh rests on four points. The
// result's `geometryB` receives the reported triangle's application value.
void BoxTriangleListTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                         const TConvex& list, ContactManifold* manifold = nullptr);
// Box against one triangle primitive, its vertices carried by `triangleTransform`; the
// manifold (optional) as for a list of that one triangle.
void BoxTriangleTest(CollisionResult& result, const TConvex& box, const Transform& boxTransform,
                     const TConvex& triangle, const Transform& triangleTransform,
                     ContactManifold* manifold = nullptr);

// Separating-axis test of a box and one triangle over the triangle normal, the three box
// faces and the nine box-axis x triangle-edge axes: false when some axis separates them,
// otherwise whether `contact` holds a contact (the axis of least penetration).
bool BoxTriangleSeparation(BoxFrame& box, TriangleContact& contact, const WorldTriangle& t);
bool BoxTriangleFaceAxis(const BoxFrame& box, TriangleContact& contact, const WorldTriangle& t,
                         int k);
bool BoxTriangleEdgeAxis(const BoxFrame& box, TriangleContact& contact, const WorldTriangle& t,
                         int i, int j);
// Height-field test: the deepest box corner under the triangle seen along world y, with
// the depth measured along y and the triangle's normal. Returns whether it recorded one.
bool BoxCornersUnderTriangle(BoxFrame& box, TriangleContact& contact, const WorldTriangle& t);

void SphereTriangleListTest(CollisionResult& result, const TConvex& sphere,
                            const Transform& sphereTransform, const TConvex& list);
// With `manifold` given, a capsule lying on the mesh also gets a point under each end.
void CylinderTriangleListTest(CollisionResult& result, const TConvex& cylinder,
                              const Transform& cylinderTransform, const TConvex& list,
                              ContactManifold* manifold = nullptr);
// Sphere and capsule against one triangle primitive (vertices carried by its transform).
void SphereSingleTriangleTest(CollisionResult& result, const TConvex& sphere,
                              const Transform& sphereTransform, const TConvex& triangle,
                              const Transform& triangleTransform);
void CylinderSingleTriangleTest(CollisionResult& result, const TConvex& cylinder,
                                const Transform& cylinderTransform, const TConvex& triangle,
                                const Transform& triangleTransform);

// Sphere (centre s, radius r) against one triangle: its face when the centre's foot lies
// inside, otherwise the vertex or edge the foot lies beyond.
bool SphereTriangleTest(const Vec3& s, float r, TriangleContact& contact, const WorldTriangle& t);
void SphereTriangleEdgeTest(const Vec3& s, float r, TriangleContact& contact,
                            const WorldTriangle& t, int j);
// Capsule against a triangle's face: false when the capsule cannot reach the plane, true
// otherwise, whether or not a contact was recorded.
bool CylinderTriangleFaceTest(const TConvex& cylinder, const Transform& t, TriangleContact& contact,
                              const WorldTriangle& triangle);
void CylinderTriangleEdgeTest(const TConvex& cylinder, const Transform& t, TriangleContact& contact,
                              const Vec3& edgeStart, const Vec3& edgeEnd);

// The world triangle of a triangle primitive: its three vertices carried by `t`.
WorldTriangle TriangleOfPrimitive(const TConvex& triangle, const Transform& t);

}  // namespace halvorn
