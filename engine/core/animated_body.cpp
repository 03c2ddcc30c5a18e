/*
 * Resets and places a body; a position is range-checked before anything changes, then the bounds
 * follow it.
 */
#include "core/animated_body.h"

#include "core/input_rules.h"
#include "core/simulator.h"

namespace halvorn {

void AnimatedBody::Init() {
  *this = AnimatedBody();
  isRigid = 0;
  // Set after the reset, which would otherwise wipe it.
  setNode.item = this;
}

bool AnimatedBody::SetPosition(const Vec3& p) {
  if (!Within(p, kCoordinateRange)) {
    return simulator->RefuseInput("AnimatedBody::SetPosition", "each coordinate", kCoordinateRange);
  }
  transform.pos = p;
  UpdateWorldBounds();
  moved = 1;
  if (simulator != nullptr) simulator->NotePlacement();
  return true;
}

}  // namespace halvorn
