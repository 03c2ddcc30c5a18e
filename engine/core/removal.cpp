/*
 * Takes bodies and joints out of a simulator and gives their records back to its pools. Each
 * destroy call first turns down use inside a callback, then checks the pointer, and only then
 * changes the world. Removing a body first removes its joints, then its supports and the sensor
 * hits that name it, and last the records it owns and its own. Pools and body lists thread through
 * the same link fields, so a record must leave its list before it is released.
 */
#include "core/removal.h"

#include "collision/sensors.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"
#include "dynamics/joint.h"
#include "dynamics/stacking.h"

namespace halvorn {

namespace {

// Why a destroy call is refused, or none when the object may be destroyed.
template <typename T>
const char* RefusalOf(const T* object, bool held) {
  // The order matters: `inUse` is read only once the pointer is known to be non-null and one of
  // the pool's records.
  if (object == nullptr) return "no object given";
  if (!held) return "the object belongs to another simulator";
  if (!object->inUse) return "the object was already destroyed";
  return nullptr;
}

// The result is false in every case, so a destroy call can report and return in one statement.
bool Refuse(Simulator& sim, const char* operation, const char* why) {
  sim.Format("Simulator::%s - error: %s\n", operation, why);
  sim.Report(1);
  return false;
}

// PrepareForces gives a resting body no gravity, so a body that a removed joint was holding up
// could stay hanging if it were not woken.
void WakeIfRigid(Body* body) {
  RigidBody* rigid = AsRigid(body);
  if (rigid != nullptr && rigid->AtRest()) rigid->Wake();
}

void UnlinkJoint(Body* body, JointLink* link) {
  UnlinkFrom(body->firstJoint, body->lastJoint, link);
  --body->jointCount;
}

void RemoveJoint(Simulator& sim, Joint* joint) {
  if (joint->attached) RemoveJointFromSet(&sim, joint);
  UnlinkJoint(joint->bodyA, &joint->linkA);
  UnlinkJoint(joint->bodyB, &joint->linkB);
  WakeIfRigid(joint->bodyA);
  WakeIfRigid(joint->bodyB);
  // The controllers outlive this call, so their pointers are cleared before the joint's record can
  // be handed out again.
  for (JointController* c = joint->controllers; c != nullptr; c = c->next) c->joint = nullptr;
  // A stale handle then finds no body: Enable and the step skip it.
  joint->bodyA = nullptr;
  joint->bodyB = nullptr;
  joint->enabled = 0;
  // Release zeroes `inUse`, which is how RefusalOf recognises a second destroy of the same joint
  // until the record is taken again.
  sim.jointPool.Release(joint);
}

// Sensors of other bodies that last hit `body` hit nothing now.
void ForgetSensorHitsOn(Body* first, const Body* body) {
  for (; first != nullptr;) {
    for (Sensor* s = first->firstSensor; s != nullptr; s = s->next) {
      if (s->hitBody != body) continue;
      s->hitBody = nullptr;
      s->hitDepth = 0.0f;
    }
    // `next` belongs to the derived types, so the cast must match the body's kind; particles are
    // RigidBody records too.
    first = first->isRigid ? static_cast<Body*>(static_cast<RigidBody*>(first)->next)
                           : static_cast<Body*>(static_cast<AnimatedBody*>(first)->next);
  }
}

// The joint loop ends because RemoveJoint unlinks the joint from both its bodies: with three
// joints, `firstJoint` moves on twice and is null after the third pass.
void RemoveBody(Simulator& sim, Body* body) {
  while (body->firstJoint != nullptr) RemoveJoint(sim, body->firstJoint->joint);
  RemoveSupportsOf(&sim, body);
  ForgetSensorHitsOn(sim.rigidBodies.head, body);
  ForgetSensorHitsOn(sim.rigidParticles.head, body);
  ForgetSensorHitsOn(sim.animatedBodies.head, body);
  ReleaseBodyRecords(sim, *body);
  sim.NoteWorldEdit();
}

}  // namespace

void ReleaseBodyRecords(Simulator& sim, Body& body) {
  // The head moves to `g->next` before the release, because Release overwrites `next` with the
  // pool's free list link.
  while (TConvex* g = body.geometry.firstGeometry) {
    body.geometry.firstGeometry = g->next;
    sim.geometryPool.Release(g);
  }
  body.geometry.geometryCount = 0;
  body.geometryCursor = nullptr;
  while (Sensor* s = body.firstSensor) {
    body.firstSensor = s->next;
    sim.sensorPool.Release(s);
  }
  body.UnregisterFromBroadphase();
  RemoveBodyFromSet(&sim, &body);
  if (body.isRigid) {
    RigidBody* rigid = static_cast<RigidBody*>(&body);
    while (BodyController* c = rigid->controllers) {
      rigid->controllers = c->next;
      sim.controllerPool.Release(c);
    }
    // Remove must come before Release: it joins the neighbours through `next` and `prev`, which
    // Release reuses. The same flag picks list and pool, so that both counts stay right.
    const bool particle = rigid->isParticle != 0;
    (particle ? sim.rigidParticles : sim.rigidBodies).Remove(rigid);
    (particle ? sim.particlePool : sim.rigidPool).Release(rigid);
  } else {
    AnimatedBody* animated = static_cast<AnimatedBody*>(&body);
    sim.animatedBodies.Remove(animated);
    sim.animatedPool.Release(animated);
  }
}

bool Simulator::DestroyRigidBody(RigidBody* body) {
  if (RefusedInCallback("Simulator::DestroyRigidBody")) return false;
  const bool held =
      body != nullptr && (body->isParticle ? particlePool.Holds(body) : rigidPool.Holds(body));
  if (const char* why = RefusalOf(body, held)) return Refuse(*this, "DestroyRigidBody", why);
  RemoveBody(*this, body);
  return true;
}

bool Simulator::DestroyAnimatedBody(AnimatedBody* body) {
  if (RefusedInCallback("Simulator::DestroyAnimatedBody")) return false;
  const bool held = body != nullptr && animatedPool.Holds(body);
  if (const char* why = RefusalOf(body, held)) return Refuse(*this, "DestroyAnimatedBody", why);
  RemoveBody(*this, body);
  return true;
}

bool Simulator::DestroyJoint(Joint* joint) {
  if (RefusedInCallback("Simulator::DestroyJoint")) return false;
  // Holds compares addresses only, so a pointer from another pool, or into the middle of a record,
  // is refused without reading the joint.
  const bool held = joint != nullptr && jointPool.Holds(joint);
  if (const char* why = RefusalOf(joint, held)) return Refuse(*this, "DestroyJoint", why);
  RemoveJoint(*this, joint);
  return true;
}

}  // namespace halvorn
