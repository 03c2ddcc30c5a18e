#pragma once

#include <cstdint>

#include "collision/ray.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct Simulator;
struct TConvex;

// Which bodies a query sees: response classes 0..63 by bit, and bodies of class -1 (the
// terrain row) and the simulator's terrain mesh by `terrainClass`.
struct QueryFilter {
  uint64_t classes = ~uint64_t{0};
  bool terrainClass = true;

  bool Passes(int32_t responseClass) const {
    if (responseClass == -1) return terrainClass;
    if (responseClass < 0 || responseClass > 63) return false;
    return ((classes >> responseClass) & 1u) != 0;
  }
};

// Called once per primitive a ray meets (in no particular order) or once per body a box
// overlaps; returning false ends the query early.
using RayHitCallback = bool (*)(const RayHit& hit, void* user);
using OverlapCallback = bool (*)(Body* body, void* user);

// The nearest triangle of the simulator's terrain mesh the ray meets, named as the terrain
// body with no primitive; false without a mesh. The application's terrain query is not
// asked.
bool RayTerrain(Simulator& sim, const Vec3& origin, const Vec3& direction, float maxDistance,
                RayHit& hit);

// The primitive's world box under the body's current pose; false for a primitive without one
// (an empty triangle list or hull).
bool PrimitiveWorldBox(const TConvex& g, const Body& body, Vec3& min, Vec3& max);

// The index of a simulator's queries: a bounding volume tree over the world boxes of every
// primitive of every body, built at the first query after the world changed (a step, a body
// placed, created, destroyed or given new geometry or class) through the simulator's
// allocator. Internal: queries are Simulator operations.
struct QueryIndex;
void DestroyQueryIndex(Simulator& sim);
// The next query rebuilds the index (the world was replaced under it).
void InvalidateQueryIndex(Simulator& sim);

}  // namespace halvorn
