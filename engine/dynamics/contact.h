#pragma once

#include <cstdint>

#include "collision/collision_result.h"

namespace halvorn {

struct Body;
struct RigidBody;
struct Simulator;

// Answers one contact found by a collision pass: a frictional impulse with restitution at once,
// and a support of the upper body for stacking.
void MakeContact(Simulator* sim, Body* a, Body* b, CollisionResult& contact);

// The contact row rule, one visit of a row of type Contact whose rowVelocity has just been
// measured; returns the position-correction speed it added.
float ContactRowRule(Simulator* sim, ConstraintRow& row);

}  // namespace halvorn
