#include "dynamics/rolling_resistance.h"

#include <cmath>

#include "collision/geometry.h"
#include "core/rigid_body.h"

namespace halvorn {

namespace {

Lanes TurnRate(const RigidBody* body) {
  return body != nullptr ? Load(body->angularVelocity) : Lanes{};
}

// Some primitive of the body is round (a sphere or a capsule): flat faces resist rolling by
// their own contact points, polyhedra tip from face to face.
bool Rolls(const RigidBody* body) {
  if (body == nullptr) return false;
  for (const TConvex* g = body->geometry.firstGeometry; g != nullptr; g = g->next) {
    if (g->type == Sphere || g->type == Cylinder) return true;
  }
  return false;
}

// The radius the resistance acts at: the height of the contact point under the centre of the
// round rigid sides, the smaller of two (a ball under a box acts at its own radius); -1 without
// a round rigid side.
float RollingArm(const ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  const float armA = Rolls(a) ? std::fabs(Dot(row.pointA, row.normal)) : INFINITY;
  const float armB = Rolls(b) ? std::fabs(Dot(row.pointB, row.normal)) : INFINITY;
  const float arm = std::fmin(armA, armB);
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

// The row's rolling radius, and for a row that has one the angular impulse that stops a unit
// relative turn, (IA^-1 + IB^-1)^-1, and the contact points' relative velocity change per unit
// angular impulse on A, in the contact frame. A row whose bodies cannot answer a turn gets no
// rolling resistance.
void PrepareRolling(ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  row.rollingArm = RollingArm(row, a, b);
  if (!(row.rollingArm > 0.0f)) return;
  MatLanes response{};
  MatLanes pointRate{};
  for (int i = 0; i < 3; ++i) {
    if (a != nullptr) response.col[i] += Load(a->worldInvInertia.col[i]);
    if (b != nullptr) response.col[i] += Load(b->worldInvInertia.col[i]);
  }
  if (a != nullptr) pointRate = PointRate(row.pointA, a->worldInvInertia);
  if (b != nullptr) {
    const MatLanes rateB = PointRate(row.pointB, b->worldInvInertia);
    for (int i = 0; i < 3; ++i) pointRate.col[i] += rateB.col[i];
  }
  MatLanes stop;
  if (!TurnsSoundly(ToMat3(response)) || !Inverse(response, stop)) {
    row.rollingArm = -1.0f;
    return;
  }
  row.rollingMass = ToMat3(stop);
  row.rollingPointRate = ToMat3(Mul(Load(row.contactFrame), pointRate));
}

}  // namespace

RollingChange ResistRolling(ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  if (row.rollingArm == 0.0f) PrepareRolling(row, a, b);
  const float arm = row.rollingArm;
  if (!(arm > 0.0f)) return RollingChange();
  const float normal = row.impulse.z;
  const Lanes before = Load(row.rollingImpulse);
  if (!(normal > 0.0f) && LengthSquared(before) == 0.0f) return RollingChange();

  const float limit = kRollingResistance * std::fmax(normal, 0.0f) * arm;
  const Lanes w = TurnRate(a) - TurnRate(b);
  Lanes total = before - Mul(row.rollingMass, w);
  const float sizeSquared = Dot(total, total);
  if (sizeSquared > limit * limit) total *= Splat(limit / std::sqrt(sizeSquared));
  if (!IsFinite(ToVec3(total))) return RollingChange();
  StoreXyz(row.rollingImpulse, total);
  RollingChange change;
  change.turn = total - before;
  change.pointChange = Mul(row.rollingPointRate, change.turn);
  return change;
}

bool MeetsRollingResistance(const RigidBody* a, const RigidBody* b) { return Rolls(a) || Rolls(b); }

}  // namespace halvorn
