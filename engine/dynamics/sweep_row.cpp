#include "dynamics/sweep_row.h"

#include <algorithm>

#include "core/rigid_body.h"
#include "dynamics/contact_rule.h"
#include "dynamics/solver.h"

namespace halvorn {

namespace {

void FillSweepRow(SweepRow& row, const ConstraintRow& full) {
  row.a = AsRigid(full.bodyA);
  row.b = AsRigid(full.bodyB);
  const bool rolls = MayRoll(full) && MeetsRollingResistance(row.a, row.b);
  if (full.type != RowType::Contact || rolls) {
    row.armA.w = kFullRow;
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
    FillSweepRow(*row, rows[i]);
  }
  return true;
}

float VisitSweepRow(Simulator* sim, SweepRow& row, ConstraintRow& full) {
  if (Kind(row) == kFullRow) return SolveRow(sim, full);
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
