#pragma once

#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

struct Body;
struct RigidBody;
struct Simulator;
struct Stack;
struct SupportSlot;
struct CollisionResult;
using ConstraintRow = CollisionResult;

// A rigid body's membership in a stack or in the simulator's free-standing list. A body holds
// at most one node, in its `supportLink`.
struct StackNode {
  int32_t marked = 0;       // used while a stack is being marked for a solve
  int32_t supportOnly = 0;  // made only because the body supports another body
  int32_t unsupported = 0;  // no valid support at the last check
  int32_t still = 0;        // passed the rest tests after its stack's last solve
  Stack* stack = nullptr;   // its stack, the free-standing list, or none
  RigidBody* body = nullptr;
  StackNode* next = nullptr;  // member list of the stack (or the pool's free list)
  StackNode* prev = nullptr;
  uint8_t inUse = 0;
};

// Rigid bodies linked through supports, solved together.
struct Stack {
  Simulator* simulator = nullptr;
  StackNode* firstMember = nullptr;
  StackNode* lastMember = nullptr;
  int32_t memberCount = 0;
  int32_t freeStanding = 0;  // 1 only for the simulator's free-standing list
  int32_t allResting = 0;    // every member at rest and not pushed, refreshed per step
  int32_t solved = 0;        // taken into a solve in the current sub-step
  Stack* next = nullptr;     // active-stack list of the simulator, or the pool's free list
  Stack* prev = nullptr;
  uint8_t inUse = 0;
};

// What contact creation hands over when it records a support of the upper body.
struct SupportData {
  Body* other = nullptr;  // the lower, supporting body
  Vec3 localPoint;        // contact point on the upper body, its frame
  Vec3 otherLocalPoint;   // contact point on the lower body, its frame
  Vec3 localNormal;       // from the lower body towards the upper one, lower body's frame
  float depth = 0.0f;
  float uprightness = 0.0f;  // the normal against gravity
  int32_t ownMaterial = 0;
  int32_t otherMaterial = 0;
};

// Message of an exhausted node or stack pool.
extern const char* const kStackingBufferFull;

// Records a support of the upper body and links both bodies' stack nodes; returns 1, or 0
// when the node pool ran out (reported; every stack and list is left consistent). Slots whose
// bits are set in `claimed` are not matched or replaced (other points of the same contact);
// the slot taken is added to it.
int32_t AddSupport(Simulator* sim, RigidBody* upper, const SupportData& data,
                   uint32_t* claimed = nullptr);

// Fills a support slot of the owner from the data: the slot on the same supporting body whose
// point lies within 0.05 of the new one (it keeps its impulse), else a free slot, else the
// least upright (then shallowest) support when the new one holds the body up more; returns the
// slot's index, or -1 when the new support was not kept.
int32_t AddSupportSlot(RigidBody* owner, const SupportData& data, uint32_t* claimed = nullptr);

// Refreshes a slot's world points, world normal, separation and tangential drift from the
// current transforms of its two bodies.
void RefreshSupport(SupportSlot& slot);

// Validates the body's supports and releases those that came apart; returns how many hold.
int32_t CheckSupports(Simulator* sim, RigidBody* body);

// Appends the rows of the body's supports to contactRows (in a packed stack solve, to the sweep
// rows), to be started from the impulses their supports kept; rows between resting bodies are
// dropped or made one-sided. Returns the number of supports used.
int32_t BuildSupportRows(Simulator* sim, RigidBody* body);

// Marks every support slot refreshed so far as possibly describing poses of the past.
void OutdateSupportRefresh(Simulator* sim);

// Decides what a freshly built support row of a resting pair needs: true drops it; otherwise
// a resting rigid body may be cleared from it so that it is treated as immovable (as is one
// that a fast row would push down onto its own supports).
bool SkipRestingPair(ConstraintRow& row, const Vec3& gravityDirection);

// Marks a node, follows its supports into the nodes under it and builds its support rows.
void MarkNode(Simulator* sim, StackNode* node);

// Regroups the members of a stack by their current supports into new stacks; members left
// without any link lose their node and supports. Returns false (stack unchanged) only when
// the work array could not grow.
bool RebuildStack(Simulator* sim, Stack* stack);

// Brings the stack of a jointed body into the current constraint-set solve: a real stack is
// appended once to the simulator's stack list; a free-standing body gets its support rows
// built at once (only once per sub-step).
void JoinStackToSolve(Simulator* sim, RigidBody* body);

// Puts every member of the stack that belongs to no constraint set into the scratch set and
// builds the support rows of the stack, following supports into neighbouring stacks' bodies.
void MarkStack(Simulator* sim, Stack* stack);

// Solver phase 2: validates supports, wakes bodies that lost theirs and rebuilds the moving
// stacks, a fifth of them per sub-step.
void UpdateStacks(Simulator* sim);

// Solver phase 3: solves the support rows of free-standing bodies one by one and every moving
// stack that no constraint-set solve took, with the rest decisions that follow.
void SolveStacks(Simulator* sim);

// Takes a body that is being destroyed out of stacking: the supports of other bodies resting
// on it are freed and those bodies wake; a rigid body's own supports are freed and its node
// leaves its stack (a real stack left empty goes back to the pool) and returns to the pool.
void RemoveSupportsOf(Simulator* sim, Body* body);

}  // namespace halvorn
