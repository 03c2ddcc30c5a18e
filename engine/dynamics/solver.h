#pragma once

#include <cstdint>

#include "collision/collision_result.h"
#include "core/rigid_body.h"
#include "math/lanes.h"
#include "math/vec3.h"

namespace halvorn {

struct ConstraintSet;
struct Simulator;

// Error reduction factor of the joint rows: the share of a position error corrected per step.
constexpr float kErrorReduction = 0.5f;

// Solver phase 1: solves every active constraint set that has a moving rigid body, with the
// stacks its bodies touch and the sets those stacks reach.
void SolveConstraintSets(Simulator* sim);

// Builds the rows of every enabled joint of a set and gathers the set's tolerance and
// iteration request; marks the set visited.
void BuildSetRows(ConstraintSet* set, float& tolerance, int32_t& iterations);

// Builds the support rows of every stack in the stack list and the joint rows of every
// unvisited set that a stack member belongs to.
void GatherConnectedSets(Simulator* sim, float& tolerance, int32_t& iterations);

// Warm-starts the contact rows, then sweeps jointRows first to last and the contact rows (as
// sweep rows where they could be made) last to first within blocks, count times in each of two
// passes (-1 means 4), and hands the contact impulses to their supports. Empties the row
// arrays.
void IterateRows(Simulator* sim, float tolerance, int32_t count);

// Forms K and invK of a freshly filled row. A body counts when it exists, is rigid and is
// not ignored. A singular K makes the row inactive: invK is zero and the row applies nothing.
void PrepareRow(ConstraintRow& row, bool ignoreA, bool ignoreB);

// One visit of a row; returns how much a Contact row's impulse changed, 0 for all others.
float SolveRow(Simulator* sim, ConstraintRow& row);

// Velocity of a rigid body's point at world arm r, in lanes; zero for a body that does not
// count.
inline Lanes PointVelocity(const RigidBody* body, const Vec3& arm) {
  if (body == nullptr) return Lanes{};
  return Load(body->velocity) + Cross(Load(body->angularVelocity), Load(arm));
}

// velocity += invMass J; angular momentum += r x J; angular velocity follows. Inline and in
// lanes: it is the innermost step of every row visit.
inline void ApplyPointImpulse(RigidBody* body, Lanes impulse, const Vec3& arm) {
  StoreXyz(body->velocity, Load(body->velocity) + impulse * Splat(body->invMass));
  const Lanes momentum = Load(body->state.angularMomentum) + Cross(Load(arm), impulse);
  StoreXyz(body->state.angularMomentum, momentum);
  body->angularVelocity = ToVec3(Mul(body->worldInvInertia, momentum));
}

inline void ApplyPointImpulse(RigidBody* body, const Vec3& impulse, const Vec3& arm) {
  ApplyPointImpulse(body, Load(impulse), arm);
}

// Angular momentum += L with the derived rates, and the change recorded in the body's ring
// of angular velocity changes.
void ApplyAngularImpulse(RigidBody* body, const Vec3& angularImpulse);

// After a set's solve: every rigid body of the solved sets and of the scratch set is put to
// rest when all of them pass the rest reference test, and made active otherwise.
void RestAfterSetSolve(Simulator* sim);

// A new row at the end of jointRows, or none when the array cannot grow (the row is
// dropped).
ConstraintRow* AppendJointRow(Simulator* sim);

// Empties a contact solve's row arrays: the full rows, the sweep rows, their sides and their
// rolling records.
void EmptyContactRows(Simulator* sim);

}  // namespace halvorn
