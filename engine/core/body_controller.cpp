/*
 * Checks a controller's force and torque before storing them, so one component that is NaN or out
 * of range leaves the whole stored vector as it was.
 */
#include "core/body_controller.h"

#include "core/input_rules.h"
#include "core/rigid_body.h"
#include "core/simulator.h"

namespace halvorn {

bool BodyController::SetForce(const Vec3& f) {
  if (!Within(f, kForceRange)) {
    return body->simulator->RefuseInput("BodyController::SetForce", "each component", kForceRange);
  }
  force = f;
  return true;
}

bool BodyController::SetTorque(const Vec3& t) {
  if (!Within(t, kForceRange)) {
    return body->simulator->RefuseInput("BodyController::SetTorque", "each component", kForceRange);
  }
  torque = t;
  return true;
}

}  // namespace halvorn
