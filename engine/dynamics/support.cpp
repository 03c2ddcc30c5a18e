#include "dynamics/support.h"

#include "core/animated_body.h"
#include "core/rigid_body.h"

namespace halvorn {

void RemoveSupportSlot(SupportSlot& slot) {
  if (slot.other != nullptr) slot.other->contacts.Remove(&slot.link);
  slot.otherKind = kSupportFree;
  slot.other = nullptr;
  slot.impulse = Vec3();
}

bool SupportStillValid(const SupportSlot& slot) {
  const Body* other = slot.other;
  if (other == nullptr) return false;
  if (other->isRigid) return static_cast<const RigidBody*>(other)->AtRest();
  return static_cast<const AnimatedBody*>(other)->moved == 0;
}

}  // namespace halvorn
