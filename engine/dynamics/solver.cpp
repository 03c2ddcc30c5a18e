#include "dynamics/solver.h"

#include <algorithm>
#include <cmath>

#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"
#include "dynamics/contact.h"
#include "dynamics/joint.h"
#include "dynamics/joint_rows.h"
#include "dynamics/rest.h"
#include "dynamics/row_fields.h"
#include "dynamics/stacking.h"
#include "dynamics/sweep_row.h"
#include "math/basis.h"
#include "math/quat.h"

namespace halvorn {

namespace {

// Largest impulse change (N s) of any contact row in a sweep below which contact rows count as
// settled and the pass ends early.
constexpr float kSettledImpulse = 1e-4f;
// Sweeps per pass when no joint of a solve asks for a number.
constexpr int32_t kDefaultSweeps = 4;
// Largest share of an anchor error corrected in one step: at most 0.05 / 0.5 = 0.1 along it.
constexpr float kAnchorCorrectionCap = 0.05f;
// Largest twist excess (after error reduction) a twist-limit row corrects in one step.
constexpr float kTwistCorrectionCap = 0.1f;
// An anchor error or a motor maximum below this counts as none.
constexpr float kNegligible = 1e-6f;
// Largest deviation of an entry of K * invK from the identity for invK to count as K's
// inverse.
constexpr float kInverseResidual = 1e-2f;

Vec3 AngularVelocity(const RigidBody* body) {
  return body != nullptr ? body->angularVelocity : Vec3();
}

Mat3 Sum(const Mat3& a, const Mat3& b) {
  return Mat3(a.col[0] + b.col[0], a.col[1] + b.col[1], a.col[2] + b.col[2]);
}

// [r]x . M . [r]x, with [r]x the cross-product matrix of r.
MatLanes CrossSandwich(const Vec3& r, const Mat3& m) {
  const Lanes arm = Load(r);
  const MatLanes left{
      {Cross(arm, Load(m.col[0])), Cross(arm, Load(m.col[1])), Cross(arm, Load(m.col[2]))}};
  return MatLanes{{Mul(left, Lanes{0.0f, r.z, -r.y, 0.0f}), Mul(left, Lanes{-r.z, 0.0f, r.x, 0.0f}),
                   Mul(left, Lanes{r.y, -r.x, 0.0f, 0.0f})}};
}

// A row side's share of the effective mass: none for a body that does not count. The inertia
// is read in place, as preparing a row must not copy matrices it only reads.
struct CountedMass {
  const RigidBody* body = nullptr;
  float invMass = 0.0f;

  bool Counts() const { return body != nullptr; }
  const Mat3& Inertia() const { return body->worldInvInertia; }
  Mat3 InertiaOrZero() const { return body != nullptr ? body->worldInvInertia : Mat3::Zero(); }
};

CountedMass MassOf(Body* body, bool ignored) {
  CountedMass m;
  m.body = ignored ? nullptr : AsRigid(body);
  if (m.body != nullptr) m.invMass = m.body->invMass;
  return m;
}

// (mA + mB) I - [rA]x IA [rA]x - [rB]x IB [rB]x: the point's response to a unit impulse. A
// body that does not count adds nothing, so its term is not formed.
MatLanes PointMatrixLanes(const ConstraintRow& row, const CountedMass& a, const CountedMass& b) {
  const float m = a.invMass + b.invMass;
  MatLanes p{{Lanes{m, 0.0f, 0.0f, 0.0f}, Lanes{0.0f, m, 0.0f, 0.0f}, Lanes{0.0f, 0.0f, m, 0.0f}}};
  if (a.Counts()) {
    const MatLanes sa = CrossSandwich(row.pointA, a.Inertia());
    for (int i = 0; i < 3; ++i) p.col[i] -= sa.col[i];
  }
  if (b.Counts()) {
    const MatLanes sb = CrossSandwich(row.pointB, b.Inertia());
    for (int i = 0; i < 3; ++i) p.col[i] -= sb.col[i];
  }
  return p;
}

Mat3 PointMatrix(const ConstraintRow& row, const CountedMass& a, const CountedMass& b) {
  return ToMat3(PointMatrixLanes(row, a, b));
}

// Rotation of body B's world transform; the identity without a body B.
Mat3 BodyRotation(const Body* body) {
  return body != nullptr ? body->WorldTransform().rot : Mat3::Identity();
}

// The effective mass of a point held on a line acts only across the line: with P the
// projection across direction d, the matrix inverted is P K P + d d^T. Its inverse maps a
// velocity across the line to the impulse across the line that removes it in one visit;
// inverting K itself and projecting the impulse afterwards overshoots when K couples the
// directions strongly (a body turned by the impulse), and repeated visits then diverge.
Mat3 AcrossLine(const Mat3& k, const Vec3& d) {
  const Mat3 dd(d * d.x, d * d.y, d * d.z);
  Mat3 p = Mat3::Identity();
  for (int i = 0; i < 3; ++i) p.col[i] -= dd.col[i];
  const Mat3 across = p * k * p;
  return Mat3(across.col[0] + dd.col[0], across.col[1] + dd.col[1], across.col[2] + dd.col[2]);
}

// Inverts an effective mass matrix; false when it is singular in single precision. An
// effective mass whose eigenvalues lie about 1e7 apart (a light body on an arm far outside
// it, or bodies of very different mass in one row) keeps a determinant far above the singular
// guard, yet its computed inverse no longer answers it and may even point against the
// velocity it should remove; the sweeps then amplify that velocity without bound. Such an
// inverse is recognised by K * invK straying from the identity.
bool InvertEffectiveMass(const MatLanes& k, Mat3& inverse) {
  MatLanes inv;
  if (!Inverse(k, inv)) return false;
  inverse = ToMat3(inv);
  const MatLanes product = Mul(k, inv);
  const MatLanes identity{{Lanes{1.0f, 0.0f, 0.0f, 0.0f}, Lanes{0.0f, 1.0f, 0.0f, 0.0f},
                           Lanes{0.0f, 0.0f, 1.0f, 0.0f}}};
  LaneBits close = kXyzMask;
  for (int c = 0; c < 3; ++c)
    close &= Abs(product.col[c] - identity.col[c]) <= Splat(kInverseResidual);
  return close[0] && close[1] && close[2];
}

// A counted body's inverse inertia has no negative moment.
bool TurnsSoundly(const CountedMass& m) {
  if (!m.Counts()) return true;
  const Mat3& inv = m.body->invInertia;
  return inv.At(0, 0) >= 0.0f && inv.At(1, 1) >= 0.0f && inv.At(2, 2) >= 0.0f;
}

// Leading minors all positive.
bool PositiveDefinite(const Mat3& k) {
  const float minor2 = k.At(0, 0) * k.At(1, 1) - k.At(0, 1) * k.At(1, 0);
  return k.At(0, 0) > 0.0f && minor2 > 0.0f && Dot(k.col[2], Cross(k.col[0], k.col[1])) > 0.0f;
}

bool InvertEffectiveMass(const Mat3& k, Mat3& inverse) {
  return InvertEffectiveMass(Load(k), inverse);
}

// K and invK of a contact row from its contact frame `frame` (rows tangent1, tangent2,
// normal). Only the immediate impulse rule of a fresh contact reads invK; the accumulated
// rule of a support row works from K's entries.
void PrepareContactMass(ConstraintRow& row, const MatLanes& frame, bool ignoreA, bool ignoreB) {
  const CountedMass a = MassOf(row.bodyA, ignoreA);
  const CountedMass b = MassOf(row.bodyB, ignoreB);
  const MatLanes frameColumns{{Load(row.tangent1), Load(row.tangent2), Load(row.normal)}};
  const MatLanes k = Mul(Mul(frame, PointMatrixLanes(row, a, b)), frameColumns);
  row.K = ToMat3(k);
  if (row.type != RowType::ContactImpulse || !InvertEffectiveMass(k, row.invK)) {
    row.invK = Mat3::Zero();
  }
  const float knn = k.col[2][2];
  const float kt = 0.5f * (k.col[0][0] + k.col[1][1]);
  row.normalMass = knn > 0.0f ? 1.0f / knn : 0.0f;
  row.tangentMass = kt > 0.0f ? 1.0f / kt : 0.0f;
  const Body* either = row.bodyA != nullptr ? row.bodyA : row.bodyB;
  row.friction = either != nullptr ? CombinedFriction(either->simulator, row) : 0.0f;
}

// The effective mass of an angle-limit row about its axis n with the pivot held: an angular
// impulse t n moves the pivots apart at t c (c = rA x IA n + rB x IB n), which the impulse
// P^-1 c t at the pivot cancels (P the pivot's point matrix); the turn about n then changes
// by t (n (IA + IB) n - c P^-1 c). Without an invertible P (no body can move) the pivot is
// not held and the row acts on the inertias alone.
void PrepareAngleLimit(ConstraintRow& row, const CountedMass& a, const CountedMass& b) {
  const Vec3& n = RowAxisB(row);
  const Vec3 turnA = a.InertiaOrZero() * n;
  const Vec3 turnB = b.InertiaOrZero() * n;
  const Vec3 lever = Cross(row.pointA, turnA) + Cross(row.pointB, turnB);
  float response = Dot(n, turnA + turnB);
  const Mat3 p = PointMatrix(row, a, b);
  Mat3 pInverse;
  RowPivotShare(row) = Vec3();
  if (PositiveDefinite(p) && InvertEffectiveMass(p, pInverse)) {
    RowPivotShare(row) = pInverse * lever;
    response -= Dot(lever, RowPivotShare(row));
  }
  row.invK = Mat3::Zero();
  const bool sound = TurnsSoundly(a) && TurnsSoundly(b);
  const float mass = 1.0f / response;
  RowScalarMass(row) = sound && response > 0.0f && std::isfinite(mass) ? mass : 0.0f;
}

// A resting body standing still in a joint row takes the row's impulses into its own velocity,
// which no row reads: the set's rest rules wake it when its supports could not hold them.
void HandToStanding(const ConstraintRow& row, Lanes impulse) {
  RigidBody* standing = RowStanding(row);
  if (standing == nullptr || !IsFinite(ToVec3(impulse))) return;
  if (row.bodyA == nullptr) {
    ApplyPointImpulse(standing, impulse, row.pointA);
  } else {
    ApplyPointImpulse(standing, -impulse, row.pointB);
  }
}

void HandAngularToStanding(const ConstraintRow& row, const Vec3& impulse) {
  RigidBody* standing = RowStanding(row);
  if (standing == nullptr || !IsFinite(impulse)) return;
  ApplyAngularImpulse(standing, row.bodyA == nullptr ? impulse : -impulse);
}

// A row whose impulse is not finite (bodies flung so far apart that its arms overflow) applies
// nothing, so that it cannot carry the overflow into the bodies.
void ApplyToPair(RigidBody* a, RigidBody* b, const ConstraintRow& row, Lanes impulse) {
  if (!IsFinite(ToVec3(impulse))) return;
  if (a != nullptr) ApplyPointImpulse(a, impulse, row.pointA);
  if (b != nullptr) ApplyPointImpulse(b, -impulse, row.pointB);
}

void ApplyAngularToPair(RigidBody* a, RigidBody* b, const ConstraintRow& row, const Vec3& impulse) {
  if (!IsFinite(impulse)) return;
  if (a != nullptr) ApplyAngularImpulse(a, impulse);
  if (b != nullptr) ApplyAngularImpulse(b, -impulse);
  HandAngularToStanding(row, impulse);
}

// Impulse that removes the velocity error and a capped share of the position error. `parting`
// is how much faster than their velocities the two points part over the step.
Lanes AnchorImpulse(const ConstraintRow& row, float errorLength, float invDt, Lanes parting) {
  const Lanes rowVelocity = Load(row.rowVelocity) + parting;
  if (std::fabs(errorLength) < kNegligible) return -Mul(row.invK, rowVelocity);
  const Lanes error = Load(RowError(row));
  const float reduced = kErrorReduction * errorLength;
  const float share =
      reduced > kAnchorCorrectionCap ? kAnchorCorrectionCap / reduced : kErrorReduction;
  return -Mul(row.invK, error * Splat(share) * Splat(invDt) + rowVelocity);
}

// The parting rate is taken anew at each visit from the angular velocities as the sweeps have
// left them.
// A standing body is handed only the share that removes the velocity: the share that closes
// the position error moves the other body back into place and is no pull on it.
void SolveAnchorPoint(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const Lanes parting = Load(PartingRate(row, sim->dt));
  ApplyToPair(a, b, row, AnchorImpulse(row, row.depth, sim->invDt, parting));
  if (RowStanding(row) != nullptr)
    HandToStanding(row, AnchorImpulse(row, 0.0f, sim->invDt, parting));
}

// A point held on a line removes half its velocity across the line per visit: with bodies of
// very different mass the projected effective mass is so ill-conditioned that removing all of
// it at once overshoots, and the sweeps then amplify the velocity without bound.
void SolveAnchorLine(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const Lanes d = Load(RowDirection(row));
  const Lanes halfVelocity = Load(row.rowVelocity) * Splat(-kErrorReduction);
  const Lanes impulse = AnchorImpulse(row, row.speed, sim->invDt, halfVelocity);
  ApplyToPair(a, b, row, impulse - d * Splat(Dot(impulse, d)));
  if (RowStanding(row) == nullptr) return;
  const Lanes handed = AnchorImpulse(row, 0.0f, sim->invDt, halfVelocity);
  HandToStanding(row, handed - d * Splat(Dot(handed, d)));
}

void SolveSlideLimit(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const float approach = kErrorReduction * row.depth * sim->invDt;
  if (approach <= row.speed) return;
  const float m = approach - kErrorReduction * row.speed;
  const Vec3 impulse = -(row.invK * (RowDirection(row) * m));
  if (a != nullptr) ApplyPointImpulse(a, impulse, row.pointA);
  if (b != nullptr && !sim->lastSweep) ApplyPointImpulse(b, -impulse, row.pointB);
}

// The row keeps the joint from passing its bound within the step: while the angle is inside,
// it may approach the bound at most at the speed that reaches it at the end of the step;
// once past, it must turn back by the error reduction share of the excess per step. Its
// angular impulse comes with the impulse at the pivot that keeps the pivot where the anchor
// rows hold it, so the two kinds of row do not undo each other.
void SolveAngleLimit(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const float side = RowLimitSide(row);
  const float gap = -side * row.depth;  // distance left to the bound, negative past it
  const float allowed = (gap > 0.0f ? gap : kErrorReduction * gap) * sim->invDt;
  const float approach = side * row.axisSpeed;
  if (!(approach > allowed)) return;
  const float turn = side * (allowed - approach) * RowScalarMass(row);
  ApplyAngularToPair(a, b, row, RowAxisB(row) * turn);
  ApplyToPair(a, b, row, Load(RowPivotShare(row) * turn));
  HandToStanding(row, Load(RowPivotShare(row) * turn));
}

void SolveTwistLimit(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const float s = Dot(AngularVelocity(a), RowAxisA(row)) - Dot(AngularVelocity(b), RowAxisB(row));
  float c = kErrorReduction * row.depth;
  if (c > kTwistCorrectionCap) {
    if (!(s > 0.0f)) return;
    c = kTwistCorrectionCap;
  } else if (c < -kTwistCorrectionCap) {
    if (!(s < 0.0f)) return;
    c = -kTwistCorrectionCap;
  } else if (!((c > 0.0f && s > 0.0f) || (c <= 0.0f && s < 0.0f))) {
    return;
  }
  const float m = -sim->invDt * c - kErrorReduction * s;
  const Vec3 impulse = row.invK * (RowAxisB(row) * m);
  if (a != nullptr) ApplyAngularImpulse(a, TransposeMul(RowTwistRotation(row), impulse));
  if (b != nullptr) ApplyAngularImpulse(b, -impulse);
}

// Limits an angular impulse so that the torque it stands for stays within the motor's
// maximum; a maximum below kNegligible in magnitude sets no bound, for either body.
Vec3 MotorShare(const Vec3& impulse, float maximum, float invDt, float dt) {
  const Vec3 torque = impulse * invDt;
  const float t = Length(torque);
  if (std::fabs(maximum) < kNegligible || !(t > maximum) || t == 0.0f) return impulse;
  return torque * (maximum / t * dt);
}

void SolveHingeMotor(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const Vec3& axisA = RowAxisA(row);
  const Vec3& axisB = RowAxisB(row);
  const float s = Dot(AngularVelocity(a), axisA) - Dot(AngularVelocity(b), axisB);
  const float c = row.speed - s;
  if (a != nullptr) {
    ApplyAngularImpulse(a, MotorShare(row.invK * (axisA * c), row.depth, sim->invDt, sim->dt));
  }
  if (b != nullptr) {
    ApplyAngularImpulse(b, -MotorShare(row.invK * (axisB * c), row.depth, sim->invDt, sim->dt));
  }
}

void SolveSlideMotor(Simulator* sim, ConstraintRow& row, RigidBody* a, RigidBody* b) {
  const Vec3& axis = RowAxisA(row);
  const Vec3 va = a != nullptr ? a->velocity : Vec3();
  const Vec3 vb = b != nullptr ? b->velocity : Vec3();
  const float s = Dot(va - vb, axis);
  const float bound = row.depth * sim->dt;
  float c = (row.speed - s) * RowScalarMass(row);
  c = std::fmax(-bound, std::fmin(bound, c));
  const Vec3 impulse = axis * c;
  if (a != nullptr) {
    a->velocity += impulse * a->invMass;
    a->angularVelocity = a->worldInvInertia * a->state.angularMomentum;
  }
  if (b != nullptr) {
    b->velocity -= impulse * b->invMass;
    b->angularVelocity = b->worldInvInertia * b->state.angularMomentum;
  }
}

// Stores the relative velocity of the row's two points and returns it.
Lanes MeasurePointRow(ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  const Lanes v = PointVelocity(a, row.pointA) - PointVelocity(b, row.pointB);
  row.relativeVelocity = ToVec3(v);
  return v;
}

// Rigid bodies of a set that are not at rest.
int32_t MovingBodyCount(const ConstraintSet* set) {
  int32_t count = 0;
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    const RigidBody* rigid = AsRigid(body);
    if (rigid != nullptr && !rigid->AtRest()) ++count;
  }
  return count;
}

// Runs the rest reference test on every rigid body of a set (all of them, so that failing
// bodies take a new reference); true when every test held. A body of a constraint set that
// rests on its own stood still through the solve: it passes while its supports hold what its
// rows handed it.
bool SetPassesRestTest(ConstraintSet* set, bool constraintSet) {
  bool all = true;
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    RigidBody* rigid = AsRigid(body);
    if (constraintSet && rigid != nullptr && rigid->AtRest()) {
      if (!StandingHeld(*rigid)) all = false;
      continue;
    }
    // A body of a constraint set that has stayed slow over a whole reference window passes
    // too: its reference may date from before it slowed down.
    const bool slowWindow =
        constraintSet && rigid != nullptr && rigid->restCounter >= kReferenceSteps;
    if (rigid != nullptr && !RestReferenceTest(*rigid) && !slowWindow) all = false;
    if (rigid != nullptr && !MayRest(*rigid)) all = false;
  }
  return all;
}

void SetRestOfSet(ConstraintSet* set, bool rest) {
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    RigidBody* rigid = AsRigid(body);
    if (rigid == nullptr) continue;
    if (rest) {
      rigid->PutToRest();
      rigid->restCounter = 0;  // a body resting in a set counts the steps it is pulled
    } else {
      rigid->restState = kActive;
    }
  }
}

void EmptySolveWork(Simulator* sim) {
  sim->stackList.Clear();
  sim->solveList.Clear();
  EmptyScratchSet(sim);
  sim->jointRows.Clear();
  EmptyContactRows(sim);
}

// The contact rows visited last in a sweep may part jointed bodies (a chain's links pushed
// apart where they touch); the anchor rows get one more visit, as a joint that comes apart is
// the worse error.
void CloseAnchors(Simulator* sim, GrowArray<ConstraintRow>& rows) {
  for (int32_t i = 0; i < rows.count; ++i) {
    const RowType type = rows[i].type;
    if (type == RowType::AnchorPoint || type == RowType::AnchorLine) SolveRow(sim, rows[i]);
  }
}

}  // namespace

ConstraintRow* AppendJointRow(Simulator* sim) { return sim->jointRows.Append(); }

void EmptyContactRows(Simulator* sim) {
  sim->contactRows.Clear();
  sim->sweepRows.Clear();
  sim->sweepSides.Clear();
  sim->sweepRolls.Clear();
}

void ApplyAngularImpulse(RigidBody* body, const Vec3& angularImpulse) {
  body->SetAngularMomentum(body->state.angularMomentum + angularImpulse);
  body->angularVelocityChanges[body->simulator->RingSlot()] +=
      body->worldInvInertia * angularImpulse;
}

void PrepareRow(ConstraintRow& row, bool ignoreA, bool ignoreB) {
  if (row.type == RowType::ContactImpulse || row.type == RowType::Contact) {
    BasisFromNormal(row.normal, row.tangent1, row.tangent2);
    // The frame's rows are its axes; it is kept in lanes for the mass, not read back.
    const MatLanes frame = FromRows(Load(row.tangent1), Load(row.tangent2), Load(row.normal));
    row.contactFrame = ToMat3(frame);
    PrepareContactMass(row, frame, ignoreA, ignoreB);
    return;
  }
  const CountedMass a = MassOf(row.bodyA, ignoreA);
  const CountedMass b = MassOf(row.bodyB, ignoreB);
  Mat3 m;
  switch (row.type) {
    case RowType::AnchorPoint:
    case RowType::SlideLimit:
      m = PointMatrix(row, a, b);
      row.K = m;
      break;
    case RowType::AnchorLine:
      row.K = PointMatrix(row, a, b);
      m = AcrossLine(row.K, RowDirection(row));
      break;
    case RowType::AngleLimit:
      PrepareAngleLimit(row, a, b);
      return;
    case RowType::HingeMotor:
      m = Sum(a.InertiaOrZero(), b.InertiaOrZero());
      row.K = m;
      break;
    case RowType::TwistLimitRow: {
      // K keeps the twist rotation Q; the matrix inverted is (R Q) IA (R Q)^T + IB.
      const Mat3 turn = BodyRotation(row.bodyB) * RowTwistRotation(row);
      m = Sum(turn * a.InertiaOrZero() * Transpose(turn), b.InertiaOrZero());
      break;
    }
    case RowType::SlideMotor: {
      const float sum = a.invMass + b.invMass;
      RowScalarMass(row) = sum > 0.0f ? 1.0f / sum : 0.0f;
      return;
    }
    default:
      return;
  }
  // A row whose effective mass cannot be inverted stays inactive. So does one whose effective
  // mass is not positive definite (a body given a negative inertia): the visits of such a row
  // would feed the velocity it should remove.
  const bool sound = PositiveDefinite(m) && TurnsSoundly(a) && TurnsSoundly(b);
  if (!sound || !InvertEffectiveMass(m, row.invK)) row.invK = Mat3::Zero();
}

float SolveRow(Simulator* sim, ConstraintRow& row) {
  RigidBody* a = AsRigid(row.bodyA);
  RigidBody* b = AsRigid(row.bodyB);
  switch (row.type) {
    case RowType::Contact:
      row.rowVelocity = ToVec3(Mul(row.contactFrame, MeasurePointRow(row, a, b)));
      return ContactRowRule(sim, row);
    case RowType::AnchorPoint:
      MeasurePointRow(row, a, b);
      row.rowVelocity = row.relativeVelocity;
      SolveAnchorPoint(sim, row, a, b);
      return 0.0f;
    case RowType::AnchorLine: {
      MeasurePointRow(row, a, b);
      const Vec3& d = RowDirection(row);
      row.rowVelocity = row.relativeVelocity - d * Dot(row.relativeVelocity, d);
      SolveAnchorLine(sim, row, a, b);
      return 0.0f;
    }
    case RowType::SlideLimit:
      row.speed = -Dot(ToVec3(PointVelocity(a, row.pointA) - PointVelocity(b, row.pointB)),
                       RowDirection(row));
      SolveSlideLimit(sim, row, a, b);
      return 0.0f;
    case RowType::AngleLimit:
      if (a == nullptr && b == nullptr) return 0.0f;
      row.axisSpeed =
          Dot(AngularVelocity(a), RowAxisB(row)) - Dot(AngularVelocity(b), RowAxisB(row));
      SolveAngleLimit(sim, row, a, b);
      return 0.0f;
    case RowType::TwistLimitRow:
      SolveTwistLimit(sim, row, a, b);
      return 0.0f;
    case RowType::HingeMotor:
      SolveHingeMotor(sim, row, a, b);
      return 0.0f;
    case RowType::SlideMotor:
      SolveSlideMotor(sim, row, a, b);
      return 0.0f;
    default:
      return 0.0f;
  }
}

namespace {

// Contact rows visited in turn, one from each of this many blocks of the row array.
constexpr int32_t kSweepBlocks = 4;

// One sweep of the contact rows, last to first within each block, taking one row from each of
// kSweepBlocks consecutive blocks in turn. Rows next to each other in the array mostly share a
// body (the points of one support face), so each visit would wait for the one before it;
// taking rows from different blocks lets the processor work on several at once. `visit`
// answers the row of an index. Returns the largest change of a row's impulse.
template <typename Visit>
float SweepContactRows(int32_t count, Visit visit) {
  const int32_t block = (count + kSweepBlocks - 1) / kSweepBlocks;
  float change = 0.0f;
  for (int32_t i = block - 1; i >= 0; --i) {
    for (int32_t k = kSweepBlocks - 1; k >= 0; --k) {
      const int32_t row = k * block + i;
      if (row < count) change = std::max(change, visit(row));
    }
  }
  return change;
}

// The sweep over the sweep rows when they could be made, else over the full ones.
float SweepContacts(Simulator* sim, bool compact) {
  GrowArray<ConstraintRow>& contacts = sim->contactRows;
  GrowArray<SweepRow>& sweep = sim->sweepRows;
  SweepRoll* rolls = sim->sweepRolls.data;
  if (compact) {
    return SweepContactRows(
        sweep.count, [&](int32_t i) { return VisitSweepRow(sim, sweep[i], contacts, rolls); });
  }
  return SweepContactRows(contacts.count, [&](int32_t i) { return SolveRow(sim, contacts[i]); });
}

}  // namespace

void IterateRows(Simulator* sim, float /*tolerance*/, int32_t count) {
  GrowArray<ConstraintRow>& joints = sim->jointRows;
  GrowArray<ConstraintRow>& contacts = sim->contactRows;
  const bool packed = sim->packRows != 0;
  if (joints.count == 0 && contacts.count == 0 && (!packed || sim->sweepRows.count == 0)) return;
  if (count == -1) count = kDefaultSweeps;
  bool compact = packed;
  if (packed) {
    WarmStartPackedRows(sim);
  } else {
    WarmStartContactRows(contacts);
    compact = PackSweepRows(contacts, sim->sweepRows, sim->sweepRolls);
  }
  sim->lastSweep = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    sim->passIndex = pass;
    for (int32_t sweep = 0; sweep < count; ++sweep) {
      if (pass == 1 && sweep == count - 1) sim->lastSweep = 1;
      for (int32_t i = 0; i < joints.count; ++i) SolveRow(sim, joints[i]);
      const float change = SweepContacts(sim, compact);
      // Contact rows alone that no longer change have settled: the pass is done.
      if (joints.count == 0 && change < kSettledImpulse) break;
    }
  }
  sim->lastSweep = 0;
  if (packed) {
    StorePackedImpulses(sim);
  } else {
    if (compact) UnpackSweepRows(sim->sweepRows, contacts);
    for (int32_t i = 0; i < contacts.count; ++i) StoreContactImpulse(contacts[i]);
  }
  if (count > 0) CloseAnchors(sim, joints);
  joints.Clear();
  EmptyContactRows(sim);
}

void BuildSetRows(ConstraintSet* set, float& tolerance, int32_t& iterations) {
  for (Joint* joint = set->firstJoint; joint != nullptr; joint = joint->next) {
    if (!joint->enabled) continue;
    // A joint between bodies that rest on their own holds nothing this step.
    if (!JointAtRest(*joint)) {
      joint->UpdateWorldFrames();
      joint->UpdateWorldAnchors();
      joint->BuildRows();
    }
    if (tolerance == -1.0f || (joint->errorTolerance > 0.0f && joint->errorTolerance < tolerance)) {
      tolerance = joint->errorTolerance;
    }
    if (joint->solverIterations > iterations) iterations = joint->solverIterations;
  }
  set->visited = 1;
}

void GatherConnectedSets(Simulator* sim, float& tolerance, int32_t& iterations) {
  // The stack list may grow while it is walked: MarkStack and BuildSetRows append to it.
  for (int32_t i = 0; i < sim->stackList.count; ++i) {
    Stack* stack = sim->stackList[i];
    MarkStack(sim, stack);
    for (StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
      ConstraintSet* set = node->body->constraintSet;
      // The scratch set holds bodies of no set; it has no joints and is not solved as a set.
      if (set == nullptr || set == &sim->scratchSet || set->visited) continue;
      WakeUnheldMembers(set);
      BuildSetRows(set, tolerance, iterations);
      sim->solveList.Push(set);
    }
  }
}

void RestAfterSetSolve(Simulator* sim) {
  bool all = true;
  for (int32_t i = 0; i < sim->solveList.count; ++i) {
    if (!SetPassesRestTest(sim->solveList[i], true)) all = false;
  }
  if (!SetPassesRestTest(&sim->scratchSet, false)) all = false;
  for (int32_t i = 0; i < sim->solveList.count; ++i) {
    if (all) {
      SetRestOfSet(sim->solveList[i], true);
    } else {
      RestStillMembers(sim->solveList[i]);
    }
  }
  SetRestOfSet(&sim->scratchSet, all);
}

void SolveConstraintSets(Simulator* sim) {
  if (sim->constraintSets.head == nullptr) return;
  for (ConstraintSet* set = sim->constraintSets.head; set != nullptr; set = set->next)
    set->visited = 0;
  for (ConstraintSet* set = sim->constraintSets.head; set != nullptr; set = set->next) {
    if (set->visited) continue;
    EmptySolveWork(sim);
    sim->solveList.Push(set);
    if (MovingBodyCount(set) == 0) continue;
    WakeUnheldMembers(set);
    float tolerance = -1.0f;
    int32_t iterations = -1;
    BuildSetRows(set, tolerance, iterations);
    GatherConnectedSets(sim, tolerance, iterations);
    IterateRows(sim, tolerance, iterations);
    RestAfterSetSolve(sim);
  }
  EmptyScratchSet(sim);
}

}  // namespace halvorn
