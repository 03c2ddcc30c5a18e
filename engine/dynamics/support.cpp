/*
 * Lends a body its support slots in groups from a shared pool, taken when a slot is first needed
 * and returned once the inUse mask shows none occupied.
 */
#include "dynamics/support.h"

#include "core/animated_body.h"
#include "core/rigid_body.h"

namespace halvorn {

void RemoveSupportSlot(SupportSlot& slot) {
  // Unlinking goes through other, so it must come before that pointer is cleared.
  if (slot.other != nullptr) slot.other->contacts.Remove(&slot.link);
  slot.otherKind = kSupportFree;
  slot.other = nullptr;
  slot.impulse = Vec3();
  if (slot.owner != nullptr) slot.owner->stackData.inUse &= ~(1u << slot.index);
}

bool SupportStillValid(const SupportSlot& slot) {
  const Body* other = slot.other;
  if (other == nullptr) return false;
  if (other->isRigid) return static_cast<const RigidBody*>(other)->AtRest();
  return static_cast<const AnimatedBody*>(other)->moved == 0;
}

bool HoldSlot(SlotGroupPool& pool, RigidBody* owner, int32_t i) {
  StackData& data = owner->stackData;
  if (data.Holds(i)) return true;
  SupportSlotGroup* group = pool.Take();
  if (group == nullptr) return false;
  for (SupportSlot& slot : group->slots) slot = SupportSlot();
  data.groups[i / kSlotGroupSize] = group;
  return true;
}

void ReleaseFreeSlotGroups(SlotGroupPool& pool, RigidBody* body) {
  StackData& data = body->stackData;
  constexpr uint32_t kGroupBits = (1u << kSlotGroupSize) - 1;
  for (int32_t g = 0; g < kSlotGroups; ++g) {
    SupportSlotGroup* group = data.groups[g];
    // With groups of 4, say, group 1 stays while any of bits 4 to 7 is set.
    if (group == nullptr || (data.inUse >> (g * kSlotGroupSize)) & kGroupBits) continue;
    // A single index into the departing group empties the whole list, which also ends this loop.
    for (int32_t k = 0; k < data.supportCount; ++k) {
      if (data.supportIndex[k] / kSlotGroupSize == g) data.supportCount = 0;
    }
    data.groups[g] = nullptr;
    pool.Release(group);
  }
}

}  // namespace halvorn
