#include "dynamics/rolling_resistance.h"

#include <cmath>

#include "collision/geometry.h"
#include "core/rigid_body.h"

namespace halvorn {

namespace {

Lanes TurnRate(const RigidBody* body) {
  return body != nullptr ? Load(body->angularVelocity) : Lanes{};
}

// Angular momentum += L, the derived angular velocity following; returns the velocity change
// of the point at `arm`.
Lanes Turn(RigidBody* body, Lanes impulse, const Vec3& arm) {
  const Lanes momentum = Load(body->state.angularMomentum) + impulse;
  StoreXyz(body->state.angularMomentum, momentum);
  const Lanes before = Load(body->angularVelocity);
  body->angularVelocity = ToVec3(Mul(body->worldInvInertia, momentum));
  return Cross(Load(body->angularVelocity) - before, Load(arm));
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
// a round rigid side. Found once per row: the primitives lie off the row's hot data.
float RollingArm(ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  if (row.rollingArm == 0.0f) {
    const float armA = Rolls(a) ? std::fabs(Dot(row.pointA, row.normal)) : INFINITY;
    const float armB = Rolls(b) ? std::fabs(Dot(row.pointB, row.normal)) : INFINITY;
    const float arm = std::fmin(armA, armB);
    row.rollingArm = arm < INFINITY ? arm : -1.0f;
  }
  return row.rollingArm;
}

}  // namespace

Lanes ResistRolling(ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const float normal = row.impulse.z;
  if (!(normal > 0.0f)) return Lanes{};
  const float arm = RollingArm(row, a, b);
  if (!(arm > 0.0f)) return Lanes{};  // no round rigid side
  const Lanes w = TurnRate(a) - TurnRate(b);
  const float rateSquared = Dot(w, w);
  if (!(rateSquared > 0.0f)) return Lanes{};
  // The relative turn answers an angular impulse along it by w.(IA^-1 + IB^-1)w / |w|^2 per
  // unit: the impulse -w |w|^2 / w.(IA^-1 + IB^-1)w stops it.
  float response = 0.0f;
  if (a != nullptr) response += Dot(w, Mul(a->worldInvInertia, w));
  if (b != nullptr) response += Dot(w, Mul(b->worldInvInertia, w));
  if (!(response > 0.0f)) return Lanes{};

  const float limit = kRollingResistance * normal * arm;
  const Lanes before = Load(row.rollingImpulse);
  Lanes total = before - w * Splat(rateSquared / response);
  const float sizeSquared = Dot(total, total);
  if (sizeSquared > limit * limit) total *= Splat(limit / std::sqrt(sizeSquared));
  const Lanes change = total - before;
  if (!IsFinite(ToVec3(change))) return Lanes{};
  StoreXyz(row.rollingImpulse, total);
  Lanes pointChange{};
  if (a != nullptr) pointChange += Turn(a, change, row.pointA);
  if (b != nullptr) pointChange -= Turn(b, -change, row.pointB);
  return pointChange;
}

}  // namespace halvorn
