// Time integration of rigid bodies and the body-level rest rules.

#include <cmath>

#include "collision/sensors.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/rest.h"
#include "math/lanes.h"

namespace halvorn {

namespace {

// The longer wait of a free body on two supports (kRestSteps, dynamics/rest.h, on others).
constexpr int32_t kEdgeRestSteps = 100;
// Share of the old smoothed motion kept in each step.
constexpr float kMotionKeep = 0.7f;
constexpr float kMotionTake = 0.3f;

// q + s·r, component by component.
Quat AddScaled(const Quat& q, float s, const Quat& r) {
  return Quat(q.x + s * r.x, q.y + s * r.y, q.z + s * r.z, q.w + s * r.w);
}

// R·M·Rᵀ, in lanes (rounded as the Mat3 products round).
Mat3 Rotated(const Mat3& r, const Mat3& m) {
  const MatLanes rotation = Load(r);
  const MatLanes transposed = FromRows(rotation.col[0], rotation.col[1], rotation.col[2]);
  return ToMat3(Mul(Mul(rotation, Load(m)), transposed));
}

// Newton steps of the turn solve; two suffice at the spins of a step, the rest are a margin
// for fast, strongly unequal bodies.
constexpr int kTurnSolveSteps = 4;
// Relative residual of the turn solve below which the momentum counts as found.
constexpr float kTurnSolveResidual = 1e-6f;

// [v]x, the matrix of the cross product v x .
Mat3 CrossMatrix(const Vec3& v) {
  return Mat3(Vec3(0.0f, v.z, -v.y), Vec3(-v.z, 0.0f, v.x), Vec3(v.y, -v.x, 0.0f));
}

// The angular velocity that turns a body through one step of dt. The orientation update
// q + dt·Rate(q, w), normalised, is the rotation whose angle has tangent dt·|w|/2 about w. With
// w = I⁻¹m and the momentum m of the middle of the step solving m + (dt/2)·(I⁻¹m) x m = L, it
// carries the body's momentum L into the new frame unchanged and keeps the kinetic energy
// L·I⁻¹L / 2 exactly (the midpoint rule keeps both quadratic quantities of a free spin). The
// gyroscopic term is solved by Newton steps from m = L.
Vec3 TurnVelocity(const Mat3& invInertia, const Vec3& momentum, float dt) {
  const float h = 0.5f * dt;
  const float tolerance = kTurnSolveResidual * kTurnSolveResidual * LengthSquared(momentum);
  // Most bodies need no Newton step (a ball or a cube never does): their test runs in lanes.
  const Lanes start = Load(momentum);
  const Lanes startRate = Mul(invInertia, start);
  if (!(LengthSquared(Cross(startRate, start) * Splat(h)) > tolerance)) return ToVec3(startRate);
  Vec3 m = momentum;
  Vec3 residual = Cross(invInertia * m, m) * h;
  for (int i = 0; i < kTurnSolveSteps && LengthSquared(residual) > tolerance; ++i) {
    // d/dm of (I⁻¹m) x m is [I⁻¹m]x - [m]x·I⁻¹.
    const Mat3 spin = CrossMatrix(invInertia * m);
    const Mat3 lever = CrossMatrix(m) * invInertia;
    Mat3 jacobian = Mat3::Identity();
    for (int c = 0; c < 3; ++c) jacobian.col[c] += (spin.col[c] - lever.col[c]) * h;
    Mat3 inverse;
    if (!jacobian.Inverse(inverse)) break;
    const Vec3 next = m - inverse * residual;
    const Vec3 nextResidual = next + Cross(invInertia * next, next) * h - momentum;
    // A step that does not bring the residual down (a spin too fast for the step, or an
    // inertia that is not positive) ends the solve with the momentum found so far.
    if (!(LengthSquared(nextResidual) < LengthSquared(residual))) break;
    m = next;
    residual = nextResidual;
  }
  return invInertia * m;
}

// Fastest a body may move or turn: the largest speed the input rules accept. The solver cannot
// produce more from sound input, but bodies of wildly different mass joined at wildly different
// places can be flung; held to this, they stay finite instead of overflowing.
constexpr float kMaxSpeed = 1e4f;

}  // namespace

void RigidBody::LimitMotion() {
  const float speedSquared = LengthSquared(velocity);
  if (speedSquared > kMaxSpeed * kMaxSpeed)
    velocity = velocity * (kMaxSpeed / std::sqrt(speedSquared));
  const float turnSquared = LengthSquared(angularVelocity);
  if (turnSquared > kMaxSpeed * kMaxSpeed) {
    const float scale = kMaxSpeed / std::sqrt(turnSquared);
    state.angularMomentum = state.angularMomentum * scale;
    angularVelocity = angularVelocity * scale;
  }
}

void RigidBody::UpdateVelocity(float dt) {
  ++stepsSinceReference;
  if (AtRest()) {
    if (WakesRestingBody(controllerForce)) Wake();
    if (AtRest() && WakesRestingBody(controllerTorque)) Wake();
    if (AtRest() && StayAtRest()) return;
  }
  const int k = simulator->RingSlot();
  velocityChanges[k] = Vec3();
  angularVelocityChanges[k] = Vec3();

  const Vec3 force = appliedForce + gravityForce + controllerForce + accumulatedForce;
  accumulatedForce = force;
  const Vec3 dv = force * invMass * dt;
  velocityChanges[k] = dv;
  acceleration = force * invMass;
  velocity = (velocity + dv) * (1.0f - linearDamping);
  velocity.w = 0.0f;

  const Vec3 torque = accumulatedTorque + appliedTorque + controllerTorque;
  accumulatedTorque = torque;
  UpdateAngular(torque, dt);
}

void RigidBody::UpdateAngular(const Vec3& torque, float dt) {
  state.angularMomentum = state.angularMomentum * (1.0f - angularDamping);
  state.angularMomentum += torque * dt;
  // The solver starts from the angular velocity the body would turn with over this step.
  angularVelocity = TurnVelocity(worldInvInertia, state.angularMomentum, dt);
  orientationRate = Rate(state.orientation, angularVelocity);
}

void RigidBody::IntegratePosition(float dt) {
  LimitMotion();
  const Vec3 p = state.pos;
  // The velocity already holds this step's acceleration: a second a dt^2 / 2 term would sink
  // every resting body into its supports by that much each step.
  Vec3 moved = p + velocity * dt;
  moved.w = p.w;
  smoothedMotion = smoothedMotion * kMotionKeep + (moved - p) * kMotionTake;
  state.pos = moved;

  angularVelocity = TurnVelocity(worldInvInertia, state.angularMomentum, dt);
  orientationRate = Rate(state.orientation, angularVelocity);
  state.orientation = AddScaled(state.orientation, dt, orientationRate);

  UpdateDerived();
  PrepareForces();
  if (firstSensor != nullptr) ClearSensors(*this);

  const int k = simulator->RingSlot();
  stackData.velocityRing[k] = velocity;
  stackData.angularVelocityRing[k] = angularVelocity;
}

void RigidBody::UpdateDerived() {
  state.orientation.Normalize();
  state.rot.SetFromQuat(state.orientation);
  worldInvInertia = Rotated(state.rot, invInertia);
  angularVelocity = worldInvInertia * state.angularMomentum;
  orientationRate = Rate(state.orientation, angularVelocity);
  speed = Length(velocity);
}

void RigidBody::PrepareForces() {
  if (gravityEnabled && !AtRest()) {
    gravityForce = simulator->gravity * mass;
  } else {
    gravityForce = Vec3();
  }
  controllerForce = Vec3();
  controllerTorque = Vec3();
  for (BodyController* c = controllers; c != nullptr; c = c->next) {
    if (c->countdown != 0) {
      --c->countdown;
    } else {
      if (c->callback != nullptr) {
        CallbackScope scope(simulator);
        c->callback->Update(c->callback, c, simulator->dt);
      }
      c->countdown = c->period;
    }
    controllerForce += c->force;
    controllerTorque += c->torque;
  }
}

void RigidBody::CheckRest() {
  if (!MayRest(*this)) {
    restCounter = 0;
    return;
  }
  ++restCounter;
  if (restCounter > kRestSteps && supportLink != nullptr && SupportsInPlace(*this)) {
    // Two supports (an edge) must hold for longer; one under the force line or three around it
    // after the usual wait.
    const int32_t support = SupportStable(*this);
    if ((support == 2 && restCounter > kEdgeRestSteps) || support == 1 || support > 2) PutToRest();
  }
}

bool RigidBody::StayAtRest() {
  const Simulator& sim = *simulator;
  if (LengthSquared(velocity) + LengthSquared(angularVelocity) >= sim.restSpeedThreshold) {
    Wake();
    return false;
  }
  if (isParticle || SupportStable(*this) != 0 || WedgedBetweenResting(*this)) {
    StopMotion();
    PrepareForces();
    ++simulator->restingCount;
    return true;
  }
  // Still marked at rest: the velocity update runs this step but integration skips it.
  return false;
}

void RigidBody::PutToRest() {
  restState = kAtRest;
  StopMotion();
}

void RigidBody::StopMotion() {
  velocity = Vec3();
  angularVelocity = Vec3();
  orientationRate = Quat(0.0f, 0.0f, 0.0f, 0.0f);
  speed = 0.0f;
  state.angularMomentum = Vec3();
  for (int k = 0; k < kRingSize; ++k) {
    stackData.velocityRing[k] = Vec3();
    stackData.angularVelocityRing[k] = Vec3();
    velocityChanges[k] = Vec3();
    angularVelocityChanges[k] = Vec3();
  }
}

}  // namespace halvorn
