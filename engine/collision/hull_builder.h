#pragma once

#include <cstdint>

#include "collision/hull.h"
#include "math/vec3.h"

namespace halvorn {

struct Simulator;

// Most points the builder takes in one cloud.
constexpr int32_t kMaxHullInputPoints = 4096;

// Builds the convex hull of a cloud of points (the primitive's frame) as a hull block whose
// memory comes from the simulator's allocator; free it with FreeHullBlock. Duplicate points,
// points inside the hull and points within a small tolerance of a face (coplanar or nearly
// coplanar ones) are left out; the faces are triangles. Returns none with a message through
// the simulator for fewer than four points, more than kMaxHullInputPoints, a point that is
// not finite, a cloud without volume (all points coincident, collinear or coplanar), a hull
// of more than 255 faces, vertices or edges, or an allocator that refuses.
HullData* BuildHullBlock(Simulator& sim, const Vec3* points, int32_t count);
void FreeHullBlock(Simulator& sim, HullData* hull);

}  // namespace halvorn
