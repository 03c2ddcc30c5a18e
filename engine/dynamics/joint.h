#pragma once

#include <cstdint>

#include "core/body.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct RigidBody;
struct Simulator;

// Largest sweep count a joint may ask its constraint set for.
constexpr int32_t kMaxSolverIterations = 100;

// Joint kinds; code 1 is not a kind and leaves a joint as it was.
enum class JointType : int32_t { Ball = 0, Hinge = 2, Slide = 3 };

// One anchor: the point in its body's frame, and that point in world space this step.
struct JointAnchor {
  Vec3 local;
  Vec3 world;
};

// Angle bounds (ball, hinge) or displacement bounds (slide) along the joint axis.
struct JointLimit {
  int32_t active;   // the limit produced a row this step
  Vec3 axis;        // refreshed by Joint::UpdateWorldFrames
  int32_t atLower;  // 1: the lower bound is violated, 0: the upper one
  int32_t enabled;
  float error;
  float upper;
  float lower;
  Joint* joint;
};

// Twist of a ball joint about its cone axis, kept within +-limitAngle.
struct TwistLimit {
  int32_t active;
  float excess[2];  // the amount beyond the limit, kept twice
  int32_t enabled;
  float limitAngle;
  Joint* joint;
};

// Drives a hinge about its axis or a slide along it.
struct JointMotor {
  int32_t enabled;
  float desiredSpeed;  // angular (hinge) or linear (slide)
  float maximum;       // largest torque or force the motor applies
  float gain;          // 1, read by no operation
};

struct JointController;

// Application hook of a joint controller, called every `period` + 1 steps with the
// controller and the simulator's sub-step time; it may change the controller's forces.
class JointControllerCallback {
 public:
  virtual ~JointControllerCallback() = default;
  virtual void Update(JointController* controller, float dt) = 0;
};

// Owned by the application and attached to a joint with Joint::AddController; its forces
// are added to the joint's bodies after every solve. Each force and torque component must be
// finite and within kForceRange (core/input_rules.h); a controller holding anything else
// adds nothing that step and a message says so.
struct JointController {
  int32_t period = 0;     // steps between two callback calls
  int32_t countdown = 0;  // steps left until the next call
  JointControllerCallback* callback = nullptr;
  Joint* joint = nullptr;
  Vec3 forceA, torqueA;
  Vec3 forceB, torqueB;  // applied only when body B is rigid
  JointController* next = nullptr;
};

// Links body A (always rigid) to body B (rigid or animated) at one (ball) or two (hinge,
// slide) anchor pairs. Column 1 of a frame is the joint axis.
struct Joint {
  Transform frameA;  // in A's space
  Transform frameB;  // in B's space
  Transform worldFrameA;
  Transform worldFrameB;
  Simulator* simulator;
  JointController* controllers;
  int32_t controllerCount;
  RigidBody* bodyA;
  Body* bodyB;
  JointLink linkA;
  JointLink linkB;
  int32_t anchorCount;
  JointAnchor anchorsA[2];
  JointAnchor anchorsB[2];  // slide: the world slots hold A's anchors projected on B's axis
  int32_t enabled;
  float errorTolerance;
  int32_t solverIterations;
  float length;  // distance between the two anchors of a hinge or slide
  float position;
  float signedAngle;
  float damping;
  int32_t attached;
  JointLimit limit;
  TwistLimit twistLimit;
  JointMotor motor;
  JointMotor spareMotor;  // read by no operation
  JointType type;
  Joint* next;  // the pool's free list, then the constraint set's joint list
  Joint* prev;
  uint8_t inUse;

  // Defaults of a freshly created joint between a and b.
  void Reset(Simulator* sim, RigidBody* a, Body* b);

  // The setters store their value and nothing else. Each value must be finite and within
  // its range (core/input_rules.h): the frame a rotation with its position in
  // kCoordinateRange, length kJointLengthRange, limits kLimitRange, damping
  // kJointDampingRange, motor speed kMotorSpeedRange and maximum kMotorMaximumRange, twist
  // limit kTwistRange, error tolerance -1 or kToleranceRange, the type one of the JointType
  // codes. Anything else is refused with a message (and false), and the joint keeps what it
  // had.
  void SetType(int32_t type);
  void SetType(JointType t) { SetType(static_cast<int32_t>(t)); }
  bool SetWorldFrame(const Transform& world);
  // The first enabling from inside a collision, break or custom-collision callback is
  // refused with a message: it merges constraint sets.
  void Enable(int32_t on);
  void Enable(bool on) { Enable(on ? 1 : 0); }
  bool SetErrorTolerance(float tolerance);
  // -1 (the default: no request) or 1..kMaxSolverIterations; anything else is refused with a
  // message: 0 would leave the joint unsolved, a huge count would run a step for minutes.
  bool SetSolverIterations(int32_t iterations);
  bool SetLength(float value);
  bool SetDamping(float value);
  bool SetUpperLimit(float value);
  bool SetLowerLimit(float value);
  void EnableLimit(int32_t on) { limit.enabled = on; }
  void EnableLimit(bool on) { limit.enabled = on ? 1 : 0; }

  void EnableMotor(int32_t on) { motor.enabled = on; }
  void EnableMotor(bool on) { motor.enabled = on ? 1 : 0; }
  bool SetMotorSpeed(float speed);
  bool SetMotorMaximum(float maximum);
  void EnableTwistLimit(int32_t on) { twistLimit.enabled = on; }
  void EnableTwistLimit(bool on) { twistLimit.enabled = on ? 1 : 0; }
  bool SetTwistLimit(float angle);

  // Appends an application-owned controller to the joint's list (once). There is no
  // detaching: the record must live as long as the simulator.
  void AddController(JointController* controller);

  // Fixes the local anchors from the frames, the type and the length (first enabling). A
  // hinge or slide whose axis (frame column 1 times the length) has no length is refused at
  // its first enabling, with a message, and stays off: its two anchors would coincide and
  // nothing would hold its axis.
  void ComputeAnchors();

  // Per-step work, joint_rows.cpp.
  void UpdateWorldFrames();
  void UpdateWorldAnchors();
  void BuildRows();
  void ApplyDamping();
  void RunControllers();
};

bool SharesJoint(const Body* a, const Body* b);

// Two bodies joined by a joint (some joint is in both bodies' lists, enabled or not) never
// receive contacts from each other unless both have `collideJointed` set.
inline bool JointedContactsIgnored(const Body* a, const Body* b) {
  if (a->firstJoint == nullptr || b->firstJoint == nullptr) return false;
  if (a->collideJointed && b->collideJointed) return false;
  return SharesJoint(a, b);
}

}  // namespace halvorn
