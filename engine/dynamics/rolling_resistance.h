#pragma once

#include <cmath>

#include "collision/collision_result.h"
#include "core/rigid_body.h"
#include "math/lanes.h"

namespace halvorn {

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

// What the rule reads and keeps, held by the full row record and by the solver's compact
// rolling record alike (fields of these names):
//   rollingArm        the rolling radius: 0 not yet formed, negative for a row without one
//   rollingMass       (IA^-1 + IB^-1)^-1, the angular impulse that stops a unit relative turn
//   rollingPointRate  the contact points' relative velocity change per unit angular impulse on
//                     A, in the contact frame
//   rollingImpulse    the angular impulse accumulated on A (world)
// Both are formed from the same row at the same visit, so they give the same bits.
struct RollingForm {
  float arm = 0.0f;
  Mat3 mass;
  Mat3 pointRate;
};

// Where a contact row lies: its arms from A's and B's positions (world orientation) and its
// contact frame, which is all the rolling form reads of it.
struct RowGeometry {
  const Vec3& armA;
  const Vec3& armB;
  const Vec3& tangent1;
  const Vec3& tangent2;
  const Vec3& normal;
};

inline RowGeometry GeometryOf(const ConstraintRow& row) {
  return RowGeometry{row.pointA, row.pointB, row.tangent1, row.tangent2, row.normal};
}

// The form of a contact row on bodies `a` and `b`: its rolling radius and, for a row that has
// one, its rolling mass and point rate; a row whose bodies cannot answer a turn gets the
// radius -1 (no rolling resistance).
RollingForm FormRolling(const RowGeometry& row, const RigidBody* a, const RigidBody* b);

namespace rolling_detail {

inline Lanes TurnRate(const RigidBody* body) {
  return body != nullptr ? Load(body->angularVelocity) : Lanes{};
}

}  // namespace rolling_detail

// Forms the rolling state `record` of contact row `row`.
template <typename Record>
void FormRecord(Record& record, const RowGeometry& row, const RigidBody* a, const RigidBody* b) {
  const RollingForm form = FormRolling(row, a, b);
  record.rollingArm = form.arm;
  if (form.arm > 0.0f) {
    record.rollingMass = form.mass;
    record.rollingPointRate = form.pointRate;
  }
}

// One visit of the rule on `record`, the rolling state of contact row `row` (any kind of row
// that GeometryOf reads), whose normal impulse `normal` has just been accumulated: the first
// visit forms the record from the row, then the accumulated angular impulse takes out the
// bodies' relative turn within the limit of that load.
template <typename Record, typename Row>
HALVORN_ALWAYS_INLINE RollingChange ResistRollingOf(Record& record, const Row& row, float normal,
                                                    const RigidBody* a, const RigidBody* b) {
  if (record.rollingArm == 0.0f) FormRecord(record, GeometryOf(row), a, b);
  const float arm = record.rollingArm;
  if (!(arm > 0.0f)) return RollingChange();
  const Lanes before = Load(record.rollingImpulse);
  if (!(normal > 0.0f) && LengthSquared(before) == 0.0f) return RollingChange();

  // The load is never negative (not a call to fmax: around a call every lane value of the visit
  // would go through memory).
  const float load = normal > 0.0f ? normal : 0.0f;
  const float limit = kRollingResistance * load * arm;
  const Lanes w = rolling_detail::TurnRate(a) - rolling_detail::TurnRate(b);
  Lanes total = before - Mul(record.rollingMass, w);
  const float sizeSquared = Dot(total, total);
  if (sizeSquared > limit * limit) total *= Splat(limit / std::sqrt(sizeSquared));
  if (!IsFinite(ToVec3(total))) return RollingChange();
  StoreXyz(record.rollingImpulse, total);
  RollingChange change;
  change.turn = total - before;
  change.pointChange = Mul(record.rollingPointRate, change.turn);
  return change;
}

}  // namespace halvorn
