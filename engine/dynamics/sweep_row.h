#pragma once

// The solver sweeps compact copies of a solve's support rows: the full row record spreads
// what a visit reads over six of its nine cache lines, and the rows of a large stack then
// outgrow the caches, so that every sweep streams them from memory. A sweep row holds only
// what a visit of the accumulated contact rule reads, in two cache lines; it is filled after
// the warm start and its impulse handed back before the supports keep it. Rows with a round
// side (rolling resistance) are visited through their full record. Private to the engine.

#include <cstdint>

#include "collision/collision_result.h"
#include "core/grow_array.h"
#include "dynamics/rolling_resistance.h"
#include "math/vec3.h"

namespace halvorn {

struct RigidBody;
struct Simulator;

// The scalars a visit reads ride in the w lanes of the row's vectors, which the lane
// operations carry but never read.
struct SweepRow {
  Vec3 tangent1;      // w: 1 / K_nn
  Vec3 tangent2;      // w: the shared tangent mass
  Vec3 normal;        // w: the friction coefficient
  Vec3 normalColumn;  // K e_n; w: the depth, held to kContactDepthCap
  Vec3 impulse;       // accumulated, in contact-frame coordinates
  Vec3 armA;          // w: how the row is visited (SweepRowKind)
  Vec3 armB;
  RigidBody* a = nullptr;  // none: that side does not move
  RigidBody* b = nullptr;
};
static_assert(sizeof(SweepRow) == 128, "a sweep row fills two cache lines");

// How a sweep row is visited: compactly, compactly with the first visit still to note that
// the row has no rolling resistance, or through its full row.
enum SweepRowKind : int32_t { kCompactRow = 0, kFirstVisitRow = 1, kFullRow = 2 };

inline float NormalMass(const SweepRow& row) { return row.tangent1.w; }
inline float TangentMass(const SweepRow& row) { return row.tangent2.w; }
inline float Friction(const SweepRow& row) { return row.normal.w; }
inline float Depth(const SweepRow& row) { return row.normalColumn.w; }
inline const Vec3& NormalColumn(const SweepRow& row) { return row.normalColumn; }
inline SweepRowKind Kind(const SweepRow& row) { return static_cast<SweepRowKind>(row.armA.w); }
// A compact row has no round side; its first visit only adds the zero change a full row's
// first visit adds while it finds that out, so that both give the same bits.
inline bool MayRoll(const SweepRow& row) { return Kind(row) == kFirstVisitRow; }
inline RollingChange Roll(SweepRow& row, const RigidBody*, const RigidBody*) {
  row.armA.w = kCompactRow;
  return RollingChange();
}
inline bool Idle(const SweepRow& row) { return row.impulse.x == 0.0f && row.impulse.y == 0.0f; }

// One sweep row per row of `rows`, in the same order; false when the array cannot grow, and
// the solve then sweeps the full rows.
bool PackSweepRows(const GrowArray<ConstraintRow>& rows, GrowArray<SweepRow>& sweep);

// One visit of a sweep row whose full row is `full`; returns how much its impulse changed.
float VisitSweepRow(Simulator* sim, SweepRow& row, ConstraintRow& full);

// Hands each compact row's impulse back to its full row.
void UnpackSweepRows(const GrowArray<SweepRow>& sweep, GrowArray<ConstraintRow>& rows);

}  // namespace halvorn
