#include "core/rigid_body.h"

#include <cmath>

#include "collision/hull_mass.h"
#include "collision/shape_mass.h"
#include "core/input_rules.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"

namespace halvorn {

namespace {

// Volume and unit-density inertia of all of a body's primitives; false (with a message
// naming `operation`) when one of them has no volume.
bool BodyShapeMass(const RigidBody& body, const char* operation, ShapeMass& total) {
  Simulator* sim = body.simulator;
  if (body.geometry.firstGeometry == nullptr) {
    sim->Format("%s - error: the body has no shapes\n", operation);
    sim->Report(1);
    return false;
  }
  total = ShapeMass();
  for (const TConvex* g = body.geometry.firstGeometry; g != nullptr; g = g->next) {
    const ShapeMass part = UnitDensityMass(*g);
    if (!part.valid) {
      sim->Format("%s - error: only boxes, spheres and capsules of sizes above 0 have a mass\n",
                  operation);
      sim->Report(1);
      return false;
    }
    total.volume += part.volume;
    for (int k = 0; k < 3; ++k) total.inertia.col[k] = total.inertia.col[k] + part.inertia.col[k];
  }
  total.valid = true;
  return true;
}

}  // namespace

void RigidBody::Init() {
  *this = RigidBody();
  isRigid = 1;
  setNode.item = this;
}

bool RigidBody::SetMass(float m) {
  if (!Within(m, kMassRange)) {
    return simulator->RefuseInput("RigidBody::SetMass", "mass", kMassRange);
  }
  mass = m;
  invMass = 1.0f / m;
  return true;
}

bool RigidBody::SetInertiaTensor(const Vec3& moments) {
  if (!Within(moments, kMomentRange)) {
    return simulator->RefuseInput("RigidBody::SetInertiaTensor", "each moment", kMomentRange);
  }
  // The inverse of the diagonal tensor is the diagonal of the reciprocals; a determinant
  // over the whole moment range would overflow or fall below the singular guard.
  inertia = Mat3::Diagonal(moments);
  invInertia = Mat3::Diagonal(Vec3(1.0f / moments.x, 1.0f / moments.y, 1.0f / moments.z));
  return true;
}

bool RigidBody::SetDensity(float density) {
  if (!(density > 0.0f) || !std::isfinite(density)) {
    simulator->ReportFailure("RigidBody::SetDensity - error: density must be finite and above 0\n");
    return false;
  }
  ShapeMass shapes;
  if (!BodyShapeMass(*this, "RigidBody::SetDensity", shapes)) return false;
  return ApplyShapeMass(shapes, density, "RigidBody::SetDensity");
}

bool RigidBody::SetMassFromShapes(float totalMass) {
  if (!(totalMass > 0.0f) || !std::isfinite(totalMass)) {
    simulator->ReportFailure(
        "RigidBody::SetMassFromShapes - error: mass must be finite and above 0\n");
    return false;
  }
  ShapeMass shapes;
  if (!BodyShapeMass(*this, "RigidBody::SetMassFromShapes", shapes)) return false;
  return ApplyShapeMass(shapes, totalMass / shapes.volume, "RigidBody::SetMassFromShapes");
}

// Mass and tensor scale with the density; a product that overflows to infinity is refused
// like any other mass that is not finite.
bool RigidBody::ApplyShapeMass(const ShapeMass& shapes, float density, const char* operation) {
  const float m = shapes.volume * density;
  Mat3 tensor;
  for (int k = 0; k < 3; ++k) tensor.col[k] = shapes.inertia.col[k] * density;
  if (!(m > 0.0f) || !std::isfinite(m) || !IsFinite(tensor.col[0]) || !IsFinite(tensor.col[1]) ||
      !IsFinite(tensor.col[2])) {
    simulator->Format("%s - error: the mass or inertia of the shapes is not finite\n", operation);
    simulator->Report(1);
    return false;
  }
  if (!Within(m, kMassRange)) return simulator->RefuseInput(operation, "mass", kMassRange);
  mass = m;
  invMass = 1.0f / m;
  inertia = tensor;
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
  if (!Within(props.mass, kMassRange)) {
    return simulator->RefuseInput("RigidBody::SetHullMass", "mass", kMassRange);
  }
  mass = props.mass;
  invMass = 1.0f / props.mass;
  inertia = BodyFrameInertia(props, hull.localTransform);
  inertia.Inverse(invInertia);
  return true;
}

bool RigidBody::SetPosition(const Vec3& p) {
  if (!Within(p, kCoordinateRange)) {
    return simulator->RefuseInput("RigidBody::SetPosition", "each coordinate", kCoordinateRange);
  }
  state.pos = p;
  Wake();
  if (simulator != nullptr) simulator->NotePlacement();
  return true;
}

Transform RigidBody::GetTransform() {
  state.rot.col[0].w = state.rot.col[1].w = state.rot.col[2].w = 0.0f;
  state.pos.w = 1.0f;
  return Transform(state.rot, state.pos);
}

bool RigidBody::SetVelocity(const Vec3& v) {
  if (!Within(v, kVelocityRange)) {
    return simulator->RefuseInput("RigidBody::SetVelocity", "each component", kVelocityRange);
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
  if (!Within(f, kForceRange)) {
    return simulator->RefuseInput("RigidBody::SetAppliedForce", "each component", kForceRange);
  }
  appliedForce = f;
  appliedForce.w = 0.0f;
  return true;
}

bool RigidBody::SetAppliedTorque(const Vec3& t) {
  if (!Within(t, kForceRange)) {
    return simulator->RefuseInput("RigidBody::SetAppliedTorque", "each component", kForceRange);
  }
  appliedTorque = t;
  appliedTorque.w = 0.0f;
  return true;
}

bool RigidBody::SetLinearDamping(float d) {
  if (!Within(d, kDampingRange)) {
    return simulator->RefuseInput("RigidBody::SetLinearDamping", "damping", kDampingRange);
  }
  linearDamping = d;
  return true;
}

bool RigidBody::SetAngularDamping(float d) {
  if (!Within(d, kDampingRange)) {
    return simulator->RefuseInput("RigidBody::SetAngularDamping", "damping", kDampingRange);
  }
  angularDamping = d;
  return true;
}

BodyController* RigidBody::AddController(BodyControllerCallback* callback, int32_t period) {
  if (simulator->RefusedInCallback("RigidBody::AddController")) return nullptr;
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
  const bool wasResting = AtRest();
  restState = kActive;
  restCounter = 0;
  TakeRestReference();
  // A resting body feels no gravity; woken, it must feel it in this very step, or its supports
  // carry no load (and so no friction) for a step. A body that was not resting keeps the forces
  // of its last integration (a new body feels none in its first step).
  if (wasResting && gravityEnabled) gravityForce = simulator->gravity * mass;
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
