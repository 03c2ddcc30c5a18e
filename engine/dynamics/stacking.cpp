#include "dynamics/stacking.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "collision/contact_manifold.h"
#include "core/animated_body.h"
#include "core/body_pose.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/constraint_set.h"
#include "dynamics/contact.h"
#include "dynamics/rest.h"
#include "dynamics/solver.h"
#include "math/lanes.h"

namespace halvorn {

const char* const kStackingBufferFull =
    "Stacking Buffer full Error. Please contact techincal support\n";

namespace {

// A new support whose point on the owner lies closer than this (squared, 0.05 m) to an
// existing one replaces it.
constexpr float kSameSupportDistanceSq = 0.0025f;
// A support whose bodies separated by more than this no longer holds: beyond the contact
// margin, with room for the gap to open a little within a step.
constexpr float kSupportSeparation = kContactMargin + 0.01f;
// Room beyond the gap a support's approach closes in a step, for the gap to open a little.
constexpr float kSupportReachSlack = 0.01f;
// How far a support's normal may point along gravity (its dot with the gravity direction)
// and still hold: the rounding of the normal's trip through the other body's frame. The normal
// between two level side faces is recorded a hair above level and may read a hair below it;
// a contact recorded as a support and left to its rows would then lose its only row and keep
// its overlap.
constexpr float kLevelSlack = 1e-5f;
// Squared sideways drift of a support's two points beyond which the validation drops it.
constexpr float kCheckDriftSq = 0.001f;
// The same limit while support rows are built: looser, the rows pull the points back.
constexpr float kRowDriftSq = 0.025f;
// Relative speed of a support row above which a resting pair is still solved in full.
constexpr float kRestingPairSpeed = 1.0f;
// Moving stacks are rebuilt one in this many per step, spread by their place in the list.
constexpr int32_t kRebuildPeriod = 5;
// Sweeps per pass when a stack is solved on its own; three times as many when it starts cold.
constexpr int32_t kStackSweeps = 20;
constexpr int32_t kColdStackSweeps = 3 * kStackSweeps;
// cos 45 degrees: a support row whose normal is this close to up bears weight.
constexpr float kBearingUpright = 0.7071f;
// The same for a heap of balls. Balls touch at single points and their rows keep changing as
// they roll, so a heap's sweeps rarely settle and always run to the limit; a box column needs
// the full count to carry its weight down flat faces without leaning, while a heap holds its
// balls out of each other as well with four (a bin of balls twelve deep rests as deep inside
// itself with 4, 5 or 6 and gives way with 2; spheres1000's overlap is the same).
constexpr int32_t kBallHeapSweeps = 4;
// Sweeps of a free-standing body's support rows, without and then with position correction.
constexpr int32_t kFreeStandingSweeps = 4;
constexpr int32_t kFreeStandingCorrectionSweeps = 2;
// Largest impulse change (N s) of a sweep of a free-standing body's rows below which the rows
// count as settled and the pass ends early.
constexpr float kFreeStandingSettled = 1e-4f;

// --- Member lists -------------------------------------------------------------------------

void AppendMember(Stack* stack, StackNode* node) {
  node->stack = stack;
  node->next = nullptr;
  node->prev = stack->lastMember;
  if (stack->lastMember != nullptr) {
    stack->lastMember->next = node;
  } else {
    stack->firstMember = node;
  }
  stack->lastMember = node;
  ++stack->memberCount;
}

// Unlinks a node from the member list it is in, keeping that list's ends and count right.
void RemoveMember(StackNode* node) {
  Stack* stack = node->stack;
  assert(stack != nullptr);
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    stack->firstMember = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    stack->lastMember = node->prev;
  }
  node->next = nullptr;
  node->prev = nullptr;
  node->stack = nullptr;
  --stack->memberCount;
}

// Hands every member of `from` to `to`, in order, leaving `from` empty.
void RelabelMembers(Stack* from, Stack* to) {
  for (StackNode* node = from->firstMember; node != nullptr; node = node->next) node->stack = to;
  to->memberCount += from->memberCount;
  from->firstMember = nullptr;
  from->lastMember = nullptr;
  from->memberCount = 0;
}

// Moves every member of `from` to the end of `to`, in order.
void MoveMembers(Stack* from, Stack* to) {
  StackNode* first = from->firstMember;
  StackNode* last = from->lastMember;
  if (first == nullptr) return;
  RelabelMembers(from, to);
  first->prev = to->lastMember;
  if (to->lastMember != nullptr) {
    to->lastMember->next = first;
  } else {
    to->firstMember = first;
  }
  to->lastMember = last;
}

// Moves every member of `from` to the front of `to`, in order.
void PrependMembers(Stack* from, Stack* to) {
  StackNode* first = from->firstMember;
  StackNode* last = from->lastMember;
  if (first == nullptr) return;
  RelabelMembers(from, to);
  last->next = to->firstMember;
  if (to->firstMember != nullptr) {
    to->firstMember->prev = last;
  } else {
    to->lastMember = last;
  }
  to->firstMember = first;
}

// --- Pools --------------------------------------------------------------------------------

StackNode* TakeNode(Simulator* sim) {
  StackNode* node = sim->stackNodePool.Take();
  if (node != nullptr) {
    node->marked = 0;
    node->supportOnly = 0;
    node->unsupported = 0;
    node->still = 0;
    node->stack = nullptr;
    node->body = nullptr;
  }
  return node;
}

// Gives an unlinked node of `body` (or a node never given to a body) back to the pool.
void ReleaseNode(Simulator* sim, StackNode* node) {
  assert(node->stack == nullptr);
  if (node->body != nullptr) node->body->supportLink = nullptr;
  node->body = nullptr;
  sim->stackNodePool.Release(node);
}

void GiveNode(StackNode* node, RigidBody* body, int32_t supportOnly) {
  node->body = body;
  node->supportOnly = supportOnly;
  node->unsupported = 0;
  body->supportLink = node;
}

Stack* TakeStack(Simulator* sim) {
  Stack* stack = sim->stackPool.Take();
  if (stack == nullptr) return nullptr;
  stack->simulator = sim;
  stack->firstMember = nullptr;
  stack->lastMember = nullptr;
  stack->memberCount = 0;
  stack->freeStanding = 0;
  stack->allResting = 0;
  stack->solved = 0;
  sim->activeStacks.Append(stack);
  return stack;
}

void ReleaseStack(Simulator* sim, Stack* stack) {
  assert(stack->memberCount == 0 && !stack->freeStanding);
  sim->activeStacks.Remove(stack);
  sim->stackPool.Release(stack);
}

// Puts `kept` in the place of `gone` in the active list, with its flags, and gives `gone`
// back: every order the list gives then sees `kept` where it saw `gone`.
void TakePlaceOf(Simulator* sim, Stack* kept, Stack* gone) {
  assert(gone->memberCount == 0 && !gone->freeStanding && kept != gone);
  IntrusiveList<Stack>& list = sim->activeStacks;
  list.Remove(kept);
  kept->prev = gone->prev;
  kept->next = gone->next;
  (gone->prev != nullptr ? gone->prev->next : list.head) = kept;
  (gone->next != nullptr ? gone->next->prev : list.tail) = kept;
  gone->prev = nullptr;
  gone->next = nullptr;
  kept->allResting = gone->allResting;
  kept->solved = gone->solved;
  sim->stackPool.Release(gone);
}

// Merges stack `from` into `into`: `into`'s members then `from`'s, in `into`'s place in the
// active list. The smaller stack's members are the ones relabelled, so a heap whose stacks
// join one by one costs its bodies once, not once per join.
void JoinStacks(Simulator* sim, Stack* from, Stack* into) {
  if (from->memberCount > into->memberCount) {
    PrependMembers(into, from);
    TakePlaceOf(sim, from, into);
  } else {
    MoveMembers(from, into);
    ReleaseStack(sim, from);
  }
}

// Releases the node of a body that leaves stacking altogether, with all its supports.
bool HasSupportSlot(const RigidBody* body) { return body->stackData.inUse != 0; }

void DropNodeAndSupports(Simulator* sim, StackNode* node) {
  RigidBody* body = node->body;
  ForEachSupport(body->stackData, [](SupportSlot& slot) { RemoveSupportSlot(slot); });
  ReleaseFreeSlotGroups(sim->slotGroups, body);
  ReleaseNode(sim, node);
}

// What AddSupport needs before it links anything: taken up front, so that an exhausted pool
// leaves every list as it was.
struct Reservation {
  StackNode* upperNode = nullptr;
  StackNode* lowerNode = nullptr;
  Stack* stack = nullptr;
};

bool Reserve(Simulator* sim, bool upperNode, bool lowerNode, bool stack, Reservation& r) {
  if (upperNode) r.upperNode = TakeNode(sim);
  if (lowerNode) r.lowerNode = TakeNode(sim);
  if (stack) r.stack = TakeStack(sim);
  const bool ok = (!upperNode || r.upperNode != nullptr) &&
                  (!lowerNode || r.lowerNode != nullptr) && (!stack || r.stack != nullptr);
  if (ok) return true;
  if (r.stack != nullptr) ReleaseStack(sim, r.stack);
  if (r.lowerNode != nullptr) ReleaseNode(sim, r.lowerNode);
  if (r.upperNode != nullptr) ReleaseNode(sim, r.upperNode);
  r = Reservation();
  sim->ReportFailure(kStackingBufferFull);
  return false;
}

// Uprightness a metre of overlap is worth when the slots are full (1 cm: 0.5).
constexpr float kDepthWorth = 50.0f;

// What a support is worth keeping when the slots are full: upright supports first, deeper ones
// among equals, but an overlap of a few centimetres before a slot whose points do not even
// touch: a contact without a slot gets no support row, and nothing then corrects its overlap.
float SupportValue(float uprightness, float depth) { return uprightness + kDepthWorth * depth; }

bool InFreeStanding(const StackNode* node) {
  return node->stack != nullptr && node->stack->freeStanding != 0;
}

// AddSupport for an upper body that has no node yet.
int32_t AddFirstSupport(Simulator* sim, RigidBody* upper, RigidBody* lower, const SupportData& data,
                        uint32_t* claimed) {
  StackNode* lowerNode = lower != nullptr ? lower->supportLink : nullptr;
  const bool needLowerNode = lower != nullptr && lowerNode == nullptr;
  const bool needStack = needLowerNode || (lowerNode != nullptr && InFreeStanding(lowerNode));
  Reservation r;
  if (!Reserve(sim, true, needLowerNode, needStack, r)) return 0;

  StackNode* u = r.upperNode;
  GiveNode(u, upper, 0);
  AddSupportSlot(upper, data, claimed);
  if (lower == nullptr) {
    AppendMember(&sim->freeStanding, u);
    return 1;
  }
  if (lowerNode != nullptr) {
    if (InFreeStanding(lowerNode)) {
      RemoveMember(lowerNode);
      AppendMember(r.stack, u);
      AppendMember(r.stack, lowerNode);
    } else {
      AppendMember(lowerNode->stack, u);
    }
    if (lower->constraintSet == nullptr) lower->Wake();
    return 1;
  }
  AppendMember(r.stack, u);
  GiveNode(r.lowerNode, lower, 1);
  AppendMember(r.stack, r.lowerNode);
  return 1;
}

// AddSupport for an upper body whose node u is already in a stack or the free-standing list.
int32_t AddFurtherSupport(Simulator* sim, RigidBody* upper, RigidBody* lower,
                          const SupportData& data, uint32_t* claimed) {
  StackNode* u = upper->supportLink;
  u->supportOnly = 0;
  AddSupportSlot(upper, data, claimed);
  if (lower == nullptr) return 1;

  Stack* t = u->stack;
  StackNode* n = lower->supportLink;
  if (n != nullptr) {
    Stack* s = n->stack;
    if (!s->freeStanding) {
      if (t->freeStanding) {
        RemoveMember(u);
        AppendMember(s, u);
      } else if (t != s) {
        JoinStacks(sim, s, t);
      }
    } else if (t->freeStanding) {
      Reservation r;
      if (!Reserve(sim, false, false, true, r)) return 0;
      RemoveMember(u);
      RemoveMember(n);
      AppendMember(r.stack, u);
      AppendMember(r.stack, n);
    } else {
      RemoveMember(n);
      AppendMember(t, n);
    }
    return 1;
  }
  Reservation r;
  if (!Reserve(sim, false, true, t->freeStanding != 0, r)) return 0;
  if (t->freeStanding) {
    RemoveMember(u);
    AppendMember(r.stack, u);
    t = r.stack;
  }
  GiveNode(r.lowerNode, lower, 1);
  AppendMember(t, r.lowerNode);
  return 1;
}

// The body a support rests on still takes part in the simulation.
bool OtherStillPresent(const Simulator* sim, const Body* other) {
  if (other == &sim->terrainBody) return true;
  if (!other->collidable) return false;
  if (other->isRigid) return static_cast<const RigidBody*>(other)->inUse != 0;
  return static_cast<const AnimatedBody*>(other)->inUse != 0;
}

// Fills a support row of `body` from a refreshed slot.
void FillSupportRow(ConstraintRow& row, RigidBody* body, const SupportSlot& slot) {
  // Made in place: assigned a fresh record, the row would be cleared as a temporary and copied.
  new (&row) ConstraintRow();
  row.type = RowType::Contact;
  row.bodyA = body;
  row.bodyB = slot.other;
  row.pointA = slot.worldPoint - body->state.pos;
  row.pointB = slot.otherWorldPoint - PosePosition(*slot.other);
  row.worldPointA = slot.worldPoint;
  row.worldPointB = slot.otherWorldPoint;
  row.normal = slot.worldNormal;
  row.materialA = slot.ownMaterial;
  row.materialB = slot.otherMaterial;
  row.depth = -slot.separation;
  row.valid = 1;
}

// Speed of the row's contact point on A relative to B's, from the bodies' current motion.
void MeasureAxisSpeed(ConstraintRow& row) {
  row.relativeVelocity = RelativeVelocity(row, AsRigid(row.bodyA), AsRigid(row.bodyB));
  row.axisSpeed = Length(row.relativeVelocity);
}

// A resting body lying only on resting or unmoved bodies: every row of its supports would be
// dropped as a row between resting bodies (a resting body struck this step has woken before
// the solve), and its supports are as they were when it came to rest.
bool RestsOnResting(const RigidBody& body) {
  if (!body.AtRest()) return false;
  bool valid = true;
  ForEachSupport(body.stackData,
                 [&](const SupportSlot& slot) { valid = valid && SupportStillValid(slot); });
  return valid;
}

void AddToScratchIfFree(Simulator* sim, RigidBody* body) {
  if (body->constraintSet == nullptr) AddBodyToSet(&sim->scratchSet, body);
}

bool AllMembersResting(const Stack* stack) {
  for (const StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
    if (!node->body->AtRest() || node->body->projectedMark) return false;
  }
  return true;
}

// The resting body lies more than kShallowRestDepth inside a moving body under it, or that body
// is pressed deeper than that into another. Standing still in the rows of the bodies under it, a
// resting body lets the position correction push them only downwards, into what holds them up:
// a column struck under a cube that stays at rest keeps its overlaps. (The check has just
// refreshed the supports on moving bodies; contact depths are this sub-step's.)
bool PinsMovingBody(const RigidBody& body) {
  bool pins = false;
  ForEachSupport(body.stackData, [&](const SupportSlot& slot) {
    const RigidBody* under = AsRigid(slot.other);
    if (under == nullptr || under->AtRest()) return;
    if (slot.separation < -kShallowRestDepth || under->contactDepth > kShallowRestDepth)
      pins = true;
  });
  return pins;
}

// A resting, unpushed body with supports, all on resting or unmoved bodies: its supports
// hold as they were and it pins nothing that moves, so its check would change nothing.
bool CheckChangesNothing(const RigidBody& body) {
  return !body.projectedMark && body.stackData.inUse != 0 && RestsOnResting(body);
}

// A resting body that nothing pushed may keep its slots unrefreshed when they all still hold;
// the support check refreshes every slot of any other body.
bool MayKeepSlotsUnrefreshed(const RigidBody& body) { return body.AtRest() && !body.projectedMark; }

// Runs the check on every body with a node of its own in one body list.
void CheckSupportsOf(Simulator* sim, IntrusiveList<RigidBody>& bodies) {
  for (RigidBody* body = bodies.head; body != nullptr; body = body->next) {
    StackNode* node = body->supportLink;
    if (node == nullptr || node->supportOnly || CheckChangesNothing(*body)) continue;
    const bool refreshes = !MayKeepSlotsUnrefreshed(*body);
    const int32_t valid = CheckSupports(sim, body);
    if (refreshes) body->stackData.refreshedSerial = sim->supportRefreshSerial;
    body->projectedMark = 0;
    if (valid == 0 && InFreeStanding(node)) {
      RemoveMember(node);
      ReleaseNode(sim, node);
    }
    // A resting body that lost every support wakes, unless resting neighbours hold it wedged;
    // one on a single support (a ball) may rest.
    if (!body->AtRest() || body->constraintSet != nullptr) continue;
    if ((valid == 0 && !WedgedBetweenResting(*body)) || PinsMovingBody(*body)) body->Wake();
  }
}

// Every primitive of the body is a sphere.
bool IsBall(const RigidBody* body) {
  const TConvex* g = body->geometry.firstGeometry;
  if (g == nullptr) return false;
  for (; g != nullptr; g = g->next) {
    if (g->type != Sphere) return false;
  }
  return true;
}

// Up to `sweeps` sweeps of the rows in contactRows in one pass (1: with position
// correction); with `endWhenSettled`, ending early once a sweep changes no row's impulse by
// kFreeStandingSettled. A ball rolling alone on the ground has one row, which its first visit
// answers; a box's corner rows share its load and are swept every time.
void SweepFreeStandingPass(Simulator* sim, int32_t pass, int32_t sweeps, bool endWhenSettled) {
  GrowArray<ConstraintRow>& rows = sim->contactRows;
  sim->passIndex = pass;
  for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
    float change = 0.0f;
    for (int32_t i = 0; i < rows.count; ++i) {
      ConstraintRow& row = rows[i];
      change =
          std::max(change, ApplyContactImpulse(sim, row.bodyA, row.bodyB, row, RowType::Contact));
    }
    if (endWhenSettled && change < kFreeStandingSettled) return;
  }
}

// Sweeps the rows of free-standing `body` in contactRows on their own, without and then with
// position correction, and hands their impulses back to their supports.
void SweepFreeStandingRows(Simulator* sim, const RigidBody* body) {
  GrowArray<ConstraintRow>& rows = sim->contactRows;
  WarmStartContactRows(rows);
  const bool ball = IsBall(body);
  SweepFreeStandingPass(sim, 0, kFreeStandingSweeps, ball);
  SweepFreeStandingPass(sim, 1, kFreeStandingCorrectionSweeps, ball);
  for (int32_t i = 0; i < rows.count; ++i) StoreContactImpulse(rows[i]);
  sim->passIndex = 1;
}

// Solves the support rows of each moving free-standing body on their own, then tries to put
// it to rest.
void SolveFreeStanding(Simulator* sim) {
  for (StackNode* node = sim->freeStanding.firstMember; node != nullptr; node = node->next) {
    RigidBody* body = node->body;
    if (body->AtRest() || !body->supportRowsPending) continue;
    if (BuildSupportRows(sim, body) == 0) continue;
    SweepFreeStandingRows(sim, body);
    sim->contactRows.Clear();
    if (MayRest(*body) && RestReferenceTest(*body) && SupportsInPlace(*body) &&
        SupportStable(*body)) {
      body->PutToRest();
    }
  }
}

// A stack left with one member is dissolved: a body that only supported others leaves
// stacking, any other one stands on its own.
void DissolveSingleStacks(Simulator* sim) {
  Stack* stack = sim->activeStacks.head;
  while (stack != nullptr) {
    Stack* next = stack->next;
    if (stack->memberCount == 1) {
      StackNode* node = stack->firstMember;
      RemoveMember(node);
      ReleaseStack(sim, stack);
      if (node->supportOnly) {
        ReleaseNode(sim, node);
      } else {
        AppendMember(&sim->freeStanding, node);
      }
    }
    stack = next;
  }
}

// The body no longer moves: it passes the rest reference test and MayRest (both are run, so
// that a failing body takes a new reference) and its supports are in place. A wedged body has
// none of its own: having stayed slow over a whole reference window shows that its neighbours
// hold it.
bool StillAfterSolve(RigidBody& body) {
  const bool referenceHeld = RestReferenceTest(body) != 0;
  if (!MayRest(body)) return false;
  if (referenceHeld && SupportsInPlace(body)) return true;
  return body.restCounter >= kReferenceSteps && Wedged(body);
}

bool InSolve(const Simulator* sim, const Body* body) {
  return body->constraintSet == &sim->scratchSet;
}

// A body of the solve on which others may rest with it: its `still` mark; outside the solve,
// the terrain, an animated body or a resting body.
bool HoldsStill(const Simulator* sim, const Body* other) {
  if (!other->isRigid) return true;
  const RigidBody* rigid = static_cast<const RigidBody*>(other);
  if (InSolve(sim, other)) return rigid->supportLink->still != 0;
  return rigid->AtRest();
}

// A body of the solve still marked as still loses the mark and joins the work list; false when
// the list could not grow.
bool LoseStill(Simulator* sim, RigidBody* body) {
  if (!InSolve(sim, body) || !body->supportLink->still) return true;
  body->supportLink->still = 0;
  return sim->rebuildNodes.Push(body->supportLink);
}

// A wedged body is held by the bodies with a support on it; every other body by its supports.
bool HoldersStill(const Simulator* sim, const RigidBody& body) {
  bool still = true;
  ForEachSupport(body.stackData, [&](const SupportSlot& slot) {
    if (still && !HoldsStill(sim, slot.other)) still = false;
  });
  if (!Wedged(body)) return still;
  for (const SupportLink* link = body.contacts.head; link != nullptr; link = link->next) {
    if (!HoldsStill(sim, link->slot->owner)) return false;
  }
  return true;
}

// Clears the `still` mark of every body of the solve that lies, directly or through others, on
// a moving one: from each body without the mark, the bodies with a support on it lose theirs,
// and so does a wedged body it holds. False when the work list could not grow (then nothing may
// rest).
bool SpreadMotion(Simulator* sim) {
  GrowArray<StackNode*>& work = sim->rebuildNodes;
  work.Clear();
  for (Body* b = sim->scratchSet.firstBody; b != nullptr; b = b->setNode.next) {
    RigidBody* body = AsRigid(b);
    if (body == nullptr) continue;
    const bool still = body->supportLink->still != 0 && HoldersStill(sim, *body);
    body->supportLink->still = still ? 1 : 0;
    if (!still && !work.Push(body->supportLink)) return false;
  }
  for (int32_t i = 0; i < work.count; ++i) {
    RigidBody* moving = work[i]->body;
    for (SupportLink* link = moving->contacts.head; link != nullptr; link = link->next) {
      if (!LoseStill(sim, link->slot->owner)) return false;
    }
    bool grew = true;
    ForEachSupport(moving->stackData, [&](const SupportSlot& slot) {
      RigidBody* held = AsRigid(slot.other);
      if (grew && held != nullptr && Wedged(*held)) grew = LoseStill(sim, held);
    });
    if (!grew) return false;
  }
  work.Clear();
  return true;
}

// After a stack's solve, the bodies that no longer move rest, unless they lie, directly or
// through others, on one that still does (a resting body lying on a moving one holds nothing
// either): a heap whose last few bodies still slide or tumble rests around them instead of
// waiting for them. Every body of the solve has a stack node (MarkStack gives the scratch set
// only stack members).
void RestAfterStackSolve(Simulator* sim) {
  bool all = true;
  for (Body* b = sim->scratchSet.firstBody; b != nullptr; b = b->setNode.next) {
    RigidBody* body = AsRigid(b);
    if (body == nullptr) continue;
    body->supportLink->still = body->AtRest() || StillAfterSolve(*body);
    all = all && body->supportLink->still;
  }
  // Resting while others still move, a body's overlaps are no longer corrected.
  for (Body* b = sim->scratchSet.firstBody; b != nullptr && !all; b = b->setNode.next) {
    RigidBody* body = AsRigid(b);
    if (body != nullptr && !body->AtRest() && !ContactsShallow(*body)) body->supportLink->still = 0;
  }
  const bool spread = SpreadMotion(sim);
  for (Body* b = sim->scratchSet.firstBody; b != nullptr; b = b->setNode.next) {
    RigidBody* body = AsRigid(b);
    if (body == nullptr) continue;
    if (spread && body->supportLink->still && !body->AtRest()) body->PutToRest();
    body->supportLink->still = 0;
  }
}

bool AllBalls(const Stack* stack) {
  for (const StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
    if (!IsBall(node->body)) return false;
  }
  return true;
}

// More than half of the touching rows that bear weight (their normal within 45 degrees of
// up) have no load to start from, and none of them is struck: a stack set down this step. A
// sweep carries a load only one row further down, so such a stack's weight reaches the ground
// within the step only with more sweeps; a warm-started stack already holds it. A stack being
// struck keeps the usual sweeps (more of them let landing cubes pivot deeper into the pile).
bool StartsCold(const Simulator* sim);

// Calls `visit(depth, normal, axisSpeed, support)` for each contact row of the solve being
// built, wherever the row is kept, until `visit` returns false.
template <typename Visit>
void ForEachSolveRow(const Simulator* sim, Visit&& visit) {
  if (!sim->packRows) {
    for (int32_t i = 0; i < sim->contactRows.count; ++i) {
      const ConstraintRow& row = sim->contactRows[i];
      if (!visit(row.depth, row.normal, row.axisSpeed, row.support)) return;
    }
    return;
  }
  for (int32_t i = 0; i < sim->sweepRows.count; ++i) {
    const SweepRow& row = sim->sweepRows[i];
    const SweepSide& side = sim->sweepSides[i];
    if (Kind(row) == kFullRow) {
      const ConstraintRow& full = sim->contactRows[FullRowIndex(row)];
      if (!visit(full.depth, full.normal, side.axisSpeed, side.support)) return;
    } else if (!visit(Depth(row), row.normal, side.axisSpeed, side.support)) {
      return;
    }
  }
}

bool StartsCold(const Simulator* sim) {
  int32_t bearing = 0;
  int32_t cold = 0;
  bool struck = false;
  ForEachSolveRow(
      sim, [&](float depth, const Vec3& normal, float axisSpeed, const SupportSlot* support) {
        if (depth < 0.0f || Dot(normal, sim->gravityDirection) > -kBearingUpright) return true;
        if (axisSpeed > kRestingPairSpeed) {
          struck = true;
          return false;
        }
        ++bearing;
        if (support == nullptr || !(Dot(support->impulse, normal) > 0.0f)) ++cold;
        return true;
      });
  return !struck && 2 * cold > bearing;
}

int32_t StackSweeps(const Simulator* sim, const Stack* stack) {
  if (AllBalls(stack)) return kBallHeapSweeps;
  return StartsCold(sim) ? kColdStackSweeps : kStackSweeps;
}

// The rows a solve of `stack` is expected to build: one per support slot in use of each member
// that builds rows (a row beyond them, of a support reached in another stack, is appended).
int64_t RowBound(const Stack* stack) {
  int64_t slots = 0;
  for (const StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
    if (!node->supportOnly) slots += node->body->stackData.SlotsInUse();
  }
  return slots;
}

void SolveStackAlone(Simulator* sim, Stack* stack) {
  sim->stackList.Clear();
  sim->solveList.Clear();
  EmptyScratchSet(sim);
  EmptyContactRows(sim);
  // The rows go straight into the sweep rows when there is room for them all, reserved while
  // the arrays are empty so that no growth copies a large stack's rows. When that room cannot
  // be had, the rows go where more of them fit: a row that fits nowhere is dropped.
  const int64_t bound = RowBound(stack);
  const bool room = sim->sweepRows.ReserveAtLeast(bound) && sim->sweepSides.ReserveAtLeast(bound);
  if (!room) sim->contactRows.ReserveAtLeast(bound);
  const int32_t packable = std::min(sim->sweepRows.capacity, sim->sweepSides.capacity);
  sim->packRows = room || (packable > 0 && packable >= sim->contactRows.capacity);
  MarkStack(sim, stack);
  IterateRows(sim, -1.0f, StackSweeps(sim, stack));
  sim->packRows = 0;
  RestAfterStackSolve(sim);
}

// How far apart a support's bodies may be and the support still hold: the gap their approach
// closes within a step (a body falling onto another keeps its speculative row through the
// step it strikes in) or the farther look-ahead of its two bodies (a body that may be struck
// within the step keeps the rows that stop it against what lies beyond), never less than the
// resting margin. Both look-aheads together would also keep the side rows of every pair of
// balls rolling side by side, at no gain: a blow drives on one body of the pair.
float SupportReach(const SupportSlot& slot, float dt) {
  Lanes closing = -PointVelocity(slot.owner, slot.worldPoint - slot.owner->state.pos);
  if (const RigidBody* other = AsRigid(slot.other)) {
    closing += PointVelocity(other, slot.otherWorldPoint - other->state.pos);
  }
  const float approach = Dot(ToVec3(closing), slot.worldNormal) * dt;
  const float lookAhead = std::max(slot.owner->contactMargin, slot.other->contactMargin);
  return std::max(kSupportSeparation, std::max(approach, lookAhead) + kSupportReachSlack);
}

// For a deep support on a body that holds none of the full owner's slots: the least valued slot
// of a body that holds three or more (its other points still hold it, while an overlap that no
// slot names is never corrected by a row); -1 when there is none.
int32_t CrowdedSlot(const StackData& stack, const SupportData& data, uint32_t open) {
  int32_t held[kSupportSlots];
  const Body* others[kSupportSlots];
  int32_t count = 0;
  for (uint32_t used = stack.inUse & open; used != 0; used &= used - 1) {
    const int32_t i = __builtin_ctz(used);
    const Body* other = stack.Slot(i)->other;
    if (other == data.other) return -1;
    held[count] = i;
    others[count++] = other;
  }
  int32_t chosen = -1;
  float chosenValue = 0.0f;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t sameOther = static_cast<int32_t>(std::count(others, others + count, others[k]));
    const SupportSlot& slot = *stack.Slot(held[k]);
    const float value = SupportValue(slot.uprightness, slot.recordedDepth);
    if (sameOther >= 3 && (chosen < 0 || value < chosenValue)) {
      chosen = held[k];
      chosenValue = value;
    }
  }
  return chosen;
}

// The slot among `open` that takes a new support: the one in use on the same supporting body
// whose point lies within 0.05 of the new one (`matched`), else the last free one, else the
// least valued support when the new one is worth more; -1 when none. A slot whose group is
// not held counts as free.
int32_t ChooseSlot(const StackData& stack, const SupportData& data, uint32_t open, bool& matched) {
  matched = false;
  int32_t shallowest = -1;
  float shallowestValue = 0.0f;
  for (uint32_t used = stack.inUse & open; used != 0; used &= used - 1) {
    const int32_t i = __builtin_ctz(used);
    const SupportSlot& slot = *stack.Slot(i);
    if (slot.other == data.other &&
        LengthSquared(data.localPoint - slot.localPoint) < kSameSupportDistanceSq) {
      matched = true;
      return i;
    }
    const float value = SupportValue(slot.uprightness, slot.recordedDepth);
    if (shallowest < 0 || value < shallowestValue) {
      shallowest = i;
      shallowestValue = value;
    }
  }
  const uint32_t free = open & ~stack.inUse;
  if (free != 0) return 31 - __builtin_clz(free);
  if (shallowest >= 0 && SupportValue(data.uprightness, data.depth) > shallowestValue) {
    return shallowest;
  }
  if (data.depth > kShallowRestDepth) return CrowdedSlot(stack, data, open);
  return -1;
}

// While `rebuilt` is rebuilt: puts the node and the body under one of its supports into one
// stack (merging the stacks they are in, or taking a new one).
void RejoinThroughSupport(Simulator* sim, const Stack* rebuilt, StackNode* node,
                          const SupportSlot& slot) {
  RigidBody* other = AsRigid(slot.other);
  StackNode* m = other != nullptr ? other->supportLink : nullptr;
  if (m == nullptr || m == node) return;
  // A body that supports another belongs in a real stack, never in the free list.
  if (InFreeStanding(m)) RemoveMember(m);
  if (m->stack != nullptr) {
    if (node->stack == nullptr) {
      AppendMember(m->stack, node);
    } else if (node->stack != m->stack) {
      Stack* absorbed = m->stack;
      MoveMembers(absorbed, node->stack);
      ReleaseStack(sim, absorbed);
    }
    return;
  }
  if (node->stack == nullptr) {
    Stack* fresh = TakeStack(sim);
    if (fresh == nullptr) {
      sim->ReportFailure(kStackingBufferFull);
      return;
    }
    fresh->solved = rebuilt->solved;
    AppendMember(fresh, node);
  }
  AppendMember(node->stack, m);
}

// The support's gap is wider than SupportReach; a gap within the resting margin never is, and
// the bodies' velocities are read only for a wider one.
bool OutOfReach(const SupportSlot& slot, float dt) {
  return slot.separation > kSupportSeparation && slot.separation > SupportReach(slot, dt);
}

}  // namespace

int32_t AddSupportSlot(RigidBody* owner, const SupportData& data, uint32_t* claimed) {
  StackData& stack = owner->stackData;
  const uint32_t taken = claimed != nullptr ? *claimed : 0u;
  uint32_t open = ((1u << kSupportSlots) - 1) & ~taken;
  bool matched = false;
  int32_t chosen = ChooseSlot(stack, data, open, matched);
  if (chosen >= 0 && !HoldSlot(owner->simulator->slotGroups, owner, chosen)) {
    // No group for the slot: only the slots held already may take the support.
    owner->simulator->ReportFailure(kStackingBufferFull);
    for (int32_t i = 0; i < kSupportSlots; ++i) {
      if (!stack.Holds(i)) open &= ~(1u << i);
    }
    chosen = ChooseSlot(stack, data, open, matched);
  }
  if (chosen < 0) return -1;
  if (claimed != nullptr) *claimed |= 1u << chosen;

  SupportSlot& slot = *stack.Slot(chosen);
  // The same support moved a little: it keeps its link and the impulse of its last solve.
  if (!matched) {
    if (slot.InUse()) RemoveSupportSlot(slot);
    slot.impulse = Vec3();
    slot.other = data.other;
    slot.otherKind = data.other->isRigid ? kSupportOnRigid : kSupportOnAnimated;
    slot.link.slot = &slot;
    data.other->contacts.Append(&slot.link);
  }
  slot.localPoint = data.localPoint;
  slot.otherLocalPoint = data.otherLocalPoint;
  slot.localNormal = data.localNormal;
  slot.recordedDepth = data.depth;
  slot.uprightness = data.uprightness;
  slot.ownMaterial = data.ownMaterial;
  slot.otherMaterial = data.otherMaterial;
  slot.owner = owner;
  slot.index = chosen;
  stack.inUse |= 1u << chosen;
  return chosen;
}

int32_t AddSupport(Simulator* sim, RigidBody* upper, const SupportData& data, uint32_t* claimed) {
  RigidBody* lower = AsRigid(data.other);
  if (upper->supportLink == nullptr) return AddFirstSupport(sim, upper, lower, data, claimed);
  return AddFurtherSupport(sim, upper, lower, data, claimed);
}

void RefreshSupport(SupportSlot& slot) {
  const Body& own = *slot.owner;
  const Body& other = *slot.other;
  const Lanes worldPoint = Mul(PoseRotation(own), Load(slot.localPoint)) + Load(PosePosition(own));
  const Lanes otherWorldPoint =
      Mul(PoseRotation(other), Load(slot.otherLocalPoint)) + Load(PosePosition(other));
  const Lanes normal = Mul(PoseRotation(other), Load(slot.localNormal));
  const Lanes offset = worldPoint - otherWorldPoint;
  slot.worldPoint = ToVec3(worldPoint);
  slot.otherWorldPoint = ToVec3(otherWorldPoint);
  slot.worldNormal = ToVec3(normal);
  slot.separation = Dot(offset, normal);
  slot.drift = LengthSquared(offset - normal * Splat(slot.separation));
}

int32_t CheckSupports(Simulator* sim, RigidBody* body) {
  StackNode* node = body->supportLink;
  if (node == nullptr) return 0;
  StackData& data = body->stackData;
  if (MayKeepSlotsUnrefreshed(*body)) {
    bool allValid = true;
    ForEachSupport(data, [&](const SupportSlot& slot) {
      if (!SupportStillValid(slot)) allValid = false;
    });
    if (allValid) return data.SlotsInUse();
  }
  int32_t valid = 0;
  ForEachSupport(data, [&](SupportSlot& slot) {
    RefreshSupport(slot);
    if (Dot(slot.worldNormal, sim->gravityDirection) > kLevelSlack || OutOfReach(slot, sim->dt) ||
        slot.drift > kCheckDriftSq) {
      RemoveSupportSlot(slot);
      data.supportCount = 0;
    } else {
      ++valid;
    }
  });
  ReleaseFreeSlotGroups(sim->slotGroups, body);
  node->unsupported = valid == 0 ? 1 : 0;
  return valid;
}

int32_t BuildSupportRows(Simulator* sim, RigidBody* body) {
  StackData& data = body->stackData;
  int32_t kept[kSupportSlots];
  int32_t keptCount = 0;
  // Slots the support check refreshed while no pose has changed since hold the same figures.
  const bool fresh = data.refreshedSerial == sim->supportRefreshSerial;
  ForEachSupport(data, [&](SupportSlot& slot) {
    if (!OtherStillPresent(sim, slot.other)) {
      RemoveSupportSlot(slot);
      return;
    }
    if (!fresh) RefreshSupport(slot);
    if (slot.drift > kRowDriftSq) {
      RemoveSupportSlot(slot);
      data.supportCount = 0;
      return;
    }
    kept[keptCount++] = slot.index;
  });

  // Rows are built in place at the end of contactRows (and, in a packed stack solve, moved on
  // into its sweep rows); a row that cannot be stored is dropped. A row between resting bodies
  // is dropped and a resting side of a row stands still (its effective mass leaves that side
  // out). The rows start from the impulses their supports kept once all rows of the solve are
  // built, so that no row's speed is read after another row's warm start has moved its bodies.
  auto emit = [&](SupportSlot& slot) {
    ConstraintRow* row = sim->contactRows.Append();
    if (row == nullptr) return;
    FillSupportRow(*row, body, slot);
    MeasureAxisSpeed(*row);
    if (SkipRestingPair(*row, sim->gravityDirection)) {
      sim->contactRows.RemoveLast();
      return;
    }
    PrepareRow(*row, false, false);
    row->support = &slot;
    if (sim->packRows) PackSupportRow(sim);
  };

  // A single support (a ball on the ground) counts as one, so that the rest tests can see it.
  if (keptCount == 1 && data.Slot(kept[0])->separation < 0.0f) {
    SupportSlot& slot = *data.Slot(kept[0]);
    emit(slot);
    data.supportCount = 1;
    data.supportIndex[0] = kept[0];
    data.supportNormal = slot.worldNormal;
    if (Dot(data.supportNormal, sim->gravityDirection) < 0.0f)
      data.supportNormal = -data.supportNormal;
    return 1;
  }
  int32_t built = 0;
  Vec3 normalSum;
  for (int32_t k = 0; k < keptCount; ++k) {
    SupportSlot& slot = *data.Slot(kept[k]);
    if (OutOfReach(slot, sim->dt)) continue;
    emit(slot);
    data.supportIndex[built++] = kept[k];
    normalSum += slot.worldNormal;
  }
  data.supportCount = built;
  if (built == 0) return 0;
  data.supportNormal = built == 1 ? normalSum : Normalized(normalSum);
  if (Dot(data.supportNormal, sim->gravityDirection) < 0.0f)
    data.supportNormal = -data.supportNormal;
  return built;
}

namespace {

// A fast row would push its resting side down onto that body's own supports: it leaves the
// body out (immovable), as the resting bodies under it carry the blow. Solved in full, the
// body would take the blow's speed but not move in this step (it rests, and its own support
// rows were never built), so the striking body sank into it and it carried the speed into the
// next body down in the next step: a struck column sank into itself one body per step.
void StandFastUnderBlow(ConstraintRow& row, const Vec3& gravityDirection) {
  RigidBody* a = AsRigid(row.bodyA);
  RigidBody* b = AsRigid(row.bodyB);
  const float down = Dot(row.normal, gravityDirection);  // of the push on A; B takes -normal
  if (a != nullptr && a->AtRest() && down > kBearingUpright) row.bodyA = nullptr;
  if (b != nullptr && b->AtRest() && -down > kBearingUpright) row.bodyB = nullptr;
}

}  // namespace

bool SkipRestingPair(ConstraintRow& row, const Vec3& gravityDirection) {
  if (row.axisSpeed > kRestingPairSpeed) {
    StandFastUnderBlow(row, gravityDirection);
    return false;
  }
  RigidBody* a = AsRigid(row.bodyA);
  RigidBody* b = AsRigid(row.bodyB);
  if (a != nullptr && a->AtRest()) {
    if (b == nullptr || b->AtRest()) return true;
    row.bodyA = nullptr;  // A is treated as immovable
    return false;
  }
  if (b != nullptr && b->AtRest() && a != nullptr) row.bodyB = nullptr;
  return false;
}

void JoinStackToSolve(Simulator* sim, RigidBody* body) {
  StackNode* node = body->supportLink;
  if (node == nullptr || node->stack == nullptr) return;
  Stack* stack = node->stack;
  if (!stack->freeStanding) {
    if (!stack->solved && sim->stackList.Push(stack)) stack->solved = 1;
    return;
  }
  if (body->supportRowsPending) {
    body->supportRowsPending = 0;
    BuildSupportRows(sim, body);
  }
}

void MarkStack(Simulator* sim, Stack* stack) {
  for (StackNode* node = stack->firstMember; node != nullptr; node = node->next) node->marked = 0;
  for (StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
    if (node->marked) continue;
    AddToScratchIfFree(sim, node->body);
    if (!node->supportOnly) MarkNode(sim, node);
  }
}

void MarkNode(Simulator* sim, StackNode* node) {
  node->marked = 1;
  RigidBody* body = node->body;
  ForEachSupport(body->stackData, [&](const SupportSlot& slot) {
    RigidBody* other = AsRigid(slot.other);
    if (other == nullptr || other->supportLink == nullptr || other->supportLink->marked) return;
    AddToScratchIfFree(sim, other);
    if (!other->supportLink->supportOnly) MarkNode(sim, other->supportLink);
  });
  if (!RestsOnResting(*body)) BuildSupportRows(sim, body);
}

// Slots refreshed before this call may describe poses that have changed since.
void OutdateSupportRefresh(Simulator* sim) {
  if (++sim->supportRefreshSerial == 0) ++sim->supportRefreshSerial;
}

void UpdateStacks(Simulator* sim) {
  OutdateSupportRefresh(sim);
  GrowArray<Stack*>& work = sim->stackList;
  work.Clear();
  for (Stack* stack = sim->activeStacks.head; stack != nullptr; stack = stack->next) {
    stack->allResting = AllMembersResting(stack) ? 1 : 0;
    if (!stack->allResting) work.Push(stack);
  }
  CheckSupportsOf(sim, sim->rigidBodies);
  CheckSupportsOf(sim, sim->rigidParticles);

  const int32_t phase =
      static_cast<int32_t>(static_cast<uint32_t>(sim->stepCount) % kRebuildPeriod);
  for (int32_t i = phase; i < work.count; i += kRebuildPeriod) {
    Stack* stack = work[i];
    // A stack merged away by an earlier rebuild of this pass is no longer in use.
    if (!stack->inUse || stack->allResting) continue;
    if (RebuildStack(sim, stack)) ReleaseStack(sim, stack);
  }
  work.Clear();

  Stack* stack = sim->activeStacks.head;
  while (stack != nullptr) {
    Stack* next = stack->next;
    if (stack->memberCount == 0) ReleaseStack(sim, stack);
    stack = next;
  }
}

bool RebuildStack(Simulator* sim, Stack* stack) {
  GrowArray<StackNode*>& nodes = sim->rebuildNodes;
  nodes.Clear();
  for (StackNode* node = stack->firstMember; node != nullptr; node = node->next) {
    if (!nodes.Push(node)) return false;
  }
  while (stack->firstMember != nullptr) RemoveMember(stack->firstMember);

  for (int32_t i = 0; i < nodes.count; ++i) {
    StackNode* node = nodes[i];
    if (node->unsupported) continue;
    ForEachSupport(node->body->stackData,
                   [&](const SupportSlot& slot) { RejoinThroughSupport(sim, stack, node, slot); });
  }

  // A body linked to no other stacked body now stands on its own if something still holds it
  // (the ground): dropping its supports would let it fall for a step.
  for (int32_t i = 0; i < nodes.count; ++i) {
    StackNode* node = nodes[i];
    if (node->stack != nullptr) continue;
    if (!node->supportOnly && !node->unsupported && HasSupportSlot(node->body)) {
      AppendMember(&sim->freeStanding, node);
    } else {
      DropNodeAndSupports(sim, node);
    }
  }
  nodes.Clear();
  return true;
}

void SolveStacks(Simulator* sim) {
  sim->contactRows.Clear();
  sim->passIndex = 1;
  SolveFreeStanding(sim);
  DissolveSingleStacks(sim);
  for (Stack* stack = sim->activeStacks.head; stack != nullptr; stack = stack->next) {
    if (stack->allResting || stack->solved) continue;
    SolveStackAlone(sim, stack);
  }
  EmptyScratchSet(sim);
  sim->contactRows.Clear();
  // The bodies move on from here (and the constraint sets solved before the next check read
  // slots of the last one).
  OutdateSupportRefresh(sim);
}

void RemoveSupportsOf(Simulator* sim, Body* body) {
  while (SupportLink* link = body->contacts.head) {
    RigidBody* owner = link->slot->owner;
    RemoveSupportSlot(*link->slot);
    owner->stackData.supportCount = 0;
    ReleaseFreeSlotGroups(sim->slotGroups, owner);
    if (owner->AtRest()) owner->Wake();
  }
  RigidBody* rigid = AsRigid(body);
  if (rigid == nullptr) return;
  StackNode* node = rigid->supportLink;
  if (node == nullptr) {
    ForEachSupport(rigid->stackData, [](SupportSlot& slot) { RemoveSupportSlot(slot); });
    ReleaseFreeSlotGroups(sim->slotGroups, rigid);
    return;
  }
  Stack* stack = node->stack;
  if (stack != nullptr) RemoveMember(node);
  if (stack != nullptr && !stack->freeStanding && stack->memberCount == 0) {
    ReleaseStack(sim, stack);
  }
  DropNodeAndSupports(sim, node);
}

}  // namespace halvorn
