/*
 * Builds joints from the simulator's pool, checks their settings and switches them on and off. A
 * new joint is linked into both bodies' lists at once, but it stays off until Enable. The setters
 * only store values; the first successful Enable turns frames, type and length into local anchors
 * and merges the bodies' constraint sets, so those three have to be set before it. Later calls of
 * Enable only flip the flag and wake the bodies.
 */
#include "dynamics/joint.h"

#include <cmath>

#include "core/input_rules.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"

namespace halvorn {

namespace {

// The error tolerance that asks for nothing.
constexpr float kNoRequest = -1.0f;

int32_t AnchorCountOf(JointType type) { return type == JointType::Ball ? 1 : 2; }

// The count must change together with the list, so links are added through here.
void AppendLink(Body* body, JointLink* link) {
  LinkAtTail(body->firstJoint, body->lastJoint, link);
  ++body->jointCount;
}

// Stores `value` into `field` when it lies within `range`; otherwise the refusal message.
bool StoreChecked(Simulator* sim, const char* operation, float value, InputRange range,
                  float& field) {
  // A NaN or out-of-range value leaves `field` as it was.
  if (!Within(value, range)) return sim->RefuseInput(operation, "value", range);
  field = value;
  return true;
}

// Accepts a null or animated body and does nothing. The isRigid test has to come before the cast,
// which is valid for rigid bodies only.
void WakeIfResting(Body* body) {
  if (body == nullptr || !body->isRigid) return;
  RigidBody* rigid = static_cast<RigidBody*>(body);
  if (rigid->AtRest()) rigid->Wake();
}

// Below this, a hinge's or slide's two anchors coincide to within rounding.
constexpr float kShortestAxis = 1e-4f;

// A ball has no axis to hold; a hinge or slide needs its two anchors apart on both bodies.
bool AxisHasLength(const Joint& joint) {
  if (joint.type == JointType::Ball) return true;
  // Compared as squares, which saves the roots: a unit axis with length 0.00005 gives 2.5e-9,
  // below 1e-8, and is refused; length 0.001 gives 1e-6 and passes.
  const float shortest = kShortestAxis * kShortestAxis;
  return LengthSquared(joint.frameA.rot.col[1] * joint.length) > shortest &&
         LengthSquared(joint.frameB.rot.col[1] * joint.length) > shortest;
}

}  // namespace

// Some joint is in both bodies' lists.
bool SharesJoint(const Body* a, const Body* b) {
  // A joint has a separate link in each body's list, so the joints are compared, not the links.
  // The cost is the product of the two list lengths, with an early end when either is empty.
  for (const JointLink* la = a->firstJoint; la != nullptr; la = la->next) {
    for (const JointLink* lb = b->firstJoint; lb != nullptr; lb = lb->next) {
      if (la->joint == lb->joint) return true;
    }
  }
  return false;
}

Joint* Simulator::CreateJoint(RigidBody* a, Body* b) {
  if (a == nullptr || b == nullptr || RefusedInCallback("Simulator::CreateJoint")) return nullptr;
  Joint* joint = jointPool.Take();
  if (joint == nullptr) {
    ReportFailure("Run out of Constraints. Increase 'constraintsCount'.\n");
    return nullptr;
  }
  // Reset overwrites both links, so it has to run before they are appended; afterwards it would
  // cut the lists.
  joint->Reset(this, a, b);
  AppendLink(a, &joint->linkA);
  AppendLink(b, &joint->linkB);
  return joint;
}

// Gives a pool record the state of a ball joint that is off and in no constraint set. `inUse` is
// left alone.
void Joint::Reset(Simulator* sim, RigidBody* a, Body* b) {
  frameA = Transform::Identity();
  frameB = Transform::Identity();
  worldFrameA = Transform::Identity();
  worldFrameB = Transform::Identity();
  simulator = sim;
  controllers = nullptr;
  controllerCount = 0;
  bodyA = a;
  bodyB = b;
  linkA = JointLink{this, nullptr, nullptr};
  linkB = JointLink{this, nullptr, nullptr};
  anchorCount = 1;
  anchorsA[0] = anchorsA[1] = JointAnchor{};
  anchorsB[0] = anchorsB[1] = JointAnchor{};
  enabled = 0;
  errorTolerance = -1.0f;
  solverIterations = -1;
  length = 1.0f;
  position = 0.0f;
  signedAngle = 0.0f;
  damping = 0.0f;
  attached = 0;
  limit = JointLimit{0, Vec3(), 0, 0, 0.0f, 0.0f, 0.0f, this};
  twistLimit = TwistLimit{0, {0.0f, 0.0f}, 0, 0.0f, this};
  motor = JointMotor{0, 0.0f, 0.0f, 1.0f};
  spareMotor = motor;
  type = JointType::Ball;
  next = nullptr;
  prev = nullptr;
}

// Updates the anchor count but not the anchors themselves, which Enable computes once, from the
// type held at that time.
void Joint::SetType(int32_t code) {
  if (code != static_cast<int32_t>(JointType::Ball) &&
      code != static_cast<int32_t>(JointType::Hinge) &&
      code != static_cast<int32_t>(JointType::Slide)) {
    simulator->ReportFailure(
        "Joint::SetType - error: type must be 0 (ball), 2 (hinge) or 3 (slide)\n");
    return;
  }
  type = static_cast<JointType>(code);
  anchorCount = AnchorCountOf(type);
}

bool Joint::SetWorldFrame(const Transform& world) {
  if (!IsPlacement(world)) {
    simulator->ReportFailure(
        "Joint::SetWorldFrame - error: frame must be a rotation and a position within "
        "-1e+06..1e+06\n");
    return false;
  }
  // Chosen so that A's transform times frameA gives `world` back: with A unrotated at x = 2 and
  // `world` at x = 5, frameA sits at x = 3. Both frames therefore coincide in the bodies' present
  // poses.
  frameA = Inverse(bodyA->WorldTransform()) * world;
  frameB = bodyB != nullptr ? Inverse(bodyB->WorldTransform()) * world : world;
  return true;
}

bool Joint::SetErrorTolerance(float tolerance) {
  // The exact comparison is sound because -1 has an exact float value; other negative numbers go
  // on to the range check.
  if (tolerance == kNoRequest) {
    errorTolerance = tolerance;
    return true;
  }
  return StoreChecked(simulator, "Joint::SetErrorTolerance", tolerance, kToleranceRange,
                      errorTolerance);
}

bool Joint::SetSolverIterations(int32_t iterations) {
  if (iterations != -1 && (iterations < 1 || iterations > kMaxSolverIterations)) {
    simulator->Format("Joint::SetSolverIterations - error: iterations must be -1 or 1..%d\n",
                      kMaxSolverIterations);
    simulator->Report(1);
    return false;
  }
  solverIterations = iterations;
  return true;
}

bool Joint::SetLength(float value) {
  return StoreChecked(simulator, "Joint::SetLength", value, kJointLengthRange, length);
}

bool Joint::SetDamping(float value) {
  return StoreChecked(simulator, "Joint::SetDamping", value, kJointDampingRange, damping);
}

bool Joint::SetUpperLimit(float value) {
  return StoreChecked(simulator, "Joint::SetUpperLimit", value, kLimitRange, limit.upper);
}

bool Joint::SetLowerLimit(float value) {
  return StoreChecked(simulator, "Joint::SetLowerLimit", value, kLimitRange, limit.lower);
}

bool Joint::SetMotorSpeed(float speed) {
  return StoreChecked(simulator, "Joint::SetMotorSpeed", speed, kMotorSpeedRange,
                      motor.desiredSpeed);
}

bool Joint::SetMotorMaximum(float maximum) {
  return StoreChecked(simulator, "Joint::SetMotorMaximum", maximum, kMotorMaximumRange,
                      motor.maximum);
}

bool Joint::SetTwistLimit(float angle) {
  return StoreChecked(simulator, "Joint::SetTwistLimit", angle, kTwistRange, twistLimit.limitAngle);
}

void Joint::Enable(int32_t on) {
  if (bodyA == nullptr) return;
  // A first enabling merges constraint sets, taking and releasing set records.
  if (!attached && on != 0 && simulator->RefusedInCallback("Joint::Enable")) return;
  // Compares on/off states, not values, so passing 2 to a joint enabled with 1 changes nothing and
  // wakes nobody.
  if ((on != 0) == (enabled != 0)) return;
  if (attached) {
    enabled = on;
  } else if (on == 0) {
    enabled = 0;
    return;
  } else {
    // Tested before anything is changed, so a refused joint can be given a proper length and
    // enabled again.
    if (!AxisHasLength(*this)) {
      simulator->ReportFailure("Joint::Enable - error: the joint axis has zero length\n");
      return;
    }
    // Stays set when the joint is turned off, so anchors and constraint sets are dealt with once.
    attached = 1;
    ComputeAnchors();
    JoinConstraintSets(simulator, this);
    enabled = 1;
  }
  // Turning a joint off wakes the bodies too: one resting while held by the joint has to start
  // moving when released.
  WakeIfResting(bodyA);
  WakeIfResting(bodyB);
}

void Joint::ComputeAnchors() {
  // Each anchor lies half the length from the frame's origin: length 2 along a unit y axis puts
  // them at y = 1 and y = -1, 2 apart. A ball ignores the length.
  const float h = length * 0.5f;
  const Vec3 a = frameA.rot.col[1];
  const Vec3 b = frameB.rot.col[1];
  switch (type) {
    case JointType::Ball:
      anchorsA[0].local = frameA.pos;
      anchorsB[0].local = frameB.pos;
      break;
    case JointType::Hinge:
      anchorsA[0].local = frameA.pos + a * h;
      anchorsA[1].local = frameA.pos - a * h;
      anchorsB[0].local = frameB.pos + b * h;
      anchorsB[1].local = frameB.pos - b * h;
      break;
    case JointType::Slide:
      // B's anchors stay unset: a slide holds A's anchors on B's axis line instead.
      anchorsA[0].local = frameA.pos + a * h;
      anchorsA[1].local = frameA.pos - a * h;
      break;
  }
}

// One walk both finds a duplicate and reaches the end. `tail` points at the link to write, so an
// empty list needs no special case, and controllers keep the order they were added in. A record
// has a single `joint` and `next`, so it can belong to one joint only.
void Joint::AddController(JointController* controller) {
  if (controller == nullptr) return;
  JointController** tail = &controllers;
  while (*tail != nullptr) {
    if (*tail == controller) return;  // already attached
    tail = &(*tail)->next;
  }
  controller->joint = this;
  controller->next = nullptr;
  *tail = controller;
  ++controllerCount;
}

}  // namespace halvorn
