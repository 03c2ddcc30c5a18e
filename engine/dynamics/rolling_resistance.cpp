#include "dynamics/rolling_resistance.h"

#include <cmath>

#include "collision/geometry.h"

namespace halvorn {

namespace {

// Some primitive of the body is round (a sphere or a capsule): flat faces resist rolling by
// their own contact points, polyhedra tip from face to face.
bool Rolls(const RigidBody* body) {
  if (body == nullptr) return false;
  // A ball whose bounds are current is known without a walk over its primitives.
  if (body->ballRadius > 0.0f && !body->BoundsStale()) return true;
  for (const TConvex* g = body->geometry.firstGeometry; g != nullptr; g = g->next) {
    if (g->type == Sphere || g->type == Cylinder) return true;
  }
  return false;
}

// The radius the resistance acts at: the height of the contact point under the centre of the
// round rigid sides, the smaller of two (a ball under a box acts at its own radius); -1 without
// a round rigid side.
float RollingArm(const RowGeometry& row, const RigidBody* a, const RigidBody* b) {
  const float armA = Rolls(a) ? std::fabs(Dot(row.armA, row.normal)) : INFINITY;
  const float armB = Rolls(b) ? std::fabs(Dot(row.armB, row.normal)) : INFINITY;
  // The smaller, as fmin picks it (a NaN side gives way), without the call.
  const float arm = armB < armA || std::isnan(armA) ? armB : armA;
  return arm < INFINITY ? arm : -1.0f;
}

// -[r]x I^-1: the velocity change of the point at arm r per unit angular impulse on its body.
MatLanes PointRate(const Vec3& arm, const Mat3& invInertia) {
  const Lanes r = Load(arm);
  return MatLanes{{Cross(Load(invInertia.col[0]), r), Cross(Load(invInertia.col[1]), r),
                   Cross(Load(invInertia.col[2]), r)}};
}

// A turn response whose moments are all positive: a body given a negative inertia would feed
// the turn the rule should stop.
bool TurnsSoundly(const Mat3& response) {
  return response.At(0, 0) > 0.0f && response.At(1, 1) > 0.0f && response.At(2, 2) > 0.0f;
}

}  // namespace

RollingForm FormRolling(const RowGeometry& row, const RigidBody* a, const RigidBody* b) {
  RollingForm form;
  form.arm = RollingArm(row, a, b);
  if (!(form.arm > 0.0f)) return form;
  MatLanes response{};
  MatLanes pointRate{};
  for (int i = 0; i < 3; ++i) {
    if (a != nullptr) response.col[i] += Load(a->worldInvInertia.col[i]);
    if (b != nullptr) response.col[i] += Load(b->worldInvInertia.col[i]);
  }
  if (a != nullptr) pointRate = PointRate(row.armA, a->worldInvInertia);
  if (b != nullptr) {
    const MatLanes rateB = PointRate(row.armB, b->worldInvInertia);
    for (int i = 0; i < 3; ++i) pointRate.col[i] += rateB.col[i];
  }
  MatLanes stop;
  if (!TurnsSoundly(ToMat3(response)) || !Inverse(response, stop)) {
    form.arm = -1.0f;
    return form;
  }
  form.mass = ToMat3(stop);
  // The contact frame: its rows are the frame axes.
  const MatLanes frame = FromRows(Load(row.tangent1), Load(row.tangent2), Load(row.normal));
  form.pointRate = ToMat3(Mul(frame, pointRate));
  return form;
}

RollingChange ResistRolling(ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  return ResistRollingOf(row, row, row.impulse.z, a, b);
}

bool MeetsRollingResistance(const RigidBody* a, const RigidBody* b) { return Rolls(a) || Rolls(b); }

}  // namespace halvorn
