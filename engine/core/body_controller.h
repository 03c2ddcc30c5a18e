#pragma once

#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

struct BodyController;
struct RigidBody;

// Application hook of a controller, called every `period` + 1 steps with the controller and
// the simulator's sub-step time; it may change the controller's force and torque.
class BodyControllerCallback {
 public:
  virtual ~BodyControllerCallback() = default;
  virtual void Update(BodyControllerCallback* self, BodyController* controller, float dt) = 0;
};

// A persistent force and torque on one rigid body, refreshed by its callback.
struct BodyController {
  int32_t period = 0;     // steps between two calls of the callback
  int32_t countdown = 0;  // steps left before the next call
  BodyControllerCallback* callback = nullptr;
  int32_t spare[2] = {0, 0};
  RigidBody* body = nullptr;
  Vec3 force;   // added to the body's controllerForce every step
  Vec3 torque;  // added to the body's controllerTorque every step
  int32_t reserved[4] = {0, 0, 0, 0};
  BodyController* next = nullptr;
  BodyController* prev = nullptr;
  uint8_t inUse = 0;

  // Each component must be finite and within kForceRange (core/input_rules.h); anything
  // else is refused with a message and false, keeping the last force or torque.
  bool SetForce(const Vec3& f);
  bool SetTorque(const Vec3& t);
};

}  // namespace halvorn
