#pragma once

#include "collision/collision_result.h"
#include "math/transform.h"

namespace halvorn {

struct ContactManifold;
struct TConvex;

// The narrowphase: picks the pair test for the two primitive types and runs it on the
// primitives in their world poses. Pairs stored in one order only are tested reversed and the
// answer mirrored, so the result always reads (A, B): normal from B towards A. A pair of
// types without a test leaves `result` untouched; callers clear `valid` first. With a
// manifold, a test that finds several points of one face contact writes them there (in the
// same (A, B) reading); otherwise its count is 0 and `result` holds the only point.
void Collide(CollisionResult& result, const TConvex& a, const Transform& ta, const TConvex& b,
             const Transform& tb, ContactManifold* manifold);
inline void Collide(CollisionResult& result, const TConvex& a, const Transform& ta,
                    const TConvex& b, const Transform& tb) {
  Collide(result, a, ta, b, tb, nullptr);
}

}  // namespace halvorn
