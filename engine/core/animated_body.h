#pragma once

#include <cstdint>

#include "core/body.h"

namespace halvorn {

// A body placed by the application and never moved by the simulation.
struct AnimatedBody : Body {
  Transform transform;
  int32_t moved = 0;  // set by SetPosition, cleared at the end of every advance
  AnimatedBody* next = nullptr;
  AnimatedBody* prev = nullptr;
  uint8_t inUse = 0;

  // Refuses a position with a coordinate outside kCoordinateRange (core/input_rules.h) with a
  // message and false, leaving the body as it was.
  bool SetPosition(const Vec3& p);
  Vec3 GetPosition() const { return transform.pos; }
  Mat3 GetRotation() const { return transform.rot; }
  // A copy of the transform as stored; the column w values are not forced.
  Transform GetTransform() const { return transform; }

  void Init();
  void UpdateWorldBounds() { UpdateWorldBoundsWith(transform.rot, transform.pos); }
};

}  // namespace halvorn
