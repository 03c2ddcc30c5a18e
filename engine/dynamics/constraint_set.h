#pragma once

#include <cstdint>

namespace halvorn {

struct Body;
struct Joint;
struct RigidBody;
struct Simulator;

// Bodies linked, directly or through other bodies, by enabled joints, with those joints.
// Sets are made and merged when a joint is enabled for the first time; they never split.
struct ConstraintSet {
  Joint* firstJoint;  // linked through the joints' own next/prev, in order of joining
  Joint* lastJoint;
  int32_t visited;  // taken into the current solve
  int32_t status;   // 1 taken, bit 0 set when a joint joins, 2 after a body left
  Body* firstBody;  // linked through each body's setNode
  Body* lastBody;
  int32_t bodyCount;
  ConstraintSet* next;  // the simulator's active list, or the pool's free list
  ConstraintSet* prev;
  uint8_t inUse;

  // An empty set: no joints, no bodies, not visited, status 1.
  void Clear();
};

// Takes a set from the pool and appends it to the active list; none when the pool is empty.
ConstraintSet* TakeConstraintSet(Simulator* sim);

// Unlinks a set from the active list and returns it to the front of the pool's free list.
void ReleaseConstraintSet(Simulator* sim, ConstraintSet* set);

// Puts the joint and its bodies into sets, merging the sets of its two bodies where they
// differ; reports and changes nothing when a set is needed and none is left.
void JoinConstraintSets(Simulator* sim, Joint* joint);

// Appends a body to a set's body list and points the body at the set.
void AddBodyToSet(ConstraintSet* set, Body* body);

// Takes a body out of its set; a set left without bodies returns to the pool.
void RemoveBodyFromSet(Simulator* sim, Body* body);

// Takes an attached joint out of its set and regroups the set's bodies by the joints that
// are left: each group still linked becomes a set of its own, a body left without joints
// belongs to none.
void RemoveJointFromSet(Simulator* sim, Joint* joint);

// A joint whose rows would hold nothing: no motor drives it and neither body can move (each
// rests, is animated and unmoved, or is absent).
bool JointAtRest(const Joint& joint);

// Before a solve of the set: every resting rigid body that its supports no longer hold
// wakes, so that only bodies lying on their supports stand still in the set's rows (a set put
// to rest as a whole, hanging from its joints, is solved whole again).
void WakeUnheldMembers(ConstraintSet* set);

// A body resting on its own inside a moving set stood still in its joint rows, which handed
// it their impulses (its velocity now, per unit of its mass): true while its supports would
// hold them. Lifting, that velocity stays within what its weight takes away over one step;
// across gravity within the friction of that weight and of the push into the supports; each
// with the rest speed to spare. How the pull would turn it is left to the following solves: a
// pull that can neither slide nor lift the body leaves it where its supports hold it.
bool StandingHeld(const RigidBody& body);

// After a solve of the set in which not all of the solve's bodies could rest together: each
// rigid body that is still, lies on its supports and has only still or resting joint
// partners rests on its own, a resting one that no longer qualifies wakes, the others stay
// active.
void RestStillMembers(ConstraintSet* set);

// Takes every body out of the simulator's scratch set (bodies of a solve that belong to no
// set of their own).
void EmptyScratchSet(Simulator* sim);

}  // namespace halvorn
