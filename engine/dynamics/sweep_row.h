#pragma once

// The solver sweeps compact rows: the full row record spreads what a visit reads over six of
// its nine cache lines, and the rows of a large stack then outgrow the caches, so that every
// sweep streams them from memory. A sweep row holds only what a visit of the accumulated
// contact rule reads, in two cache lines; a row with a round side (rolling resistance) also
// has a rolling record of two more lines, formed from the sweep row at its first loaded visit.
// A stack solved on its own builds each support row straight into its sweep row and keeps the
// full record only for a row whose rolling record cannot be had, so a large stack never holds
// the full records at all; a jointed set's solve copies its full rows after the warm start and
// hands the impulses back before the supports keep them. Private to the engine.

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
  Vec3 tangent1;           // w: 1 / K_nn
  Vec3 tangent2;           // w: the shared tangent mass
  Vec3 normal;             // w: the friction coefficient
  Vec3 normalColumn;       // K e_n; w: the depth, held to kContactDepthCap
  Vec3 impulse;            // accumulated, in contact-frame coordinates
  Vec3 armA;               // w: how the row is visited (SweepRowKind)
  Vec3 armB;               // w: a rolling row's index in the rolling records
  RigidBody* a = nullptr;  // none: that side does not move
  RigidBody* b = nullptr;
};
static_assert(sizeof(SweepRow) == 128, "a sweep row fills two cache lines");

// A rolling row's rolling state, formed at its first loaded visit like a full row's.
struct SweepRoll {
  Vec3 rollingImpulse;
  Mat3 rollingMass;
  Mat3 rollingPointRate;
  float rollingArm = 0.0f;
};
static_assert(sizeof(SweepRoll) <= 128, "a rolling record takes at most two cache lines");

// What a compact visit of a rolling row works on: its record and the sweep row the record is
// formed from.
struct SweepRolling {
  SweepRoll& roll;
  const SweepRow& row;
};

// How a sweep row is visited: compactly, compactly with the first visit still to note that
// the row has no rolling resistance, compactly with its rolling record (a row with a round
// side), or through its full row.
enum SweepRowKind : int32_t { kCompactRow = 0, kFirstVisitRow = 1, kRollingRow = 2, kFullRow = 3 };

// Full rows and rolling records are named by a float in a w lane: every index below this is
// exact.
constexpr int32_t kMaxLaneIndex = 1 << 24;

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
// A row visited through its full record names that record's place in the full rows, a row
// with a rolling record that record's place in the rolling records (either held in armB's w
// lane, exact for every count a row array can reach).
inline int32_t FullRowIndex(const SweepRow& row) { return static_cast<int32_t>(row.armB.w); }
inline int32_t RollIndex(const SweepRow& row) { return static_cast<int32_t>(row.armB.w); }

// A compact row without a rolling record has no round side; its first visit only adds the
// zero change a full row's first visit adds while it finds that out, so that both give the
// same bits.
inline bool MayRoll(const SweepRow& row) { return Kind(row) == kFirstVisitRow; }
inline RollingChange Roll(SweepRow& row, float /*normal*/, const RigidBody*, const RigidBody*) {
  row.armA.w = kCompactRow;
  return RollingChange();
}
inline bool HoldsTurn(const SweepRow&) { return false; }

// A sweep row's arms and frame are its full row's, so both form the same rolling record.
inline RowGeometry GeometryOf(const SweepRow& row) {
  return RowGeometry{row.armA, row.armB, row.tangent1, row.tangent2, row.normal};
}
inline bool MayRoll(const SweepRolling& r) { return !(r.roll.rollingArm < 0.0f); }
inline RollingChange Roll(SweepRolling& r, float normal, const RigidBody* a, const RigidBody* b) {
  return ResistRollingOf(r.roll, r.row, normal, a, b);
}
inline bool HoldsTurn(const SweepRolling& r) {
  return LengthSquared(Load(r.roll.rollingImpulse)) != 0.0f;
}

// The relative velocity of a compact row's points, in world coordinates; its frame
// components are the dot products with the frame axes, summed as the full row sums them.
struct SweepVelocity {
  Vec3 v;
  const SweepRow& row;
};
inline float NormalSpeed(const SweepVelocity& s) { return Dot(s.row.normal, s.v); }
inline Lanes FrameVelocity(const SweepVelocity& s, float normal) {
  return Lanes{Dot(s.row.tangent1, s.v), Dot(s.row.tangent2, s.v), normal, 0.0f};
}

// One sweep row per row of `rows`, in the same order, and a rolling record for each row with
// a round side; false when the sweep rows cannot grow, and the solve then sweeps the full
// rows. A row whose rolling record cannot be had is visited through its full row.
bool PackSweepRows(const GrowArray<ConstraintRow>& rows, GrowArray<SweepRow>& sweep,
                   GrowArray<SweepRoll>& rolls);

// Takes the row just built at the end of the simulator's contact rows into its sweep rows
// (with a rolling record for a row with a round side): a compact row leaves the full rows, a
// row that needs its full record stays there. A row that cannot be stored is dropped.
void PackSupportRow(Simulator* sim);

// Starts the rows of a stack built by PackSupportRow from the impulses their supports kept,
// in the order the rows were built.
void WarmStartPackedRows(Simulator* sim);

// Hands the impulses of those rows to their supports.
void StorePackedImpulses(Simulator* sim);

// One visit of a sweep row, through its record in `full` when it has to be, with its rolling
// record in `rolls` when it has one; returns how much its impulse changed.
float VisitSweepRow(Simulator* sim, SweepRow& row, GrowArray<ConstraintRow>& full,
                    SweepRoll* rolls);

// Hands each compact row's impulse back to its full row.
void UnpackSweepRows(const GrowArray<SweepRow>& sweep, GrowArray<ConstraintRow>& rows);

}  // namespace halvorn
