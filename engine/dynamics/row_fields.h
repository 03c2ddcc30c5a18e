#pragma once

// Joint rows keep their own quantities in the slots of the shared row record that only
// contacts use. These accessors name those slots as the joint rows read them.

#include "dynamics/solver.h"

namespace halvorn {

inline Vec3& RowAxisA(ConstraintRow& row) { return row.localArmA; }
inline Vec3& RowAxisB(ConstraintRow& row) { return row.localArmB; }
inline Vec3& RowError(ConstraintRow& row) { return row.worldPointA; }
inline Vec3& RowDirection(ConstraintRow& row) { return row.worldPointB; }
inline const Vec3& RowAxisA(const ConstraintRow& row) { return row.localArmA; }
inline const Vec3& RowAxisB(const ConstraintRow& row) { return row.localArmB; }
inline const Vec3& RowError(const ConstraintRow& row) { return row.worldPointA; }
inline const Vec3& RowDirection(const ConstraintRow& row) { return row.worldPointB; }

// The rotation a twist-limit row carries from its build to its preparation and solve.
inline Mat3& RowTwistRotation(ConstraintRow& row) { return row.K; }
inline const Mat3& RowTwistRotation(const ConstraintRow& row) { return row.K; }

// The bound an angle-limit row holds: +1 the upper, -1 the lower.
inline float& RowLimitSide(ConstraintRow& row) { return row.speed; }
inline float RowLimitSide(const ConstraintRow& row) { return row.speed; }

// An angle-limit row's impulse at the joint's pivot per unit of angular impulse: with it the
// row turns the bodies about the pivot without moving the pivot itself.
inline Vec3& RowPivotShare(ConstraintRow& row) { return row.worldPointB; }
inline const Vec3& RowPivotShare(const ConstraintRow& row) { return row.worldPointB; }

// A slide motor's scalar effective mass; an angle-limit row's, about its axis.
inline float& RowScalarMass(ConstraintRow& row) { return row.invK.col[0].x; }
inline float RowScalarMass(const ConstraintRow& row) { return row.invK.col[0].x; }

// A resting body that stands still in a joint row opposite a moving one: the row names it in
// a geometry slot, which joint rows do not otherwise read, and hands it its impulses.
inline void SetRowStanding(ConstraintRow& row, RigidBody* body) {
  row.geometryB = reinterpret_cast<TConvex*>(body);
}
inline RigidBody* RowStanding(const ConstraintRow& row) {
  return reinterpret_cast<RigidBody*>(row.geometryB);
}

}  // namespace halvorn
