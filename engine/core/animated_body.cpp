#include "core/animated_body.h"

#include "core/simulator.h"

namespace halvorn {

void AnimatedBody::Init() {
  *this = AnimatedBody();
  isRigid = 0;
  setNode.item = this;
}

bool AnimatedBody::SetPosition(const Vec3& p) {
  if (!IsFinite(p)) {
    simulator->ReportFailure("AnimatedBody::SetPosition - error: position is not finite\n");
    return false;
  }
  transform.pos = p;
  UpdateWorldBounds();
  moved = 1;
  return true;
}

}  // namespace halvorn
