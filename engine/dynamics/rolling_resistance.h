#pragma once

#include "collision/collision_result.h"
#include "math/lanes.h"

namespace halvorn {

struct RigidBody;

// Rolling resistance of contacts with a round body (a sphere or capsule): the bodies deform a
// little where they touch, so the normal force acts slightly ahead of the contact point and brakes
// rolling (and spinning about the normal) by a torque of up to this coefficient times the normal
// force times the rolling body's radius. Without it a ball or capsule rolls to and fro in a
// hollow for ever. Kept small: a ball still rolls down any slope steeper than this (as a
// tangent), its acceleration lowered by the share k / tan(slope) (1.1 % on 20 degrees).
constexpr float kRollingResistance = 0.004f;

// One visit of the rolling-resistance rule on a contact row whose normal impulse has just been
// accumulated: the angular impulse accumulated in `rollingImpulse` (zero when the row is made,
// not carried from step to step) stops the relative turn of
// the two bodies, held within kRollingResistance times the normal impulse times the rolling
// radius (the height of the contact point under the centre of a round rigid side). A side that is
// none does not turn; a row without a round rigid side is left alone. Returns how much the turn
// changed the velocity of A's contact point relative to B's (world).
Lanes ResistRolling(ConstraintRow& row, RigidBody* a, RigidBody* b);

}  // namespace halvorn
