#pragma once

// Geometric penetration between bodies, measured from their poses alone (independently of
// the engine's contacts), in double precision.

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
  const HullData* hull = nullptr;  // hull: its block, placed by centre and axes
  double BoundingRadius() const;
};

// Depth of overlap of two primitives: positive when they overlap, 0 or below when apart
// (not a distance then). Box and hull pairs by the separating axes (face normals and the
// cross product of every two edges), the rest by closest points; capsule-capsule pairs and
// hulls against spheres or capsules are not measured (returns 0). The separating-axis
// measures stop once the depth is known to be `stopBelow` or less and return such a value:
// a caller after the deepest overlap passes the deepest one so far.
double PenetrationDepth(const WorldShape& a, const WorldShape& b, double stopBelow = 0.0);

// How far a hull reaches from its centre along a unit axis.
double HullReach(const WorldShape& hull, const double* axis);

// The primitives of a body at its current pose; unknown primitive types are skipped.
void AppendWorldShapes(Body* body, std::vector<WorldShape>& out);
// The same with the body at the given pose.
void AppendWorldShapes(Body* body, const Transform& bodyPose, std::vector<WorldShape>& out);

}  // namespace bench
}  // namespace halvorn
