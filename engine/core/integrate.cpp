// Time integration of rigid bodies and the body-level rest rules.

#include <cmath>

#include "collision/sensors.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/rest.h"

namespace halvorn {

namespace {

// Slow steps a free body needs before it may rest, and the longer wait on two supports.
constexpr int32_t kRestSteps = 10;
constexpr int32_t kEdgeRestSteps = 100;
// Share of the old smoothed motion kept in each step.
constexpr float kMotionKeep = 0.7f;
constexpr float kMotionTake = 0.3f;

// q + s·r, component by component.
Quat AddScaled(const Quat& q, float s, const Quat& r) {
  return Quat(q.x + s * r.x, q.y + s * r.y, q.z + s * r.z, q.w + s * r.w);
}

// R·M·Rᵀ
Mat3 Rotated(const Mat3& r, const Mat3& m) { return r * m * Transpose(r); }

}  // namespace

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
  const Vec3 momentum = state.angularMomentum + torque * dt;
  // The inertia that turns momentum into angular velocity is taken at the half-step
  // orientation.
  Quat half = AddScaled(state.orientation, dt * 0.5f, orientationRate);
  half.Normalize();
  const Mat3 halfInvInertia = Rotated(RotationFromQuat(half), invInertia);
  const Vec3 omega = halfInvInertia * momentum;
  angularVelocity = omega;
  orientationRate = Rate(half, omega);
  state.angularMomentum = momentum;
}

void RigidBody::IntegratePosition(float dt) {
  const Vec3 p = state.pos;
  // The velocity already holds this step's acceleration: a second a dt^2 / 2 term would sink
  // every resting body into its supports by that much each step.
  Vec3 moved = p + velocity * dt;
  moved.w = p.w;
  smoothedMotion = smoothedMotion * kMotionKeep + (moved - p) * kMotionTake;
  state.pos = moved;

  angularVelocity = worldInvInertia * state.angularMomentum;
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
      if (c->callback != nullptr) c->callback->Update(c->callback, c, simulator->dt);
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
  if (isParticle || SupportStable(*this) != 0) {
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
