#pragma once

#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct TConvex;

// Where a ray meets a primitive: the world point, the surface normal there (facing the ray's
// origin) and the distance from the origin along the unit ray direction. A ray that starts
// inside a solid primitive meets it at distance 0 with the normal against the direction.
struct RayHit {
  Body* body = nullptr;
  const TConvex* primitive = nullptr;
  Vec3 point;
  Vec3 normal;
  float distance = 0.0f;
};

// The parameter at which the ray origin + t * direction, 0 <= t <= maxT, enters the box
// [min, max] (0 when it starts inside); false when it misses it.
bool RayEntersBox(const Vec3& o, const Vec3& d, float maxT, const float min[3], const float max[3],
                  float& enter);

// The world transform of a primitive of a body, as it stands now.
Transform PrimitivePose(const TConvex& g, const Body& body);

// Keeps in `hit` the nearer of what it holds (when `found`) and where the ray meets the
// triangle within maxT, either side; the normal faces the ray's origin. Returns whether `hit`
// holds a meeting. A degenerate triangle is never met.
bool RayTriangle(const Vec3& o, const Vec3& d, float maxT, const Vec3& v0, const Vec3& v1,
                 const Vec3& v2, RayHit& hit, bool found);

// One ray test against one primitive at its world transform (triangles and triangle lists
// hold world vertices and take none). The ray is origin + t * direction with a unit
// direction and 0 <= t <= maxDistance; returns whether it meets the primitive, filling `hit`
// with the nearest meeting. Boxes, spheres, capsules, convex hulls, triangles and triangle
// lists answer.
bool RayPrimitive(const Vec3& origin, const Vec3& direction, float maxDistance, const TConvex& g,
                  const Body& body, RayHit& hit);

}  // namespace halvorn
