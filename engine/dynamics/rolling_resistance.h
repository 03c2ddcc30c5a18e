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

// What one visit of the rule changes: the angular impulse it adds on A (B takes its negation)
// and the velocity change that gives A's contact point relative to B's, in the row's contact
// frame. The visit applies the turn to the bodies together with the row's point impulse.
struct RollingChange {
  Lanes turn{};
  Lanes pointChange{};
};

// One visit of the rolling-resistance rule on a contact row whose normal impulse has just been
// accumulated: the angular impulse accumulated in `rollingImpulse` (zero when the row is made,
// not carried from step to step) stops the relative turn of the two bodies, held within
// kRollingResistance times the normal impulse times the rolling radius (the height of the
// contact point under the centre of a round rigid side). A side that is none does not turn; a
// row without a round rigid side is marked (`rollingArm` negative) and left alone. The row's
// first visit forms what every later one reads: the rolling radius, the angular impulse that
// stops a unit relative turn and what a unit angular impulse does to the contact points.
RollingChange ResistRolling(ConstraintRow& row, const RigidBody* a, const RigidBody* b);

// A row between these bodies has a round rigid side, so rolling resistance acts on it.
bool MeetsRollingResistance(const RigidBody* a, const RigidBody* b);

}  // namespace halvorn
