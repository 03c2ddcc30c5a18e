#pragma once

#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

// Contacts are reported a little before the shapes touch: a pair test answers down to a depth
// of -kContactMargin (a gap of up to this much), and every body's world box is grown by it, so
// that bodies resting on each other keep their broadphase pair and their contact from step to
// step. A speculative point (depth < 0) only stops the gap from closing faster than one step.
constexpr float kContactMargin = 0.01f;

// Most points one primitive pair reports for one contact normal (a face resting on a face).
constexpr int kManifoldCapacity = 4;

// Every point of one primitive pair's contact. All points share the contact's normal (from B
// towards A); each follows the contact convention on its own: pointB = pointA + depth * normal.
// A pair test that finds only one point leaves `count` at 0 and the caller takes the
// `CollisionResult`'s point as the only one.
struct ManifoldPoint {
  Vec3 pointA;
  Vec3 pointB;
  float depth = 0.0f;
};

struct ContactManifold {
  ManifoldPoint points[kManifoldCapacity];
  int32_t count = 0;
};

}  // namespace halvorn
