#pragma once

#include "dynamics/solver.h"
#include "math/vec3.h"

namespace halvorn {

// How much faster than their velocities an anchor-point row's two points part over the step
// because they turn with their bodies (w x (w x r) dt / 2 of A's point less B's): a row that
// held only the velocity would leave that as an anchor error at every step of a fast turn.
Vec3 PartingRate(const ConstraintRow& row, float dt);

}  // namespace halvorn
