#pragma once

#include "collision/collision_result.h"
#include "math/transform.h"

namespace halvorn {

struct TConvex;

// The narrowphase: picks the pair test for the two primitive types and runs it on the
// primitives in their world poses. Pairs stored in one order only are tested reversed and the
// answer mirrored, so the result always reads (A, B): normal from B towards A. A pair of
// types without a test leaves `result` untouched; callers clear `valid` first.
void Collide(CollisionResult& result, const TConvex& a, const Transform& ta, const TConvex& b,
             const Transform& tb);

}  // namespace halvorn
