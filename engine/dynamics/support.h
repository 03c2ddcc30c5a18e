#pragma once

#include <cstdint>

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
  Body* other = nullptr;
  SupportLink link;
  RigidBody* owner = nullptr;
  // Impulse (world, acting on the owner) that the support's row accumulated in its last solve;
  // the next solve starts from it. Cleared when the slot is taken for a new support.
  Vec3 impulse;

  bool InUse() const { return otherKind != kSupportFree; }
};

// Per-body stacking and rest history: the support slots, the rings of the last ten velocities
// and angular velocities (slot stepCount mod 10), and the supports the last support rows used.
struct StackData {
  SupportSlot slots[kSupportSlots];
  Vec3 velocityRing[kRingSize];
  Vec3 angularVelocityRing[kRingSize];
  int32_t supportCount = 0;
  int32_t supportIndex[kSupportSlots] = {};
  Vec3 supportNormal;  // averaged support normal, pointing along gravity
};

// Frees a slot: kind 0, step 0, unlinked from the other body's `contacts`, no other body.
void RemoveSupportSlot(SupportSlot& slot);

// A support still holds when the body under it has not moved: a rigid one is at rest, an
// animated one has not been moved in this call. The terrain never moves.
bool SupportStillValid(const SupportSlot& slot);

}  // namespace halvorn
