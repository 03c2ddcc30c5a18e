#pragma once

// The solver sweeps compact rows: the full row record spreads what a visit reads over six of
// its nine cache lines, and the rows of a large stack then outgrow the caches, so that every
// sweep streams them from memory. A sweep row holds only what a visit of the accumulated
// contact rule reads, in two cache lines. A stack solved on its own builds each support row
// straight into its sweep row and keeps the full record only for rows that need it (a round
// side, for rolling resistance), so a large stack never holds the full records at all; a
// jointed set's solve copies its full rows after the warm start and hands the impulses back
// before the supports keep them. Private to the engine.

#include <cstdint>

#include "collision/collision_result.h"
#include "core/grow_array.h"
#include "dynamics/rolling_resistance.h"
#include "math/vec3.h"

namespace halvorn {

struct RigidBody;
struct Simulator;
struct SupportSlot;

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

// What a stack solve keeps beside each sweep row it builds: the support the row was built
// from (none for a fresh contact) and the speed of its contact points relative to each other
// when it was built.
struct SweepSide {
  SupportSlot* support = nullptr;
  float axisSpeed = 0.0f;
};

inline float NormalMass(const SweepRow& row) { return row.tangent1.w; }
inline float TangentMass(const SweepRow& row) { return row.tangent2.w; }
inline float Friction(const SweepRow& row) { return row.normal.w; }
inline float Depth(const SweepRow& row) { return row.normalColumn.w; }
inline const Vec3& NormalColumn(const SweepRow& row) { return row.normalColumn; }
inline SweepRowKind Kind(const SweepRow& row) { return static_cast<SweepRowKind>(row.armA.w); }
// A row visited through its full record names that record's place in the full rows (held in
// armB's w lane, exact for every count a row array can reach).
inline int32_t FullRowIndex(const SweepRow& row) { return static_cast<int32_t>(row.armB.w); }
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

// Takes the row just built at the end of the simulator's contact rows into its sweep rows:
// a compact row leaves the full rows, a row that needs its full record stays there. A row
// that cannot be stored is dropped.
void PackSupportRow(Simulator* sim);

// Starts the rows of a stack built by PackSupportRow from the impulses their supports kept,
// in the order the rows were built.
void WarmStartPackedRows(Simulator* sim);

// Hands the impulses of those rows to their supports.
void StorePackedImpulses(Simulator* sim);

// One visit of a sweep row, through its record in `full` when it has to be; returns how much
// its impulse changed.
float VisitSweepRow(Simulator* sim, SweepRow& row, GrowArray<ConstraintRow>& full);

// Hands each compact row's impulse back to its full row.
void UnpackSweepRows(const GrowArray<SweepRow>& sweep, GrowArray<ConstraintRow>& rows);

}  // namespace halvorn
