/*
 * Packs full contact rows into compact sweep rows, visits them, and carries the accumulated
 * impulses back out. Both packers go through FillSweepRow, which stores each row's kind in armA's
 * w lane; VisitSweepRow dispatches on it and finds a full row or rolling record through armB's w
 * lane. Rows from PackSweepRows return their impulses through UnpackSweepRows. Rows from
 * PackSupportRow use WarmStartPackedRows and StorePackedImpulses instead, which rely on sweepSides
 * running parallel to sweepRows.
 */
#include "dynamics/sweep_row.h"

#include <algorithm>
#include <cassert>

#include "core/rigid_body.h"
#include "dynamics/contact_rule.h"
#include "dynamics/solver.h"
#include "dynamics/support.h"

namespace halvorn {

namespace {

// The rolling record of a row with a round side, holding what the full row holds; none when
// it cannot be had.
SweepRoll* AppendRoll(const ConstraintRow& full, GrowArray<SweepRoll>& rolls) {
  // The record's index travels as a float, exact for every integer below this limit; past it the
  // row falls back to its full record.
  if (rolls.count >= kMaxLaneIndex) return nullptr;
  SweepRoll* roll = rolls.Append();
  if (roll == nullptr) return nullptr;
  roll->rollingImpulse = full.rollingImpulse;
  roll->rollingMass = full.rollingMass;
  roll->rollingPointRate = full.rollingPointRate;
  roll->rollingArm = full.rollingArm;
  return roll;
}

// How the row is visited: a row with a rolling record gets the record's index.
SweepRowKind ChooseKind(SweepRow& row, const ConstraintRow& full, GrowArray<SweepRoll>& rolls) {
  if (full.type != RowType::Contact) return kFullRow;
  // A negative rollingArm rules out rolling resistance, while zero means no visit has settled the
  // question yet.
  if (!(full.rollingArm < 0.0f) && MeetsRollingResistance(row.a, row.b)) {
    if (AppendRoll(full, rolls) == nullptr) return kFullRow;
    row.armB.w = static_cast<float>(rolls.count - 1);
    return kRollingRow;
  }
  return full.rollingArm == 0.0f ? kFirstVisitRow : kCompactRow;
}

// A compact copy of `full` (with a rolling record for a row with a round side), or a row that
// names `full` as the `index`th full row when the rule needs the full record.
void FillSweepRow(SweepRow& row, const ConstraintRow& full, int32_t index,
                  GrowArray<SweepRoll>& rolls) {
  row.a = AsRigid(full.bodyA);
  row.b = AsRigid(full.bodyB);
  // Must come before ChooseKind: copying pointB afterwards would overwrite the record index that
  // ChooseKind puts in armB's w lane.
  row.armB = full.pointB;
  const SweepRowKind kind = ChooseKind(row, full, rolls);
  if (kind == kFullRow) {
    // Such a row gets only its bodies, armB and this kind; its frame, masses and impulse are not
    // filled in and must be read from the full record.
    row.armA.w = kFullRow;
    row.armB.w = static_cast<float>(index);
    return;
  }
  row.tangent1 = Vec3(full.tangent1.x, full.tangent1.y, full.tangent1.z, full.normalMass);
  row.tangent2 = Vec3(full.tangent2.x, full.tangent2.y, full.tangent2.z, full.tangentMass);
  row.normal = Vec3(full.normal.x, full.normal.y, full.normal.z, full.friction);
  const Vec3& k = full.K.col[2];
  row.normalColumn = Vec3(k.x, k.y, k.z, std::min(full.depth, kContactDepthCap));
  row.impulse = full.impulse;
  row.armA = Vec3(full.pointA.x, full.pointA.y, full.pointA.z, static_cast<float>(kind));
}

SweepVelocity MeasureVelocity(const SweepRow& row) {
  return SweepVelocity{ToVec3(PointVelocity(row.a, row.armA) - PointVelocity(row.b, row.armB)),
                       row};
}

float VisitCompactRow(const Simulator* sim, SweepRow& row) {
  // The row also stands in as its own rolling state, which selects the MayRoll, Roll and HoldsTurn
  // overloads for rows without a rolling record.
  return VisitSupportRow(sim, row, row, row.a, row.b, row.armA, row.armB, MeasureVelocity(row),
                         Depth(row));
}

// Out of line: inlined, its registers would be saved and restored on every visit of a compact
// row too.
__attribute__((noinline)) float VisitRollingRow(const Simulator* sim, SweepRow& row,
                                                SweepRoll& roll) {
  SweepRolling rolling{roll, row};
  return VisitSupportRow(sim, row, rolling, row.a, row.b, row.armA, row.armB, MeasureVelocity(row),
                         Depth(row));
}

}  // namespace

bool PackSweepRows(const GrowArray<ConstraintRow>& rows, GrowArray<SweepRow>& sweep,
                   GrowArray<SweepRoll>& rolls) {
  sweep.Clear();
  rolls.Clear();
  if (!sweep.ReserveAtLeast(rows.count)) return false;
  // Sweep row i must come from rows[i], because UnpackSweepRows pairs the two by position.
  for (int32_t i = 0; i < rows.count; ++i) {
    SweepRow* row = sweep.Append();
    if (row == nullptr) return false;
    FillSweepRow(*row, rows[i], i, rolls);
  }
  return true;
}

void PackSupportRow(Simulator* sim) {
  GrowArray<ConstraintRow>& full = sim->contactRows;
  const int32_t index = full.count - 1;
  assert(index >= 0 && index < kMaxLaneIndex);
  SweepRow* row = sim->sweepRows.Append();
  SweepSide* side = row != nullptr ? sim->sweepSides.Append() : nullptr;
  if (side == nullptr) {
    // Keeps sweepRows and sweepSides equally long, so that index i names the same contact in both.
    if (row != nullptr) sim->sweepRows.RemoveLast();
    full.RemoveLast();
    return;
  }
  side->support = full[index].support;
  side->axisSpeed = full[index].axisSpeed;
  FillSweepRow(*row, full[index], index, sim->sweepRolls);
  // The record is the last one, so a kept row stays at `index` and a compact row frees that place:
  // with two full rows kept, new rows are built at index 2 until one of them stays.
  if (Kind(*row) != kFullRow) full.RemoveLast();
}

void WarmStartPackedRows(Simulator* sim) {
  GrowArray<SweepRow>& sweep = sim->sweepRows;
  for (int32_t i = 0; i < sweep.count; ++i) {
    SweepRow& row = sweep[i];
    if (Kind(row) == kFullRow) {
      ConstraintRow& full = sim->contactRows[FullRowIndex(row)];
      if (full.support != nullptr) WarmStartContactRow(full, full.support->impulse);
    } else if (const SupportSlot* support = sim->sweepSides[i].support) {
      WarmStartRow(row, support->impulse, row.a, row.b, row.armA, row.armB);
    }
  }
}

void StorePackedImpulses(Simulator* sim) {
  GrowArray<SweepRow>& sweep = sim->sweepRows;
  for (int32_t i = 0; i < sweep.count; ++i) {
    const SweepRow& row = sweep[i];
    if (Kind(row) == kFullRow) {
      StoreContactImpulse(sim->contactRows[FullRowIndex(row)]);
    } else if (SupportSlot* support = sim->sweepSides[i].support) {
      StoreRowImpulse(row, *support);
    }
  }
}

float VisitSweepRow(Simulator* sim, SweepRow& row, GrowArray<ConstraintRow>& full,
                    SweepRoll* rolls) {
  switch (Kind(row)) {
    case kFullRow:
      return SolveRow(sim, full[FullRowIndex(row)]);
    case kRollingRow:
      return VisitRollingRow(sim, row, rolls[RollIndex(row)]);
    // Compact and first-visit rows share this path; `rolls` is read only for a rolling row.
    default:
      return VisitCompactRow(sim, row);
  }
}

void UnpackSweepRows(const GrowArray<SweepRow>& sweep, GrowArray<ConstraintRow>& rows) {
  for (int32_t i = 0; i < sweep.count; ++i) {
    const SweepRow& row = sweep[i];
    // SolveRow worked on the full record itself, so the impulse is already there.
    if (Kind(row) == kFullRow) continue;
    Vec3& impulse = rows[i].impulse;
    impulse = Vec3(row.impulse.x, row.impulse.y, row.impulse.z, impulse.w);
  }
}

}  // namespace halvorn
