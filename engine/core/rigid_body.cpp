#include "core/rigid_body.h"

#include <cmath>

#include "collision/hull_mass.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"

namespace halvorn {

void RigidBody::Init() {
  *this = RigidBody();
  isRigid = 1;
  setNode.item = this;
}

bool RigidBody::SetMass(float m) {
  // A mass of 0, below 0 or not finite would give an infinite or negative inverse mass that
  // spreads through contacts and joints; the body keeps its mass instead.
  if (!(m > 0.0f) || !std::isfinite(m)) {
    simulator->ReportFailure("RigidBody::SetMass - error: mass must be finite and above 0\n");
    return false;
  }
  mass = m;
  invMass = 1.0f / m;
  return true;
}

bool RigidBody::SetInertiaTensor(const Vec3& moments) {
  // A NaN determinant passes the singular-matrix guard and an infinite one gives 0 · inf in
  // the inverse: either would make every turn of the body NaN.
  if (!IsFinite(moments)) {
    simulator->ReportFailure("RigidBody::SetInertiaTensor - error: moments are not finite\n");
    return false;
  }
  inertia = Mat3::Diagonal(moments);
  inertia.Inverse(invInertia);
  return true;
}

bool RigidBody::SetHullMass(const TConvex& hull, float density) {
  if (hull.type != ConvexHull || !(density > 0.0f) || !std::isfinite(density)) {
    simulator->ReportFailure(
        "RigidBody::SetHullMass - error: needs a hull and a finite density above 0\n");
    return false;
  }
  HullMassProperties props;
  if (!ComputeHullMass(*hull.Hull(), density, props) || !(props.mass > 0.0f) ||
      !std::isfinite(props.mass)) {
    simulator->ReportFailure("RigidBody::SetHullMass - error: the hull gives no finite mass\n");
    return false;
  }
  mass = props.mass;
  invMass = 1.0f / props.mass;
  inertia = BodyFrameInertia(props, hull.localTransform);
  inertia.Inverse(invInertia);
  return true;
}

bool RigidBody::SetPosition(const Vec3& p) {
  if (!IsFinite(p)) {
    simulator->ReportFailure("RigidBody::SetPosition - error: position is not finite\n");
    return false;
  }
  state.pos = p;
  Wake();
  return true;
}

Transform RigidBody::GetTransform() {
  state.rot.col[0].w = state.rot.col[1].w = state.rot.col[2].w = 0.0f;
  state.pos.w = 1.0f;
  return Transform(state.rot, state.pos);
}

bool RigidBody::SetVelocity(const Vec3& v) {
  if (!IsFinite(v)) {
    simulator->ReportFailure("RigidBody::SetVelocity - error: velocity is not finite\n");
    return false;
  }
  velocity = v;
  if (constraintSet == nullptr) {
    Wake();
    return true;
  }
  for (Body* member = constraintSet->firstBody; member != nullptr; member = member->setNode.next) {
    if (member->isRigid) static_cast<RigidBody*>(member)->Wake();
  }
  return true;
}

bool RigidBody::SetAppliedForce(const Vec3& f) {
  if (!IsFinite(f)) {
    simulator->ReportFailure("RigidBody::SetAppliedForce - error: force is not finite\n");
    return false;
  }
  appliedForce = f;
  appliedForce.w = 0.0f;
  return true;
}

bool RigidBody::SetAppliedTorque(const Vec3& t) {
  if (!IsFinite(t)) {
    simulator->ReportFailure("RigidBody::SetAppliedTorque - error: torque is not finite\n");
    return false;
  }
  appliedTorque = t;
  appliedTorque.w = 0.0f;
  return true;
}

bool RigidBody::SetLinearDamping(float d) {
  if (!std::isfinite(d)) {
    simulator->ReportFailure("RigidBody::SetLinearDamping - error: damping is not finite\n");
    return false;
  }
  linearDamping = d;
  return true;
}

bool RigidBody::SetAngularDamping(float d) {
  if (!std::isfinite(d)) {
    simulator->ReportFailure("RigidBody::SetAngularDamping - error: damping is not finite\n");
    return false;
  }
  angularDamping = d;
  return true;
}

BodyController* RigidBody::AddController(BodyControllerCallback* callback, int32_t period) {
  BodyController* c = simulator->controllerPool.Take();
  if (c == nullptr) {
    simulator->ReportFailure("Run out of Controllers. Increase 'controllersCount'.\n");
    return nullptr;
  }
  *c = BodyController();
  c->inUse = 1;
  c->period = period > 0 ? period : 0;
  c->callback = callback;
  c->body = this;
  // Append at the end of the body's list, so controllers run in the order they were added.
  BodyController* last = controllers;
  while (last != nullptr && last->next != nullptr) last = last->next;
  c->next = nullptr;
  c->prev = last;
  if (last != nullptr) {
    last->next = c;
  } else {
    controllers = c;
  }
  return c;
}

void RigidBody::Wake() {
  restState = kActive;
  restCounter = 0;
  TakeRestReference();
  // A resting body feels no gravity; once awake it must feel it in this very step, or its
  // supports carry no load (and so no friction) for a step.
  if (gravityEnabled) gravityForce = simulator->gravity * mass;
}

void RigidBody::TakeRestReference() {
  restReference.pos = state.pos;
  restReference.orientation = state.orientation;
  restReference.velocity = velocity;
  restReference.angularVelocity = angularVelocity;
  stepsSinceReference = 0;
}

void RigidBody::SetAngularMomentum(const Vec3& l) {
  state.angularMomentum = l;
  angularVelocity = worldInvInertia * state.angularMomentum;
  orientationRate = Rate(state.orientation, angularVelocity);
}

}  // namespace halvorn
