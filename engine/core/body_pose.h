#pragma once

// A body's world rotation and position read where the body keeps them: Body::WorldTransform
// is out of line and returns a copy, which costs the contact code's inner loops more than
// the work they do with it. Private to the engine.

#include "core/animated_body.h"
#include "core/rigid_body.h"

namespace halvorn {

inline const Mat3& PoseRotation(const Body& body) {
  return body.isRigid ? static_cast<const RigidBody&>(body).state.rot
                      : static_cast<const AnimatedBody&>(body).transform.rot;
}

inline const Vec3& PosePosition(const Body& body) {
  return body.isRigid ? static_cast<const RigidBody&>(body).state.pos
                      : static_cast<const AnimatedBody&>(body).transform.pos;
}

}  // namespace halvorn
