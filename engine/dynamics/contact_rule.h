#pragma once

// The accumulated contact rule, shared by the full contact rows (ConstraintRow) and the
// compact rows the solver sweeps (SweepRow). Both kinds name their frame `tangent1`,
// `tangent2`, `normal` and their accumulated impulse `impulse`; the other quantities a visit
// reads come through the overloads each kind provides:
//   NormalMass, TangentMass, Friction   1 / K_nn, the shared tangent mass, mu
//   NormalColumn                        K e_n, the frame velocity change per unit normal impulse
// Rolling resistance comes through the overloads of the record that holds a row's rolling
// state (the full row itself; for a compact row the row, or its compact rolling record):
//   MayRoll, Roll, HoldsTurn            whether the rule may act, one visit of it, and whether
//                                       an angular impulse has accumulated
// Private to the engine.

#include <algorithm>
#include <cmath>

#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/contact.h"
#include "dynamics/rolling_resistance.h"
#include "dynamics/solver.h"
#include "dynamics/support.h"
#include "math/lanes.h"

namespace halvorn {

// Scales a friction impulse (t1, t2) back onto the cone's circle of radius `limit` when it
// lies outside.
inline void HoldToCone(float& t1, float& t2, float limit) {
  const float lengthSquared = t1 * t1 + t2 * t2;
  if (lengthSquared <= limit * limit) return;
  const float scale = limit / std::sqrt(lengthSquared);
  t1 *= scale;
  t2 *= scale;
}

// P.x tangent1 + P.y tangent2 + P.z normal: an impulse in contact-frame coordinates in world
// coordinates.
template <typename Row>
Lanes WorldImpulse(const Row& row, Lanes p) {
  return Load(row.tangent1) * Splat(p[0]) + Load(row.tangent2) * Splat(p[1]) +
         Load(row.normal) * Splat(p[2]);
}

// ApplyPointImpulse with an angular impulse `turn` added to the impulse's moment, so that a
// row visit updates each body's turn once.
inline void ApplyPointImpulseAndTurn(RigidBody* body, Lanes impulse, Lanes turn, const Vec3& arm) {
  StoreXyz(body->velocity, Load(body->velocity) + impulse * Splat(body->invMass));
  const Lanes momentum = Load(body->state.angularMomentum) + (Cross(Load(arm), impulse) + turn);
  StoreXyz(body->state.angularMomentum, momentum);
  body->angularVelocity = ToVec3(Mul(body->worldInvInertia, momentum));
}

// The normal speed a support row drives its point to, for a depth already held to
// kContactDepthCap: a speculative row lets its gap close within the step; the second pass
// also removes a share of the penetration beyond the slop.
inline float ContactTarget(const Simulator* sim, float depth) {
  if (depth < 0.0f) return depth * sim->invDt;
  if (sim->passIndex != 0 && depth > kPenetrationSlop) {
    return kContactCorrection * (depth - kPenetrationSlop) * sim->invDt;
  }
  return 0.0f;
}

inline float NormalMass(const ConstraintRow& row) { return row.normalMass; }
inline float TangentMass(const ConstraintRow& row) { return row.tangentMass; }
inline float Friction(const ConstraintRow& row) { return row.friction; }
inline const Vec3& NormalColumn(const ConstraintRow& row) { return row.K.col[2]; }
// A row not yet known to lack a round rigid side.
inline bool MayRoll(const ConstraintRow& row) { return !(row.rollingArm < 0.0f); }
// The row's own normal impulse is the load: it is the one just accumulated.
inline RollingChange Roll(ConstraintRow& row, float /*normal*/, const RigidBody* a,
                          const RigidBody* b) {
  return ResistRolling(row, a, b);
}
inline bool HoldsTurn(const ConstraintRow& row) {
  return LengthSquared(Load(row.rollingImpulse)) != 0.0f;
}

// A frame velocity measured in full: its normal part is the third lane.
inline float NormalSpeed(Lanes v) { return v[2]; }
inline Lanes FrameVelocity(Lanes v, float /*normal*/) { return v; }

// The row holds no friction and no rolling impulse.
template <typename Row, typename Rolling>
bool Idle(const Row& row, const Rolling& rolling) {
  return row.impulse.x == 0.0f && row.impulse.y == 0.0f && !HoldsTurn(rolling);
}

// One visit of the accumulated rule on a row of bodies `a` and `b` whose frame velocity
// `velocity` gives: NormalSpeed(velocity) its normal part, FrameVelocity(velocity, normal) all
// of it (a row that stays idle needs only the normal part). With K the row's effective mass in
// frame coordinates (velocity change per unit impulse):
//   normal:   dn = (target - v.n) / K_nn, accumulated n = max(n + dn, 0);
//   rolling:  the turn the rolling resistance takes out of the bodies at that load, its
//             effect on the points added to v (rows known to have no round side skip it);
//   friction: v' = v + K e_n dn, dt = -v'_t / k_t with k_t the mean of K_11 and K_22,
//             accumulated t limited to |t| <= mu n.
// Friction comes last, so that a visit of a row that sticks leaves its point still. Both
// tangent directions share the one effective mass k_t: the impulse that stops a point then
// opposes its sliding velocity, and held to the cone it still does, where per-direction masses
// would turn a sliding point's friction aside. `rolling` holds the row's rolling state.
// `apply` receives each world impulse change for A at its contact point and the angular impulse
// rolling resistance adds on A (B takes the negation of both).
template <typename Row, typename Rolling, typename Velocity, typename Apply>
HALVORN_ALWAYS_INLINE float VisitContact(Row& row, Rolling& rolling, const RigidBody* a,
                                         const RigidBody* b, const Velocity& velocity, float target,
                                         Apply apply) {
  if (!(NormalMass(row) > 0.0f)) return 0.0f;
  Vec3& total = row.impulse;
  const float approach = NormalSpeed(velocity);
  const float normal = std::max(total.z + (target - approach) * NormalMass(row), 0.0f);
  const float dn = normal - total.z;
  total.z = normal;
  // A row that stays unloaded and holds nothing (a gap not closing within the step) has no
  // friction or rolling turn to give: the visit would apply zeros.
  if (normal == 0.0f && dn == 0.0f && Idle(row, rolling)) return 0.0f;
  Lanes v = FrameVelocity(velocity, approach);
  v += Load(NormalColumn(row)) * Splat(dn);
  RollingChange turned;
  if (MayRoll(rolling)) {
    turned = Roll(rolling, normal, a, b);
    v += turned.pointChange;
  }

  float d1 = 0.0f;
  float d2 = 0.0f;
  if (TangentMass(row) > 0.0f) {
    float t1 = total.x - v[0] * TangentMass(row);
    float t2 = total.y - v[1] * TangentMass(row);
    HoldToCone(t1, t2, Friction(row) * normal);
    d1 = t1 - total.x;
    d2 = t2 - total.y;
    total.x = t1;
    total.y = t2;
  }
  apply(WorldImpulse(row, Lanes{d1, d2, dn, 0.0f}), turned.turn);
  return std::fabs(dn) + std::fabs(d1) + std::fabs(d2);
}

// Starts a row from the impulse `stored` (world, on A) that its support kept: its normal part
// when that presses the bodies together, and its friction part held to the cone, applied to
// rigid bodies `a` and `b` (either may be none) at world arms armA, armB.
template <typename Row>
void WarmStartRow(Row& row, const Vec3& stored, RigidBody* a, RigidBody* b, const Vec3& armA,
                  const Vec3& armB) {
  row.impulse = Vec3();
  if (!IsFinite(stored)) return;
  const float normal = Dot(stored, row.normal);
  if (!(normal > 0.0f)) return;
  float t1 = Dot(stored, row.tangent1);
  float t2 = Dot(stored, row.tangent2);
  HoldToCone(t1, t2, Friction(row) * normal);
  row.impulse = Vec3(t1, t2, normal);
  const Lanes j = WorldImpulse(row, Load(row.impulse));
  if (a != nullptr) ApplyPointImpulse(a, j, armA);
  if (b != nullptr) ApplyPointImpulse(b, -j, armB);
}

// Hands a row's accumulated impulse to its support, in world coordinates (nothing when it is
// not finite).
template <typename Row>
void StoreRowImpulse(const Row& row, SupportSlot& support) {
  const Vec3 world = ToVec3(WorldImpulse(row, Load(row.impulse)));
  support.impulse = IsFinite(world) ? world : Vec3();
}

// One visit of a support row on rigid bodies `a` and `b` (either may be none) at world arms
// armA, armB, whose frame velocity `velocity` gives; `rolling` holds its rolling state.
template <typename Row, typename Rolling, typename Velocity>
HALVORN_ALWAYS_INLINE float VisitSupportRow(const Simulator* sim, Row& row, Rolling& rolling,
                                            RigidBody* a, RigidBody* b, const Vec3& armA,
                                            const Vec3& armB, const Velocity& velocity,
                                            float depth) {
  const float target = ContactTarget(sim, depth);
  return VisitContact(row, rolling, a, b, velocity, target, [&](Lanes j, Lanes turn) {
    if (a != nullptr) ApplyPointImpulseAndTurn(a, j, turn, armA);
    if (b != nullptr) ApplyPointImpulseAndTurn(b, -j, -turn, armB);
  });
}

}  // namespace halvorn
