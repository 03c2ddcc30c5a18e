#pragma once

#include "collision/collision_result.h"
#include "math/transform.h"

namespace halvorn {

struct ContactManifold;
struct GeometryCollection;

// Room of each of the two candidate lists of the body pair test.
constexpr int kCandidateListCapacity = 102;

// The one contact of two bodies: tests their primitives pairwise through the narrowphase,
// culled by the bodies' bounding boxes, and keeps the deepest contact (down to a depth of
// -kContactMargin). On a contact `result`
// holds the arms (`pointA`, `pointB` relative to each body's position, world orientation),
// the arms in each body's frame, the world points, the two primitives and their materials;
// otherwise `valid` is 0. A triangle-list collection (the terrain) stands for itself: its
// `bound` is the list, and the triangle test's material is kept.
// With a manifold, the chosen primitive pair's face contact points are written there too, in
// world coordinates (count 0 when that pair gave only the one point of `result`).
void CollideBodies(CollisionResult& result, const GeometryCollection& a, const Transform& ta,
                   const GeometryCollection& b, const Transform& tb,
                   ContactManifold* manifold = nullptr);

}  // namespace halvorn
