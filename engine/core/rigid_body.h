#pragma once

#include <cmath>
#include <cstdint>

#include "core/body.h"
#include "core/body_controller.h"
#include "dynamics/support.h"
#include "math/quat.h"

namespace halvorn {

struct ShapeMass;
struct StackNode;

// Values of RigidBody::restState.
enum RestState : int32_t {
  kActive = 0,
  kAtRest = 1,
};

// A controller force or torque with a component at least this large wakes a resting body.
constexpr float kControllerWake = 1e-6f;

// Some component reaches kControllerWake in magnitude. Not `!AllComponentsBelow`: a NaN
// component is not below the threshold yet does not reach it, so a NaN controller force
// leaves a resting body at rest instead of waking it into NaN.
inline bool WakesRestingBody(const Vec3& controllerShare) {
  return std::fabs(controllerShare.x) >= kControllerWake ||
         std::fabs(controllerShare.y) >= kControllerWake ||
         std::fabs(controllerShare.z) >= kControllerWake;
}

// The one current state of a rigid body.
struct BodyState {
  Quat orientation;
  Vec3 spare;
  Vec3 angularMomentum;  // world frame
  Mat3 rot = Mat3::Identity();
  Vec3 pos = Vec3(0.0f, 0.0f, 0.0f, 1.0f);  // centre of mass, world
};

// Snapshot taken when the body was last woken; the rest reference test compares with it.
struct RestReference {
  Vec3 pos;
  Quat orientation;
  Vec3 velocity;
  Vec3 angularVelocity;
};

// A dynamic body: the body base, then mass, forces, state and the rest bookkeeping.
struct RigidBody : Body {
  float mass = 1.0f;
  float invMass = 1.0f;
  Mat3 invInertia = Mat3::Identity();
  Mat3 inertia = Mat3::Zero();
  Vec3 appliedForce;
  Vec3 appliedTorque;
  int32_t restState = kActive;
  int32_t gravityEnabled = 1;
  Vec3 gravityForce;
  Vec3 controllerForce;
  Vec3 controllerTorque;
  Vec3 accumulatedTorque;
  Vec3 accumulatedForce;
  Vec3 acceleration;
  float linearDamping = 0.0f;
  float angularDamping = 0.0f;
  BodyState state;
  Vec3 velocity;
  Vec3 angularVelocity;  // world frame
  Quat orientationRate = Quat(0.0f, 0.0f, 0.0f, 0.0f);
  Mat3 worldInvInertia = Mat3::Identity();
  float speed = 0.0f;
  int32_t restCounter = 0;
  StackNode* supportLink = nullptr;
  int32_t projectedMark = 0;
  int32_t projected = 0;
  // Deepest contact the collision passes of this sub-step found on the body: a body may not
  // come to rest while it overlaps another deeper than the rest depth.
  float contactDepth = 0.0f;
  // The deepest contact of the sub-steps before, and for how many of them it has stayed within
  // kSteadyDepthBand of `steadyDepth`: an overlap the contacts no longer reduce.
  float steadyDepth = 0.0f;
  int32_t steadyDepthSteps = 0;
  BodyController* controllers = nullptr;
  StackData stackData;
  int32_t isParticle = 0;
  // The body's support rows are still to be solved this step (a new body's first step too).
  int32_t supportRowsPending = 1;
  Vec3 velocityChanges[kRingSize];         // velocity change of each step
  Vec3 angularVelocityChanges[kRingSize];  // angular velocity change, filled by the solver
  RestReference restReference;
  int32_t stepsSinceReference = 0;
  float restDisplacementThreshold = 0.2f;
  RigidBody* next = nullptr;
  RigidBody* prev = nullptr;
  uint8_t inUse = 0;

  // Public operations. Each value must be finite and within its range (core/input_rules.h):
  // mass kMassRange, each inertia moment kMomentRange, each position coordinate
  // kCoordinateRange, each velocity component kVelocityRange, each force and torque
  // component kForceRange, damping kDampingRange. Anything else is refused with a message,
  // returns false and leaves the body unchanged.
  bool SetMass(float m);
  bool SetInertiaTensor(const Vec3& moments);
  // Mass and inertia tensor (about the body origin, which is the centre of mass) of the
  // attached boxes, spheres and capsules filled uniformly: at `density` in kg/m^3, or at the
  // density that makes the body weigh `totalMass`. Attach and shape the primitives first.
  // Refused with a message, the body unchanged, for a value that is not finite and above 0,
  // a body without primitives, a primitive of another kind or one with a size not above 0,
  // and for a resulting mass outside kMassRange.
  bool SetDensity(float density);
  bool SetMassFromShapes(float totalMass);
  // Mass and full inertia tensor (about the body origin) of a solid hull primitive of the
  // given density, placed by its local transform. Refused with a message for a primitive
  // that is not a hull, for a density that is not finite and above 0 and for a resulting mass
  // outside kMassRange.
  bool SetHullMass(const TConvex& hull, float density);
  bool SetPosition(const Vec3& p);
  Vec3 GetPosition() const { return state.pos; }
  Mat3 GetRotation() const { return state.rot; }
  Transform GetTransform();
  bool SetVelocity(const Vec3& v);
  void SetCollideInSet(int32_t on) { collideInSet = on; }
  void SetCollideInSet(bool on) { collideInSet = on ? 1 : 0; }
  bool SetAppliedForce(const Vec3& f);
  bool SetAppliedTorque(const Vec3& t);
  bool SetLinearDamping(float d);
  bool SetAngularDamping(float d);
  void EnableGravity(int32_t on) { gravityEnabled = on ? 1 : 0; }
  void EnableGravity(bool on) { gravityEnabled = on ? 1 : 0; }
  // Takes a controller from the simulator's pool and appends it to the body's list; the
  // first callback runs at the body's next force preparation. None when the pool is empty.
  BodyController* AddController(BodyControllerCallback* callback, int32_t period);

  // Engine-internal operations.
  bool ApplyShapeMass(const ShapeMass& shapes, float density, const char* operation);
  void Init();
  void Wake();
  void TakeRestReference();
  void UpdateWorldBounds() { UpdateWorldBoundsWith(state.rot, state.pos); }
  void SetAngularMomentum(const Vec3& l);

  // Integration and rest.
  void UpdateVelocity(float dt);
  void UpdateAngular(const Vec3& torque, float dt);
  void IntegratePosition(float dt);
  void UpdateDerived();
  void PrepareForces();
  void CheckRest();
  // Holds the body's speed and turn rate to the largest the input rules accept.
  void LimitMotion();
  bool StayAtRest();
  void PutToRest();
  void StopMotion();

  bool AtRest() const { return restState == kAtRest; }
};

// The rigid body behind one side of a contact, row or joint; none for an animated body, the
// terrain or no body at all.
inline RigidBody* AsRigid(Body* body) {
  return body != nullptr && body->isRigid ? static_cast<RigidBody*>(body) : nullptr;
}

}  // namespace halvorn
