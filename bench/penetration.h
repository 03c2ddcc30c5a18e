#pragma once

// Geometric penetration between bodies, measured from their poses alone (independently of
// the engine's contacts), in double precision.

#include <array>
#include <vector>

#include "halvorn.h"

namespace halvorn {
namespace bench {

// One primitive in world space.
struct WorldShape {
  enum Kind { kBox, kSphere, kCapsule, kHull } kind = kBox;
  double centre[3] = {0.0, 0.0, 0.0};
  double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // box axes, capsule axis axes[1]
  double half[3] = {0.5, 0.5, 0.5};                       // box half extents
  double radius = 0.5;                                    // sphere, capsule
  double halfHeight = 0.0;                                // capsule: half its segment
  // Hull: world vertices, world face normals and the world direction of every edge.
  std::vector<std::array<double, 3>> points, normals, edges;
  double BoundingRadius() const;
};

// Depth of overlap of two primitives: positive when they overlap, 0 or below when apart
// (not a distance then). Box and hull pairs by the separating axes (face normals and the
// cross product of every two edges), the rest by closest points; capsule-capsule pairs and
// hulls against spheres or capsules are not measured (returns 0).
double PenetrationDepth(const WorldShape& a, const WorldShape& b);

// The primitives of a body at its current pose; unknown primitive types are skipped.
void AppendWorldShapes(Body* body, std::vector<WorldShape>& out);

}  // namespace bench
}  // namespace halvorn
