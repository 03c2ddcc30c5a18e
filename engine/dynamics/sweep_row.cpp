#include "dynamics/sweep_row.h"

#include <algorithm>

#include "core/rigid_body.h"
#include "dynamics/contact_rule.h"
#include "dynamics/solver.h"
#include "dynamics/support.h"

namespace halvorn {

namespace {

// A compact copy of `full`, or a row that names `full` as the `index`th full row when the
// rule needs the full record.
void FillSweepRow(SweepRow& row, const ConstraintRow& full, int32_t index) {
  row.a = AsRigid(full.bodyA);
  row.b = AsRigid(full.bodyB);
  const bool rolls = MayRoll(full) && MeetsRollingResistance(row.a, row.b);
  if (full.type != RowType::Contact || rolls) {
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
  const float kind = full.rollingArm == 0.0f ? kFirstVisitRow : kCompactRow;
  row.armA = Vec3(full.pointA.x, full.pointA.y, full.pointA.z, kind);
  row.armB = full.pointB;
}

}  // namespace

bool PackSweepRows(const GrowArray<ConstraintRow>& rows, GrowArray<SweepRow>& sweep) {
  sweep.Clear();
  if (!sweep.ReserveAtLeast(rows.count)) return false;
  for (int32_t i = 0; i < rows.count; ++i) {
    SweepRow* row = sweep.Append();
    if (row == nullptr) return false;
    FillSweepRow(*row, rows[i], i);
  }
  return true;
}

void PackSupportRow(Simulator* sim) {
  GrowArray<ConstraintRow>& full = sim->contactRows;
  const int32_t index = full.count - 1;
  assert(index >= 0 && index < (1 << 24));
  SweepRow* row = sim->sweepRows.Append();
  SweepSide* side = row != nullptr ? sim->sweepSides.Append() : nullptr;
  if (side == nullptr) {
    if (row != nullptr) sim->sweepRows.RemoveLast();
    full.RemoveLast();
    return;
  }
  side->support = full[index].support;
  side->axisSpeed = full[index].axisSpeed;
  FillSweepRow(*row, full[index], index);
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

float VisitSweepRow(Simulator* sim, SweepRow& row, GrowArray<ConstraintRow>& full) {
  if (Kind(row) == kFullRow) return SolveRow(sim, full[FullRowIndex(row)]);
  // The frame velocity as the full row measures it: each component is the dot product of a
  // frame axis with the relative velocity, summed in the same order.
  const Vec3 v = ToVec3(PointVelocity(row.a, row.armA) - PointVelocity(row.b, row.armB));
  const Lanes frame{Dot(row.tangent1, v), Dot(row.tangent2, v), Dot(row.normal, v), 0.0f};
  return VisitSupportRow(sim, row, row.a, row.b, row.armA, row.armB, frame, Depth(row));
}

void UnpackSweepRows(const GrowArray<SweepRow>& sweep, GrowArray<ConstraintRow>& rows) {
  for (int32_t i = 0; i < sweep.count; ++i) {
    const SweepRow& row = sweep[i];
    if (Kind(row) == kFullRow) continue;
    Vec3& impulse = rows[i].impulse;
    impulse = Vec3(row.impulse.x, row.impulse.y, row.impulse.z, impulse.w);
  }
}

}  // namespace halvorn
