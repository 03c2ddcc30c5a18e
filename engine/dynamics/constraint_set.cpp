#include "dynamics/constraint_set.h"

#include <algorithm>
#include <cmath>

#include "core/animated_body.h"
#include "core/body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "dynamics/rest.h"

namespace halvorn {

namespace {

// Status values; informational, the engine never reads them.
constexpr int32_t kStatusTaken = 1;
constexpr int32_t kStatusJointJoined = 1;  // bit 0
constexpr int32_t kStatusBodyLeft = 2;

void AppendJoint(ConstraintSet* set, Joint* joint) {
  LinkAtTail(set->firstJoint, set->lastJoint, joint);
}

void UnlinkBody(ConstraintSet* set, Body* body) {
  BodySetLink& link = body->setNode;
  if (link.prev != nullptr) {
    link.prev->setNode.next = link.next;
  } else {
    set->firstBody = link.next;
  }
  if (link.next != nullptr) {
    link.next->setNode.prev = link.prev;
  } else {
    set->lastBody = link.prev;
  }
  link.next = nullptr;
  link.prev = nullptr;
  link.linked = 0;
  --set->bodyCount;
  body->constraintSet = nullptr;
}

// Moves every joint and then every body of `from` to the tail of `into`, in order.
void MoveMembers(ConstraintSet* from, ConstraintSet* into) {
  if (from->firstJoint != nullptr) {
    from->firstJoint->prev = into->lastJoint;
    if (into->lastJoint != nullptr) {
      into->lastJoint->next = from->firstJoint;
    } else {
      into->firstJoint = from->firstJoint;
    }
    into->lastJoint = from->lastJoint;
  }
  from->firstJoint = from->lastJoint = nullptr;
  Body* body = from->firstBody;
  while (body != nullptr) {
    Body* next = body->setNode.next;
    AddBodyToSet(into, body);
    body = next;
  }
  from->firstBody = from->lastBody = nullptr;
  from->bodyCount = 0;
}

// A body that moves no joint partner: resting, animated and unmoved, or absent.
bool BodyAtRest(const Body* body) {
  if (body == nullptr) return true;
  if (!body->isRigid) return static_cast<const AnimatedBody*>(body)->moved == 0;
  return static_cast<const RigidBody*>(body)->AtRest();
}

// A moving body has passed `MayRest` for more steps in a row than a free body must before it
// rests; RestStillMembers counts them in `restCounter`.
bool Still(const RigidBody& body) { return body.restCounter > kRestSteps; }

// The body lies on supports that still hold it and enclose its force line (or one support
// under it), as a free body must before it rests; a body hanging from its joints has none.
bool HeldBySupports(RigidBody& body) {
  if (body.supportLink == nullptr || !SupportsInPlace(body)) return false;
  const int32_t support = SupportStable(body);
  return support == 1 || support > 2;
}

// The resting body's supports may no longer hold it: it has none, or a body under one of them
// is awake or an animated body moved since the last step. Resting on resting or unmoved
// bodies, its supports are as they were when it came to rest.
bool SupportsMayHaveMoved(const RigidBody& body) {
  bool moved = false;
  ForEachSupport(body.stackData,
                 [&](const SupportSlot& slot) { moved = moved || !BodyAtRest(slot.other); });
  return moved || body.stackData.inUse == 0;
}

// A joint whose rows all hand a standing body their impulses: anchor rows and angle limits.
// A motor, a twist limit or a slide's limit could push a standing body without waking it.
bool HandsOnItsImpulses(const Joint& joint) {
  return !joint.motor.enabled && !joint.twistLimit.enabled &&
         !(joint.type == JointType::Slide && joint.limit.enabled);
}

// Every enabled joint of the body hands a standing body its impulses.
bool JointsLetItStand(const RigidBody& body) {
  for (const JointLink* link = body.firstJoint; link != nullptr; link = link->next) {
    if (link->joint->enabled && !HandsOnItsImpulses(*link->joint)) return false;
  }
  return true;
}

// Every enabled joint's other body is still, resting or cannot move.
bool PartnersStill(RigidBody& body) {
  for (const JointLink* link = body.firstJoint; link != nullptr; link = link->next) {
    const Joint* joint = link->joint;
    if (!joint->enabled) continue;
    Body* other = joint->bodyA == &body ? joint->bodyB : joint->bodyA;
    if (BodyAtRest(other)) continue;
    if (!other->isRigid || !Still(*static_cast<const RigidBody*>(other))) return false;
  }
  return true;
}

// Every awake rigid partner of the body moves and turns slower than the rest speed.
bool PartnersSlow(RigidBody& body) {
  for (const JointLink* link = body.firstJoint; link != nullptr; link = link->next) {
    const Joint* joint = link->joint;
    if (!joint->enabled) continue;
    Body* other = joint->bodyA == &body ? joint->bodyB : joint->bodyA;
    if (BodyAtRest(other)) continue;
    if (!other->isRigid || !MayRest(*static_cast<RigidBody*>(other))) return false;
  }
  return true;
}

// Friction of a material index as contact rows read it: the default material outside the
// table.
float FrictionOf(const Simulator& sim, int32_t index) {
  return index >= 0 && index < kMaterialCount ? sim.materials[index].friction : Material().friction;
}

// The least friction of the body's supports.
float SupportFriction(const RigidBody& body) {
  const Simulator& sim = *body.simulator;
  float mu = Material().friction;
  bool any = false;
  ForEachSupport(body.stackData, [&](const SupportSlot& slot) {
    const float f =
        std::min(FrictionOf(sim, slot.ownMaterial), FrictionOf(sim, slot.otherMaterial));
    mu = any ? std::min(mu, f) : f;
    any = true;
  });
  return mu;
}

// Steps in a row a standing body may be pulled harder than its supports hold before it wakes:
// a partner's first step awake, or one sweep order, can pull once without any lasting pull.
constexpr int32_t kPullSteps = 3;

// The supports hold this step's pull, or the pull has not lasted kPullSteps steps yet. A
// standing body counts the steps of its pulls in `restCounter`, as a moving one counts its
// slow steps there.
bool PullHeld(RigidBody& body) {
  body.restCounter = StandingHeld(body) ? 0 : body.restCounter + 1;
  return body.restCounter < kPullSteps;
}

// A moving body comes to rest when it is still, held by its supports and its partners are
// still too; a resting one, which stood still in its joint rows (its supports were checked
// before the solve), stays while its supports hold what the rows handed it and no awake
// partner moves faster than the rest speed.
bool MayRestInSet(RigidBody& body) {
  if (body.AtRest()) return PullHeld(body) && PartnersSlow(body);
  return Still(body) && JointsLetItStand(body) && HeldBySupports(body) && PartnersStill(body);
}

void ReportNoSetLeft(Simulator* sim) {
  if (sim->logLevel < 1) return;
  sim->ReportFailure("Run out of Constraint Sets. Increase 'constraintSetsCount'.\n");
}

}  // namespace

void ConstraintSet::Clear() {
  firstJoint = lastJoint = nullptr;
  visited = 0;
  status = kStatusTaken;
  firstBody = lastBody = nullptr;
  bodyCount = 0;
}

ConstraintSet* TakeConstraintSet(Simulator* sim) {
  ConstraintSet* set = sim->constraintSetPool.Take();
  if (set == nullptr) return nullptr;
  sim->constraintSets.Append(set);
  set->Clear();
  return set;
}

void ReleaseConstraintSet(Simulator* sim, ConstraintSet* set) {
  sim->constraintSets.Remove(set);
  sim->constraintSetPool.Release(set);
}

void AddBodyToSet(ConstraintSet* set, Body* body) {
  BodySetLink& link = body->setNode;
  link.item = body;
  link.next = nullptr;
  link.prev = set->lastBody;
  link.linked = 1;
  if (set->lastBody != nullptr) {
    set->lastBody->setNode.next = body;
  } else {
    set->firstBody = body;
  }
  set->lastBody = body;
  ++set->bodyCount;
  body->constraintSet = set;
}

void JoinConstraintSets(Simulator* sim, Joint* joint) {
  Body* a = joint->bodyA;
  Body* b = joint->bodyB;
  ConstraintSet* setA = a->constraintSet;
  ConstraintSet* setB = b != nullptr ? b->constraintSet : nullptr;
  if (b == nullptr) {
    if (setA == nullptr) {
      setA = TakeConstraintSet(sim);
      if (setA == nullptr) return ReportNoSetLeft(sim);
      AppendJoint(setA, joint);
      AddBodyToSet(setA, a);
    } else {
      AppendJoint(setA, joint);
    }
  } else if (setB != nullptr) {
    if (setA == nullptr) {
      setA = setB;
      AppendJoint(setB, joint);
      AddBodyToSet(setB, a);
    } else if (setA == setB) {
      AppendJoint(setA, joint);
    } else {
      // Merge: A's set absorbs B's and keeps its place in the active list.
      AppendJoint(setA, joint);
      MoveMembers(setB, setA);
      ReleaseConstraintSet(sim, setB);
    }
  } else if (setA != nullptr) {
    AppendJoint(setA, joint);
    AddBodyToSet(setA, b);
  } else {
    setA = TakeConstraintSet(sim);
    if (setA == nullptr) return ReportNoSetLeft(sim);
    AddBodyToSet(setA, a);
    AppendJoint(setA, joint);
    // A joint from a body to itself must not link the body into the set twice.
    if (b != a) AddBodyToSet(setA, b);
  }
  setA->status |= kStatusJointJoined;
}

void RemoveBodyFromSet(Simulator* sim, Body* body) {
  ConstraintSet* set = body->constraintSet;
  if (set == nullptr) return;
  UnlinkBody(set, body);
  set->status = kStatusBodyLeft;
  const bool pooled = set != &sim->scratchSet;
  if (pooled && set->bodyCount == 0 && sim->constraintSets.count > 0)
    ReleaseConstraintSet(sim, set);
}

void RemoveJointFromSet(Simulator* sim, Joint* joint) {
  ConstraintSet* set = joint->bodyA->constraintSet;
  bool member = false;
  for (Joint* j = set != nullptr ? set->firstJoint : nullptr; j != nullptr; j = j->next) {
    member = member || j == joint;
  }
  // A joint whose first Enable found no set left belongs to none.
  if (!member) return;
  UnlinkFrom(set->firstJoint, set->lastJoint, joint);
  Joint* remaining = set->firstJoint;
  set->firstJoint = set->lastJoint = nullptr;
  while (set->firstBody != nullptr) UnlinkBody(set, set->firstBody);
  ReleaseConstraintSet(sim, set);
  while (remaining != nullptr) {
    Joint* next = remaining->next;
    remaining->next = remaining->prev = nullptr;
    JoinConstraintSets(sim, remaining);
    remaining = next;
  }
}

bool StandingHeld(const RigidBody& body) {
  const Simulator& sim = *body.simulator;
  const float rest = std::sqrt(sim.restSpeedThreshold);
  const float weightStep = Length(sim.gravity) * sim.dt;
  const float down = Dot(body.velocity, sim.gravityDirection);
  const float across = Length(body.velocity - sim.gravityDirection * down);
  const float load = weightStep + std::max(down, 0.0f);
  return -down <= weightStep + rest && across <= SupportFriction(body) * load + rest;
}

bool JointAtRest(const Joint& joint) {
  return !joint.motor.enabled && BodyAtRest(joint.bodyA) && BodyAtRest(joint.bodyB);
}

void WakeUnheldMembers(ConstraintSet* set) {
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    RigidBody* rigid = AsRigid(body);
    if (rigid == nullptr || !rigid->AtRest() || !SupportsMayHaveMoved(*rigid)) continue;
    if (!JointsLetItStand(*rigid) || !HeldBySupports(*rigid)) rigid->Wake();
  }
}

void RestStillMembers(ConstraintSet* set) {
  // Every moving body's slow steps are counted first: its partners read this step's count.
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    RigidBody* rigid = AsRigid(body);
    if (rigid != nullptr && !rigid->AtRest())
      rigid->restCounter = MayRest(*rigid) ? rigid->restCounter + 1 : 0;
  }
  for (Body* body = set->firstBody; body != nullptr; body = body->setNode.next) {
    RigidBody* rigid = AsRigid(body);
    if (rigid == nullptr) continue;
    const bool wasResting = rigid->AtRest();
    if (MayRestInSet(*rigid)) {
      // Resting, it drops what its rows handed it; coming to rest, it starts counting pulls.
      rigid->PutToRest();
      if (!wasResting) rigid->restCounter = 0;
    } else if (wasResting) {
      // It stood still through this solve; what its rows handed it is no motion it made. It
      // starts from rest, and the next solve answers the pull with its supports.
      rigid->StopMotion();
      rigid->Wake();
    }
  }
}

void EmptyScratchSet(Simulator* sim) {
  ConstraintSet* scratch = &sim->scratchSet;
  Body* body = scratch->firstBody;
  while (body != nullptr) {
    Body* next = body->setNode.next;
    body->setNode.next = body->setNode.prev = nullptr;
    body->setNode.linked = 0;
    body->constraintSet = nullptr;
    body = next;
  }
  scratch->firstBody = scratch->lastBody = nullptr;
  scratch->bodyCount = 0;
}

}  // namespace halvorn
