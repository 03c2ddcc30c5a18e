#pragma once

#include <cstdint>

#include "core/block_pool.h"
#include "core/pool.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct RigidBody;
struct Simulator;
struct SupportSlot;

// Number of support slots per rigid body and of entries in each per-step ring. Sixteen slots
// hold the four points of each of four supporting faces: a box of a heap on a slope rests on
// the ground or two boxes below and leans on the boxes beside it, and a contact that finds no
// slot is never corrected by a support row (it keeps its overlap, and the heap never rests).
constexpr int kSupportSlots = 16;
constexpr int kRingSize = 10;
// Most bodies use a few slots at a time: the last four (a box on one face) lie in the body
// itself, the others come in groups of four from the simulator's slot group pool while one of
// them is in use. Slots are filled from the last down, so a body's first face stays inline.
constexpr int kSlotGroupSize = 4;
constexpr int kSlotGroups = kSupportSlots / kSlotGroupSize - 1;
constexpr int kGroupedSlots = kSlotGroups * kSlotGroupSize;  // slots 0..11
constexpr int kInlineSlots = kSupportSlots - kGroupedSlots;

// Values of SupportSlot::otherKind.
enum SupportKind : int32_t {
  kSupportFree = 0,
  kSupportOnRigid = 1,
  kSupportOnAnimated = 2,
};

// Node by which a support slot hangs in the supporting body's `contacts` list.
struct SupportLink {
  SupportSlot* slot = nullptr;
  SupportLink* next = nullptr;
  SupportLink* prev = nullptr;
};

// The supports resting on a body: head, tail and count of their links.
using SupportList = IntrusiveList<SupportLink>;

// One contact point where the owner lies on another body.
struct SupportSlot {
  Vec3 localPoint;       // on the owner, owner frame
  Vec3 otherLocalPoint;  // on the other body, its frame
  Vec3 worldPoint;
  Vec3 otherWorldPoint;
  Vec3 localNormal;  // from the other body towards the owner, other body's frame
  Vec3 worldNormal;
  float recordedDepth = 0.0f;
  // How much the support holds the owner up when recorded: its normal against gravity (1 for
  // a body lying on a level face, 0 for a side contact). Level supports never push out
  // upright ones when the slots are full.
  float uprightness = 0.0f;
  float separation = 0.0f;  // (worldPoint - otherWorldPoint) · worldNormal, negative inside
  float drift = 0.0f;       // squared length of that offset across worldNormal
  int32_t ownMaterial = 0;
  int32_t otherMaterial = 0;
  int32_t otherKind = kSupportFree;
  int32_t index = 0;  // the slot's number among its owner's slots
  Body* other = nullptr;
  SupportLink link;
  RigidBody* owner = nullptr;
  // Impulse (world, acting on the owner) that the support's row accumulated in its last solve;
  // the next solve starts from it. Cleared when the slot is taken for a new support.
  Vec3 impulse;

  bool InUse() const { return otherKind != kSupportFree; }
};

// Four support slots taken together from the simulator's pool.
struct SupportSlotGroup {
  SupportSlot slots[kSlotGroupSize];
  SupportSlotGroup* next = nullptr;  // the pool's free list
  SupportSlotGroup* prev = nullptr;
  uint8_t inUse = 0;
};

using SlotGroupPool = BlockPool<SupportSlotGroup>;

// Per-body stacking and rest history: the support slots, the rings of the last ten velocities
// and angular velocities (slot stepCount mod 10), and the supports the last support rows used.
// Slot i lies in group i / 4 while that group is held, the last four slots inline; `inUse`
// has bit i set while slot i holds a support.
struct StackData {
  SupportSlot inlineSlots[kInlineSlots];
  SupportSlotGroup* groups[kSlotGroups] = {};
  uint32_t inUse = 0;
  Vec3 velocityRing[kRingSize];
  Vec3 angularVelocityRing[kRingSize];
  int32_t supportCount = 0;
  int32_t supportIndex[kSupportSlots] = {};
  Vec3 supportNormal;  // averaged support normal, pointing along gravity
  // Simulator::supportRefreshSerial when the support check last refreshed every slot in use.
  uint32_t refreshedSerial = 0;

  // Slot i, or none while its group is not held.
  SupportSlot* Slot(int32_t i) {
    if (i >= kGroupedSlots) return &inlineSlots[i - kGroupedSlots];
    SupportSlotGroup* group = groups[i / kSlotGroupSize];
    return group != nullptr ? &group->slots[i % kSlotGroupSize] : nullptr;
  }
  const SupportSlot* Slot(int32_t i) const { return const_cast<StackData*>(this)->Slot(i); }
  bool Holds(int32_t i) const {
    return i >= kGroupedSlots || groups[i / kSlotGroupSize] != nullptr;
  }
  int32_t SlotsInUse() const { return __builtin_popcount(inUse); }
};

// Calls `visit(slot)` for every slot in use of `data` (a StackData, const or not), in slot
// order. A slot freed by an earlier visit is skipped; slots are not added meanwhile.
template <typename Data, typename Visit>
void ForEachSupport(Data& data, Visit&& visit) {
  for (uint32_t left = data.inUse; left != 0; left &= left - 1) {
    const int32_t i = __builtin_ctz(left);
    if (data.inUse & (1u << i)) visit(*data.Slot(i));
  }
}

// Frees a slot: kind 0, step 0, unlinked from the other body's `contacts`, no other body,
// cleared from its owner's `inUse`.
void RemoveSupportSlot(SupportSlot& slot);

// Makes slot i of the owner usable, taking its group from the pool when it is not held; false
// when the pool can give none.
bool HoldSlot(SlotGroupPool& pool, RigidBody* owner, int32_t i);

// Gives back every group of the body none of whose slots is in use. A released group's
// slots are no longer named by the last support rows (`supportCount` is cleared then).
void ReleaseFreeSlotGroups(SlotGroupPool& pool, RigidBody* body);

// A support still holds when the body under it has not moved: a rigid one is at rest, an
// animated one has not been moved in this call. The terrain never moves.
bool SupportStillValid(const SupportSlot& slot);

}  // namespace halvorn
