#include "dynamics/stacking.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dynamics/contact.h"
#include "dynamics/rest.h"
#include "support/allocators.h"
#include "support/consistency.h"
#include "support/contact_fixture.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::ContactAt;
using testing::World;

const Vec3 kUp(0.0f, 1.0f, 0.0f);

struct StackWorld {
  World world;
  AnimatedBody* ground = world.AddGround();
  Simulator* sim() { return world.sim; }
  RigidBody* AddCube(const Vec3& centre) {
    RigidBody* box = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), centre);
    box->UpdateDerived();
    return box;
  }
};

// The support a contact at `pointOnUpper` (world) of `upper` on `lower` records; a level
// contact holds the body up fully (uprightness 1), a side contact not at all (0).
SupportData SupportAt(RigidBody* upper, Body* lower, const Vec3& pointOnUpper, float depth,
                      float uprightness = 1.0f) {
  const CollisionResult c = ContactAt(upper, lower, pointOnUpper, kUp, depth);
  SupportData d;
  d.other = lower;
  d.localPoint = c.localArmA;
  d.otherLocalPoint = c.localArmB;
  d.localNormal = TransposeMul(lower->WorldTransform().rot, kUp);
  d.depth = depth;
  d.uprightness = uprightness;
  return d;
}

// Walks every member list and checks that each in-use node sits in exactly one list whose
// ends and count agree with its links, and that the node and its body point at each other.
void ExpectConsistent(Simulator* sim) {
  std::set<const StackNode*> seen;
  auto checkList = [&](const Stack* stack) {
    int32_t count = 0;
    const StackNode* prev = nullptr;
    for (const StackNode* n = stack->firstMember; n != nullptr; n = n->next) {
      EXPECT_EQ(n->prev, prev);
      EXPECT_EQ(n->stack, stack);
      EXPECT_EQ(n->inUse, 1);
      ASSERT_NE(n->body, nullptr);
      EXPECT_EQ(n->body->supportLink, n);
      EXPECT_TRUE(seen.insert(n).second) << "a node sits in two lists";
      prev = n;
      ++count;
    }
    EXPECT_EQ(stack->lastMember, prev);
    EXPECT_EQ(stack->memberCount, count);
  };
  checkList(&sim->freeStanding);
  int32_t active = 0;
  for (const Stack* s = sim->activeStacks.head; s != nullptr; s = s->next) {
    EXPECT_EQ(s->inUse, 1);
    EXPECT_EQ(s->freeStanding, 0);
    checkList(s);
    ++active;
  }
  EXPECT_EQ(active, sim->activeStacks.count);
  EXPECT_EQ(active, sim->stackPool.usedCount);
  EXPECT_EQ(static_cast<int32_t>(seen.size()), sim->stackNodePool.usedCount)
      << "every node in use is in a list";
}

int32_t SlotsInUse(const RigidBody* body) {
  int32_t n = 0;
  for (int32_t i = 0; i < kSupportSlots; ++i) {
    const SupportSlot* s = body->stackData.Slot(i);
    n += s != nullptr && s->InUse() ? 1 : 0;
  }
  EXPECT_EQ(n, body->stackData.SlotsInUse()) << "the slots in use are those marked";
  return n;
}

TEST(AddSupportSlot, SameSupportNearbyIsReusedElseAFreeSlotElseTheLeastUprightAndShallowest) {
  struct Case {
    const char* name;
    int32_t existing;          // first supports recorded, of those below
    bool onOtherBody;          // the new support lies on another box, not the slab
    Vec3 point;                // world point of the new support
    uint32_t claimed;          // slots held by other points of the same contact
    int32_t expectedSlot;      // -1: the new support is not kept
    bool keepsImpulse;         // the slot was matched and keeps the impulse of its last solve
    float depth = 0.04f;       // of the new support
    float uprightness = 1.0f;  // of the new support
    int32_t sideSupport = -1;  // existing support recorded as a side contact (uprightness 0)
  };
  // Existing supports on the slab at the corners, edge middles and inner points of the
  // cube's underside, with these depths; each takes the last free slot, so the i-th lands in
  // slot Nth(i) = kSupportSlots - 1 - i. With the slots full, the least upright support goes
  // first, and among equally upright ones the shallowest: the second, then the seventh. A new
  // support replaces it only when it is worth more: more upright, or overlapping by so much
  // more that its overlap outweighs the uprightness it lacks (a centimetre for 0.5).
  const Vec3 points[] = {
      Vec3(0.5f, 0.0f, 0.5f),    Vec3(-0.5f, 0.0f, 0.5f),    Vec3(-0.5f, 0.0f, -0.5f),
      Vec3(0.5f, 0.0f, -0.5f),   Vec3(0.0f, 0.0f, 0.5f),     Vec3(0.0f, 0.0f, -0.5f),
      Vec3(0.5f, 0.0f, 0.0f),    Vec3(-0.5f, 0.0f, 0.0f),    Vec3(0.25f, 0.0f, 0.25f),
      Vec3(-0.25f, 0.0f, 0.25f), Vec3(-0.25f, 0.0f, -0.25f), Vec3(0.25f, 0.0f, -0.25f),
      Vec3(0.0f, 0.0f, 0.25f),   Vec3(0.0f, 0.0f, -0.25f),   Vec3(0.25f, 0.0f, 0.0f),
      Vec3(-0.25f, 0.0f, 0.0f)};
  const float depths[] = {0.03f,  0.01f,  0.02f,  0.05f,  0.04f,  0.025f, 0.015f, 0.035f,
                          0.021f, 0.022f, 0.023f, 0.024f, 0.026f, 0.027f, 0.028f, 0.029f};
  static_assert(sizeof(depths) / sizeof(depths[0]) == kSupportSlots, "one support per slot");
  auto nth = [](int32_t i) { return kSupportSlots - 1 - i; };
  const int32_t full = kSupportSlots;
  const Vec3 centre(0.0f, 0.0f, 0.0f);
  const Case cases[] = {
      {"within 0.05 of the first", 3, false, Vec3(0.47f, 0.0f, 0.52f), 0u, nth(0), true},
      {"within 0.05 of the third", 3, false, Vec3(-0.5f, 0.0f, -0.46f), 0u, nth(2), true},
      {"just beyond 0.05 is distinct", 3, false, Vec3(0.5f, 0.0f, 0.44f), 0u, nth(3), false},
      {"near the first, but on another body", 3, true, Vec3(0.47f, 0.0f, 0.52f), 0u, nth(3), false},
      {"near the first, claimed by the same contact", 3, false, Vec3(0.47f, 0.0f, 0.52f),
       1u << nth(0), nth(3), false},
      {"a free slot is taken first", full - 1, false, centre, 0u, 0, false},
      {"a side contact takes a free slot too", full - 1, false, centre, 0u, 0, false, 0.04f, 0.0f},
      {"all in use: the shallowest is replaced", full, false, centre, 0u, nth(1), false},
      {"all in use, the shallowest claimed: the next", full, false, centre, 1u << nth(1), nth(6),
       false},
      {"all in use, near one of them: reused", full, false, Vec3(0.02f, 0.0f, -0.48f), 0u, nth(5),
       true},
      {"all in use, a side contact goes before shallower upright ones", full, false, centre, 0u,
       nth(6), false, 0.04f, 1.0f, 6},
      {"all in use, a deep leaning support goes before shallow upright ones", full, false, centre,
       0u, nth(1), false, 0.05f, 0.5f},
      {"all in use, a new side contact is not kept", full, false, centre, 0u, -1, false, 0.018f,
       0.0f},
      {"all in use, a shallower new support is not kept", full, false, centre, 0u, -1, false,
       0.005f},
  };
  const Vec3 kept(0.1f, 2.0f, 0.0f);  // impulse every existing slot holds from its last solve
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* other = w.AddCube(Vec3(3.0f, 0.5f, 0.0f));
    for (int32_t i = 0; i < c.existing; ++i) {
      const float upright = i == c.sideSupport ? 0.0f : 1.0f;
      const int32_t slot =
          AddSupportSlot(box, SupportAt(box, w.ground, points[i], depths[i], upright));
      ASSERT_EQ(slot, nth(i)) << c.name;
      box->stackData.Slot(slot)->impulse = kept;
    }
    Body* lower = c.onOtherBody ? static_cast<Body*>(other) : static_cast<Body*>(w.ground);
    uint32_t claimed = c.claimed;
    const int32_t slot =
        AddSupportSlot(box, SupportAt(box, lower, c.point, c.depth, c.uprightness), &claimed);
    ASSERT_EQ(slot, c.expectedSlot) << c.name;
    if (slot < 0) {
      EXPECT_EQ(claimed, c.claimed) << c.name;
      EXPECT_EQ(SlotsInUse(box), c.existing) << c.name;
      ForEachSupport(box->stackData, [&](const SupportSlot& s) {
        EXPECT_NE(s.recordedDepth, c.depth) << c.name << ": no slot took the new support";
      });
      continue;
    }
    EXPECT_EQ(claimed, c.claimed | (1u << slot)) << c.name << ": the slot is claimed";
    const SupportSlot& s = *box->stackData.Slot(slot);
    EXPECT_FLOAT_EQ(s.recordedDepth, c.depth) << c.name;
    EXPECT_EQ(s.uprightness, c.uprightness) << c.name;
    EXPECT_NEAR(s.localPoint.x, c.point.x, 1e-5f) << c.name;
    EXPECT_EQ(s.other, lower) << c.name;
    EXPECT_EQ(s.otherKind, c.onOtherBody ? kSupportOnRigid : kSupportOnAnimated) << c.name;
    EXPECT_EQ(s.impulse.y, c.keepsImpulse ? kept.y : 0.0f) << c.name;
    EXPECT_EQ(w.ground->contacts.count + other->contacts.count, SlotsInUse(box)) << c.name;
  }
}

// A body whose sixteen slots hold supports on other bodies, `perBody` points on each: a support
// deeper than 2.5 mm on a body that holds none of them, too level to outweigh any, takes the
// least valued slot of a body holding three or more (its other points still hold it, and an
// overlap no slot names is never corrected by a row); anything else keeps the slots as they are.
TEST(AddSupportSlot, DeepSupportOnAnUnheldBodyTakesASlotOfACrowdedOne) {
  struct Case {
    const char* name;
    int32_t perBody;  // slots held per supporting body
    bool onHeldBody;  // the new support lies on a body that holds slots already
    float depth;      // of the new support, a side contact
    bool taken;
  };
  const Case cases[] = {{"deep, on an unheld body", 4, false, 0.004f, true},
                        {"shallow, on an unheld body", 4, false, 0.002f, false},
                        {"deep, on a held body", 4, true, 0.004f, false},
                        {"deep, but no body holds three", 2, false, 0.004f, false}};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    std::vector<RigidBody*> lower;
    for (int32_t k = 0; k <= kSupportSlots / c.perBody; ++k) {
      lower.push_back(w.AddCube(Vec3(3.0f * static_cast<float>(k + 1), 0.5f, 0.0f)));
    }
    // The shallowest support, the one to go, is the second point on the second body.
    const int32_t weakest = c.perBody + 1;
    for (int32_t i = 0; i < kSupportSlots; ++i) {
      const Vec3 point(0.1f * static_cast<float>(i % 4), 0.0f, 0.1f * static_cast<float>(i / 4));
      const float depth = i == weakest ? 0.0f : 0.001f;
      ASSERT_EQ(AddSupportSlot(box, SupportAt(box, lower[i / c.perBody], point, depth)),
                kSupportSlots - 1 - i)
          << c.name;
    }
    Body* under = c.onHeldBody ? lower[0] : lower.back();
    const int32_t slot =
        AddSupportSlot(box, SupportAt(box, under, Vec3(0.5f, 0.5f, 0.0f), c.depth, 0.1f));
    EXPECT_EQ(slot, c.taken ? kSupportSlots - 1 - weakest : -1) << c.name;
    EXPECT_EQ(SlotsInUse(box), kSupportSlots) << c.name;
    if (c.taken) {
      EXPECT_EQ(box->stackData.Slot(slot)->other, under) << c.name;
    }
  }
}

// Supports beyond the four slots in the body take a group of four slots from the simulator's
// pool, which gets it back once none of its slots holds a support. When no group can be had,
// only the slots held take supports (a weaker one is replaced) and the stacking message is
// reported.
TEST(AddSupportSlot, SlotsBeyondTheBodysFourComeInGroupsThatGoBackWhenEmpty) {
  StackWorld w;
  Simulator* sim = w.sim();
  RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
  const StackData& data = box->stackData;
  const int32_t groupsBefore = sim->slotGroups.usedCount;
  const Vec3 points[] = {Vec3(0.5f, 0.0f, 0.5f),   Vec3(-0.5f, 0.0f, 0.5f),
                         Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 0.0f, -0.5f),
                         Vec3(0.0f, 0.0f, 0.0f),   Vec3(0.25f, 0.0f, 0.0f),
                         Vec3(-0.25f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.25f)};
  auto add = [&](int32_t i, float depth) {
    return AddSupportSlot(box, SupportAt(box, w.ground, points[i], depth));
  };
  ASSERT_EQ(AddSupport(sim, box, SupportAt(box, w.ground, points[0], 0.0f)), 1);
  for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(add(i, 0.0f), kSupportSlots - 1 - i);
  EXPECT_EQ(sim->slotGroups.usedCount, groupsBefore) << "four supports fit in the body";
  EXPECT_EQ(add(4, 0.0f), kSupportSlots - 5);
  EXPECT_EQ(add(5, 0.0f), kSupportSlots - 6);
  EXPECT_EQ(sim->slotGroups.usedCount, groupsBefore + 1) << "the fifth and sixth share a group";
  EXPECT_NE(data.groups[kSlotGroups - 1], nullptr);
  EXPECT_EQ(SlotsInUse(box), 6);
  EXPECT_EQ(testing::FindInconsistency(*sim), "");

  box->state.pos.y += 0.5f;  // every support comes apart
  EXPECT_EQ(CheckSupports(sim, box), 0);
  EXPECT_EQ(data.inUse, 0u);
  EXPECT_EQ(sim->slotGroups.usedCount, groupsBefore) << "the emptied group is given back";
  for (const SupportSlotGroup* group : data.groups) EXPECT_EQ(group, nullptr);
  box->state.pos.y -= 0.5f;

  // No group left and none to be had: the pool's free groups are taken and its allocator
  // refuses.
  testing::CountingAllocator refusing(0);
  Allocator* allocator = sim->slotGroups.allocator;
  sim->slotGroups.allocator = &refusing;
  std::vector<SupportSlotGroup*> drained;
  while (SupportSlotGroup* group = sim->slotGroups.Take()) drained.push_back(group);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(add(i, 0.01f * (i + 1)), kSupportSlots - 1 - i);
  testing::LogCapture log(sim);
  EXPECT_EQ(add(4, 0.005f), -1) << "shallower than every held support";
  EXPECT_EQ(add(5, 0.03f), kSupportSlots - 1) << "replaces the shallowest held support";
  EXPECT_EQ(SlotsInUse(box), 4);
  EXPECT_EQ(data.Slot(kSupportSlots - 1)->recordedDepth, 0.03f);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0], kStackingBufferFull);
  for (SupportSlotGroup* group : drained) sim->slotGroups.Release(group);
  sim->slotGroups.allocator = allocator;
  EXPECT_EQ(testing::FindInconsistency(*sim), "");
}

// A support from the top of one column of cubes onto the top of another merges their stacks:
// the upper body's stack members first, then the lower's, in the upper stack's place among the
// active stacks and with its flags, whichever column is taller (the shorter one's members are
// the ones relabelled).
TEST(AddSupport, MergedStacksKeepTheUpperStacksMembersFirstAndItsPlace) {
  struct Case {
    const char* name;
    int32_t upperColumn;  // cubes in the upper body's column
    int32_t lowerColumn;
    bool upperFirst;  // the upper body's stack was made before the lower's
  };
  const Case cases[] = {{"upper stack larger", 5, 2, true},
                        {"lower stack larger", 2, 5, true},
                        {"lower stack larger, made first", 2, 5, false},
                        {"equal", 3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackWorld w;
    Simulator* sim = w.sim();
    auto column = [&](float x, int32_t n) {
      std::vector<RigidBody*> cubes;
      for (int32_t i = 0; i < n; ++i) cubes.push_back(w.AddCube(Vec3(x, 0.5f + i, 0.0f)));
      for (int32_t i = 1; i < n; ++i) {
        EXPECT_EQ(
            AddSupport(sim, cubes[i],
                       SupportAt(cubes[i], cubes[i - 1], Vec3(x, static_cast<float>(i), 0), 0.01f)),
            1);
      }
      return cubes;
    };
    auto members = [](const Stack* stack) {
      std::vector<const RigidBody*> out;
      for (const StackNode* n = stack->firstMember; n != nullptr; n = n->next)
        out.push_back(n->body);
      return out;
    };
    column(-6.0f, 2);  // a stack ahead of both
    const std::vector<RigidBody*> upper = column(c.upperFirst ? 0.0f : 3.0f, c.upperColumn);
    column(9.0f, 2);  // one between them
    const std::vector<RigidBody*> lower = column(c.upperFirst ? 3.0f : 0.0f, c.lowerColumn);
    Stack* upperStack = upper.back()->supportLink->stack;
    Stack* lowerStack = lower.back()->supportLink->stack;
    upperStack->solved = 1;
    lowerStack->solved = 0;
    std::vector<const RigidBody*> expected = members(upperStack);
    for (const RigidBody* b : members(lowerStack)) expected.push_back(b);
    std::vector<const Stack*> order;
    for (const Stack* st = sim->activeStacks.head; st != nullptr; st = st->next) {
      if (st != lowerStack) order.push_back(st);
    }
    RigidBody* top = upper.back();
    ASSERT_EQ(
        AddSupport(sim, top, SupportAt(top, lower.back(), top->state.pos - kUp * 0.5f, 0.01f)), 1);
    ExpectConsistent(sim);
    const Stack* merged = top->supportLink->stack;
    EXPECT_EQ(members(merged), expected);
    EXPECT_EQ(merged->solved, 1) << "the upper stack's flags";
    std::vector<const Stack*> after;
    for (const Stack* st = sim->activeStacks.head; st != nullptr; st = st->next)
      after.push_back(st);
    ASSERT_EQ(after.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == upperStack) {
        EXPECT_EQ(after[i], merged) << "the merged stack stands where the upper stack stood";
      } else {
        EXPECT_EQ(after[i], order[i]);
      }
    }
    EXPECT_EQ(testing::FindInconsistency(*sim), "");
  }
}

TEST(AddSupport, LinksUpperAndLowerIntoTheRightLists) {
  enum Lower { kOnGround, kOnPlainBox, kOnFreeStandingBox, kOnStackedBox, kMergeStacks };
  struct Case {
    const char* name;
    Lower lower;
    int32_t expectedStacks;
    int32_t expectedFreeStanding;
  };
  const Case cases[] = {{"on the slab", kOnGround, 0, 1},
                        {"on a box without node", kOnPlainBox, 1, 0},
                        {"on a free-standing box", kOnFreeStandingBox, 1, 0},
                        {"free-standing box on a stacked box", kOnStackedBox, 1, 0},
                        {"two stacks merge", kMergeStacks, 1, 0}};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* a = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* b = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    RigidBody* upper = b;
    Body* lower = a;
    switch (c.lower) {
      case kOnGround:
        upper = a;
        lower = w.ground;
        break;
      case kOnPlainBox:
        a->PutToRest();
        break;
      case kOnFreeStandingBox:
        ASSERT_EQ(AddSupport(w.sim(), a, SupportAt(a, w.ground, Vec3(0, 0, 0), 0.01f)), 1);
        a->PutToRest();
        break;
      case kOnStackedBox: {
        // a stands on a third box; b stands on the slab, then lands on a too.
        RigidBody* base = w.AddCube(Vec3(3.0f, 0.5f, 0.0f));
        ASSERT_EQ(AddSupport(w.sim(), a, SupportAt(a, base, Vec3(0, 0, 0), 0.01f)), 1);
        ASSERT_EQ(AddSupport(w.sim(), b, SupportAt(b, w.ground, Vec3(0, 1, 0), 0.01f)), 1);
        break;
      }
      case kMergeStacks: {
        RigidBody* under = w.AddCube(Vec3(3.0f, 0.5f, 0.0f));
        RigidBody* over = w.AddCube(Vec3(3.0f, 2.5f, 0.0f));
        ASSERT_EQ(AddSupport(w.sim(), a, SupportAt(a, under, Vec3(0, 0, 0), 0.01f)), 1);
        ASSERT_EQ(AddSupport(w.sim(), over, SupportAt(over, b, Vec3(0, 2, 0), 0.01f)), 1);
        ASSERT_EQ(w.sim()->activeStacks.count, 2);
        break;
      }
    }
    ASSERT_EQ(
        AddSupport(w.sim(), upper, SupportAt(upper, lower, upper->state.pos - kUp * 0.5f, 0.01f)),
        1)
        << c.name;
    ExpectConsistent(w.sim());
    EXPECT_EQ(w.sim()->activeStacks.count, c.expectedStacks) << c.name;
    EXPECT_EQ(w.sim()->freeStanding.memberCount, c.expectedFreeStanding) << c.name;
    ASSERT_NE(upper->supportLink, nullptr) << c.name;
    EXPECT_EQ(upper->supportLink->supportOnly, 0) << c.name;
    if (lower->isRigid) {
      RigidBody* l = static_cast<RigidBody*>(lower);
      ASSERT_NE(l->supportLink, nullptr) << c.name;
      EXPECT_EQ(l->supportLink->stack, upper->supportLink->stack) << c.name;
      EXPECT_EQ(l->supportLink->supportOnly, c.lower == kOnPlainBox ? 1 : 0) << c.name;
      // Landing on a free-standing body wakes it; a bare body only gets a node.
      if (c.lower == kOnFreeStandingBox) {
        EXPECT_FALSE(l->AtRest()) << c.name;
      }
      if (c.lower == kOnPlainBox) {
        EXPECT_TRUE(l->AtRest()) << c.name;
      }
    }
  }
}

TEST(AddSupport, ExhaustedNodePoolReportsAndLeavesEveryListConsistent) {
  enum Setup { kFreshOnGround, kFreshOnBareBox, kFreestandingOnBareBox };
  struct Case {
    const char* name;
    Setup setup;
    int32_t nodesLeft;
  };
  const Case cases[] = {
      {"no node for a box on the slab", kFreshOnGround, 0},
      {"no node at all for a box on a box", kFreshOnBareBox, 0},
      {"one node short for a box on a box", kFreshOnBareBox, 1},
      {"no node for the lower of a free-standing box", kFreestandingOnBareBox, 0}};
  for (const Case& c : cases) {
    StackWorld w;
    testing::LogCapture log(w.sim());
    RigidBody* lower = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    if (c.setup == kFreestandingOnBareBox) {
      ASSERT_EQ(AddSupport(w.sim(), upper, SupportAt(upper, w.ground, Vec3(2, 0, 0), 0.01f)), 1);
    }
    std::vector<StackNode*> held;
    while (w.sim()->stackNodePool.freeCount > c.nodesLeft) {
      held.push_back(w.sim()->stackNodePool.Take());
    }
    Body* under = c.setup == kFreshOnGround ? static_cast<Body*>(w.ground) : lower;
    RigidBody* top = c.setup == kFreshOnGround ? lower : upper;
    const int32_t usedBefore = w.sim()->stackNodePool.usedCount;
    const Vec3 point = top->state.pos - kUp * 0.5f;
    EXPECT_EQ(AddSupport(w.sim(), top, SupportAt(top, under, point, 0.01f)), 0) << c.name;
    ASSERT_EQ(log.messages().size(), 1u) << c.name;
    EXPECT_EQ(log.messages()[0], "Stacking Buffer full Error. Please contact techincal support\n");
    EXPECT_EQ(w.sim()->stackNodePool.usedCount, usedBefore) << c.name << ": nothing half-taken";
    EXPECT_EQ(lower->supportLink, nullptr) << c.name;
    if (c.setup == kFreshOnBareBox) {
      EXPECT_EQ(upper->supportLink, nullptr) << c.name;
    }
    for (StackNode* n : held) w.sim()->stackNodePool.Release(n);
    ExpectConsistent(w.sim());
    EXPECT_EQ(w.sim()->activeStacks.count, 0) << c.name << ": no stack without its lower body";
    if (c.setup == kFreestandingOnBareBox) {
      EXPECT_EQ(upper->supportLink->stack, &w.sim()->freeStanding) << c.name;
    }
  }
}

TEST(CheckSupports, DropsSupportsThatCameApart) {
  struct Case {
    const char* name;
    Vec3 move;    // the box is moved by this after the support was recorded
    Vec3 normal;  // the support normal, in the ground's frame
    bool kept;
  };
  const Vec3 up(0.0f, 1.0f, 0.0f);
  // A support holds while its gap stays within the contact margin plus 0.01, and while its
  // normal does not point along gravity beyond what rounding gives a level side contact.
  const Case cases[] = {
      {"unmoved", Vec3(), up, true},
      {"lifted 0.005", Vec3(0.0f, 0.005f, 0.0f), up, true},
      {"lifted 0.015", Vec3(0.0f, 0.015f, 0.0f), up, true},
      {"lifted 0.025", Vec3(0.0f, 0.025f, 0.0f), up, false},
      {"slid 0.02 (drift 0.0004)", Vec3(0.02f, 0.0f, 0.0f), up, true},
      {"slid 0.04 (drift 0.0016)", Vec3(0.04f, 0.0f, 0.0f), up, false},
      {"normal along gravity", Vec3(), -up, false},
      {"level, a hair below", Vec3(), Normalized(Vec3(1.0f, -1e-6f, 0.0f)), true},
      {"leaning 0.1 degrees below", Vec3(), Normalized(Vec3(1.0f, -0.002f, 0.0f)), false}};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    SupportData d = SupportAt(box, w.ground, Vec3(0.5f, 0.0f, 0.5f), 0.0f);
    d.localNormal = c.normal;
    ASSERT_EQ(AddSupport(w.sim(), box, d), 1);
    SupportSlot& slot = *box->stackData.Slot(kSupportSlots - 1);
    ASSERT_TRUE(slot.InUse());
    slot.impulse = Vec3(0.0f, 1.0f, 0.0f);
    box->state.pos += c.move;
    EXPECT_EQ(CheckSupports(w.sim(), box), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(SlotsInUse(box), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(slot.impulse.y, c.kept ? 1.0f : 0.0f) << c.name << ": a released slot keeps nothing";
    EXPECT_EQ(box->supportLink->unsupported, c.kept ? 0 : 1) << c.name;
    EXPECT_EQ(w.ground->contacts.count, c.kept ? 1 : 0) << c.name;
  }
}

// A resting body that lost every support wakes (here its one support came 5 cm apart when the
// ground moved); one on a single support (a ball on the ground) stays at rest, as do bodies on
// more.
TEST(UpdateStacks, RestingBodyWithoutAValidSupportIsWoken) {
  struct Case {
    const char* name;
    int32_t supports;
    float depth;
    bool woken;
  };
  const Case cases[] = {{"support came apart", 1, -0.05f, true},
                        {"one support", 1, 0.001f, false},
                        {"three supports", 3, 0.001f, false}};
  const Vec3 corners[] = {Vec3(0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, 0.5f),
                          Vec3(-0.5f, 0.0f, -0.5f)};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    for (int32_t i = 0; i < c.supports; ++i) {
      ASSERT_EQ(AddSupport(w.sim(), box, SupportAt(box, w.ground, corners[i], c.depth)), 1);
    }
    box->PutToRest();
    w.ground->moved = 1;
    UpdateStacks(w.sim());
    EXPECT_EQ(!box->AtRest(), c.woken) << c.name;
    if (!c.woken) {
      EXPECT_NE(box->supportLink, nullptr) << c.name << ": valid supports keep the node";
    }
    ExpectConsistent(w.sim());
  }
}

TEST(UpdateStacks, FreeStandingBodyWithoutValidSupportLosesItsNode) {
  StackWorld w;
  RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
  ASSERT_EQ(AddSupport(w.sim(), box, SupportAt(box, w.ground, Vec3(0, 0, 0), 0.0f)), 1);
  box->state.pos.y += 0.5f;  // thrown up off the slab
  UpdateStacks(w.sim());
  EXPECT_EQ(box->supportLink, nullptr);
  EXPECT_EQ(w.sim()->freeStanding.memberCount, 0);
  ExpectConsistent(w.sim());
}

TEST(RebuildStack, RegroupsMembersByTheirCurrentSupports) {
  struct Case {
    const char* name;
    bool liftTop;  // the top box leaves the middle one before the rebuild
    int32_t expectedStacks;
    int32_t expectedNodes;
  };
  const Case cases[] = {{"still linked", false, 1, 3}, {"top lifted away", true, 1, 2}};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* bottom = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* middle = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    RigidBody* top = w.AddCube(Vec3(0.0f, 2.5f, 0.0f));
    ASSERT_EQ(AddSupport(w.sim(), middle, SupportAt(middle, bottom, Vec3(0, 1, 0), 0.0f)), 1);
    ASSERT_EQ(AddSupport(w.sim(), top, SupportAt(top, middle, Vec3(0, 2, 0), 0.0f)), 1);
    ASSERT_EQ(w.sim()->activeStacks.count, 1);
    if (c.liftTop) {
      top->state.pos.y += 1.0f;
      CheckSupports(w.sim(), top);
    }
    Stack* old = w.sim()->activeStacks.head;
    ASSERT_TRUE(RebuildStack(w.sim(), old));
    EXPECT_EQ(old->memberCount, 0) << c.name;
    w.sim()->activeStacks.Remove(old);
    w.sim()->stackPool.Release(old);
    ExpectConsistent(w.sim());
    EXPECT_EQ(w.sim()->activeStacks.count, c.expectedStacks) << c.name;
    EXPECT_EQ(w.sim()->stackNodePool.usedCount, c.expectedNodes) << c.name;
    EXPECT_EQ(top->supportLink == nullptr, c.liftTop) << c.name;
    if (c.liftTop) {
      EXPECT_EQ(SlotsInUse(top), 0) << c.name;
    }
    EXPECT_EQ(middle->supportLink->stack, bottom->supportLink->stack) << c.name;
  }
}

// Every support row goes through the resting-pair rule and starts from the impulse its
// support kept.
TEST(BuildSupportRows, RowsStartFromTheirSupportsImpulseAndRestingPairsAreDropped) {
  struct Case {
    const char* name;
    bool upperRests;
    bool lowerRests;
    int32_t rows;
    bool lowerTakesImpulse;
  };
  const Case cases[] = {{"both moving", false, false, 1, true},
                        {"lower resting: it stands still", false, true, 1, false},
                        {"both resting: no row", true, true, 0, false}};
  const Vec3 kept(0.0f, 3.0f, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackWorld w;
    RigidBody* lower = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    const int32_t index =
        AddSupportSlot(upper, SupportAt(upper, lower, Vec3(0.0f, 1.0f, 0.0f), 0.0f));
    ASSERT_GE(index, 0);
    SupportSlot& slot = *upper->stackData.Slot(index);
    slot.impulse = kept;
    if (c.upperRests) upper->PutToRest();
    if (c.lowerRests) lower->PutToRest();
    EXPECT_EQ(BuildSupportRows(w.sim(), upper), 1);
    ASSERT_EQ(w.sim()->contactRows.count, c.rows);
    if (c.rows == 0) continue;
    WarmStartContactRows(w.sim()->contactRows);  // once every row of the solve is built
    const ConstraintRow& row = w.sim()->contactRows[0];
    EXPECT_EQ(row.support, &slot);
    EXPECT_NEAR(row.impulse.z, kept.y, 1e-5f) << "warm-started";
    EXPECT_NEAR(upper->velocity.y, kept.y, 1e-5f) << "unit mass";
    EXPECT_NEAR(lower->velocity.y, c.lowerTakesImpulse ? -kept.y : 0.0f, 1e-5f);
    w.sim()->contactRows.Clear();
  }
}

// A body lying on a resting cube and on a moving one: the row on the moving cube carries a
// large kept impulse. Its warm start must not count as motion of the pair on the resting cube:
// the rows are all built (and the resting cube made immovable in its row) before any warm
// start moves the bodies, so the resting cube takes no impulse and stays at rest.
TEST(BuildSupportRows, WarmStartsDoNotMakeARestingSupportMove) {
  StackWorld w;
  RigidBody* resting = w.AddCube(Vec3(-0.6f, 0.5f, 0.0f));
  RigidBody* moving = w.AddCube(Vec3(0.6f, 0.5f, 0.0f));
  RigidBody* upper = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
  const int32_t onMoving =
      AddSupportSlot(upper, SupportAt(upper, moving, Vec3(0.4f, 1.0f, 0.0f), 0.0f));
  ASSERT_GE(onMoving, 0);
  upper->stackData.Slot(onMoving)->impulse = Vec3(0.0f, 3.0f, 0.0f);
  ASSERT_GE(AddSupportSlot(upper, SupportAt(upper, resting, Vec3(-0.4f, 1.0f, 0.0f), 0.0f)), 0);
  resting->PutToRest();
  EXPECT_EQ(BuildSupportRows(w.sim(), upper), 2);
  ASSERT_EQ(w.sim()->contactRows.count, 2);
  WarmStartContactRows(w.sim()->contactRows);
  EXPECT_GT(upper->velocity.y, 1.0f) << "the kept impulse lifts the upper cube";
  for (int32_t i = 0; i < 2; ++i) {
    const ConstraintRow& row = w.sim()->contactRows[i];
    if (row.support == upper->stackData.Slot(onMoving)) continue;
    EXPECT_EQ(row.bodyB, nullptr) << "the resting cube stands still in its row";
  }
  EXPECT_EQ(LengthSquared(resting->velocity), 0.0f);
  EXPECT_TRUE(resting->AtRest());
  w.sim()->contactRows.Clear();
}

TEST(SkipRestingPair, RestingPairsAreDroppedOrMadeOneSided) {
  struct Case {
    const char* name;
    bool aRests;
    bool bRests;
    float speed;
    bool dropped;
    bool aKept;
    bool bKept;
    Vec3 normal = kUp;
  };
  // A fast row is solved in full, except that a resting side it would push down onto that
  // side's own supports stands still (the rows under it carry the blow).
  const Vec3 kSideways(1.0f, 0.0f, 0.0f);
  const Case cases[] = {
      {"both moving", false, false, 0.0f, false, true, true},
      {"both resting", true, true, 0.0f, true, true, true},
      {"A resting", true, false, 0.0f, false, false, true},
      {"B resting", false, true, 0.0f, false, true, false},
      {"both resting but fast: B pressed down", true, true, 2.0f, false, true, false},
      {"B resting, struck down fast", false, true, 2.0f, false, true, false},
      {"A resting, struck up fast", true, false, 2.0f, false, true, true},
      {"both resting, struck sideways fast", true, true, 2.0f, false, true, true, kSideways}};
  for (const Case& c : cases) {
    StackWorld w;
    RigidBody* lower = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    if (c.aRests) upper->PutToRest();
    if (c.bRests) lower->PutToRest();
    ConstraintRow row = ContactAt(upper, lower, Vec3(0.0f, 1.0f, 0.0f), c.normal, 0.0f);
    row.axisSpeed = c.speed;
    EXPECT_EQ(SkipRestingPair(row, w.sim()->gravityDirection), c.dropped) << c.name;
    if (!c.dropped) {
      EXPECT_EQ(row.bodyA != nullptr, c.aKept) << c.name;
      EXPECT_EQ(row.bodyB != nullptr, c.bKept) << c.name;
    }
  }
}

// One stack on the slab: a plank carrying, at one end, a column of two cubes with a board leaning
// on it (its own supports, under its foot, never enclose its force line, so it cannot rest on
// its own) and, at the other end, a slider kept sliding along it with a frictionless rider on
// top, which the slider slides out from under. The bodies that lie only on still ones rest while
// the slider moves; the rider, still but lying on the moving slider, does not; once the slider is
// left alone, all rest.
TEST(RestAfterStackSolve, StillBodiesRestAroundAMovingOneButNotOnIt) {
  World world(testing::RoomFor(6, 1));
  world.AddGround();
  world.sim->materials[1].friction = 0.0f;
  RigidBody* plank = world.AddBox(Vec3(8.0f, 0.5f, 2.0f), Vec3(0.0f, 0.25f, 0.0f));
  RigidBody* lower = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(-2.5f, 1.0f, 0.0f));
  RigidBody* upper = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(-2.5f, 2.0f, 0.0f));
  // 1.6 m long, 0.1 m thick, 15 degrees from upright, its top on the column's side.
  RigidBody* board = world.AddBox(Vec3(0.1f, 1.6f, 0.6f), Vec3(-1.743f, 1.287f, 0.0f));
  board->state.orientation = testing::QuatAbout(Vec3(0.0f, 0.0f, 1.0f), 0.2618f);
  board->UpdateDerived();
  RigidBody* slider = world.AddBox(Vec3(3.0f, 0.5f, 1.0f), Vec3(1.5f, 0.75f, 0.0f));
  RigidBody* rider = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(1.5f, 1.5f, 0.0f));
  rider->geometry.firstGeometry->materialIndex = 1;
  const Vec3 boardStart = board->GetPosition();

  bool riderRested = false;
  for (int call = 0; call < 150; ++call) {
    slider->SetVelocity(Vec3(0.2f, 0.0f, 0.0f));
    world.Step();
    riderRested = riderRested || rider->AtRest();
  }
  for (RigidBody* body : {plank, lower, upper, board}) {
    EXPECT_TRUE(body->AtRest()) << "body " << body->id;
  }
  EXPECT_FALSE(slider->AtRest());
  EXPECT_FALSE(riderRested) << "a body lying on a moving one came to rest";
  EXPECT_LT(Length(board->GetPosition() - boardStart), 0.01f);

  world.Step(150);
  for (RigidBody* body : {plank, lower, upper, board, slider, rider}) {
    EXPECT_TRUE(body->AtRest()) << "body " << body->id;
  }
}

// A cube wedged between two cubes standing on the ground: it has no support of its own, and
// each neighbour holds a near-level side contact with it as one of its supports (friction in
// them holds it up). `wedgedOwnNode`: the cube had supports once, so its node is not one made
// only for carrying others.
struct Wedge {
  StackWorld w;
  RigidBody* left = w.AddCube(Vec3(-1.0f, 0.5f, 0.0f));
  RigidBody* wedged = w.AddCube(Vec3(0.0f, 0.6f, 0.0f));
  RigidBody* right = w.AddCube(Vec3(1.0f, 0.5f, 0.0f));

  explicit Wedge(bool wedgedOwnNode) {
    w.world.SetStepLength();
    if (wedgedOwnNode) {
      EXPECT_EQ(AddSupport(w.sim(), wedged, SupportAt(wedged, w.ground, Vec3(), 0.0f)), 1);
      RemoveSupportSlot(*wedged->stackData.Slot(kSupportSlots - 1));
    }
    for (RigidBody* side : {left, right}) {
      const float x = side->GetPosition().x;
      for (const Vec3& foot :
           {Vec3(x - 0.4f, 0.0f, 0.4f), Vec3(x + 0.4f, 0.0f, 0.4f), Vec3(x, 0.0f, -0.4f)}) {
        EXPECT_EQ(AddSupport(w.sim(), side, SupportAt(side, w.ground, foot, 0.0f)), 1);
      }
      const Vec3 face(x < 0.0f ? -0.5f : 0.5f, 0.6f, 0.0f);
      EXPECT_EQ(AddSupport(w.sim(), side, SupportAt(side, wedged, face, 0.0f, 0.03f)), 1);
    }
  }
  std::vector<RigidBody*> Bodies() const { return {left, wedged, right}; }
};

// After a stack's solve the wedged cube rests with its neighbours once all three have stayed
// slow over a whole window (the neighbours' rest references a window old); while one of them has
// not, neither it nor what lies on it rests.
TEST(RestAfterStackSolve, WedgedBodyRestsWithTheNeighboursThatHoldIt) {
  struct Case {
    const char* name;
    int32_t slowSteps[3];  // left, wedged, right: slow steps in a row, and age of the reference
    bool rest[3];
  };
  const int32_t window = kReferenceSteps;
  const Case cases[] = {
      {"all slow over a window", {window, window, window}, {true, true, true}},
      {"a holder not yet", {kRestSteps, window, window}, {false, false, false}},
      {"the wedged cube not yet", {window, kRestSteps, window}, {false, false, false}}};
  for (const Case& c : cases) {
    for (bool ownNode : {false, true}) {
      Wedge wedge(ownNode);
      const std::vector<RigidBody*> bodies = wedge.Bodies();
      for (int i = 0; i < 3; ++i) {
        bodies[i]->restCounter = c.slowSteps[i];
        bodies[i]->stepsSinceReference = c.slowSteps[i];
      }
      UpdateStacks(wedge.w.sim());
      SolveStacks(wedge.w.sim());
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bodies[i]->AtRest(), c.rest[i]) << c.name << ", body " << i;
      }
      ExpectConsistent(wedge.w.sim());
    }
  }
}

// A resting wedged cube stays at rest, its velocity held at zero, while the neighbours that
// hold it rest, and wakes when one of them wakes.
TEST(UpdateStacks, WedgedBodyStaysAtRestWhileItsHoldersRest) {
  Wedge wedge(true);
  for (RigidBody* body : wedge.Bodies()) body->PutToRest();
  UpdateStacks(wedge.w.sim());
  wedge.wedged->UpdateVelocity(0.02f);
  EXPECT_TRUE(wedge.wedged->AtRest());
  EXPECT_EQ(Length(wedge.wedged->velocity), 0.0f);

  wedge.left->Wake();
  UpdateStacks(wedge.w.sim());
  EXPECT_FALSE(wedge.wedged->AtRest());
  ExpectConsistent(wedge.w.sim());
}

// A column of three cubes at rest, its resting top cube sunk 6 mm into the middle one and the two
// lower cubes woken (as a strike from the side may leave a column under a cube that stays at
// rest): the top cube, lying deeper in a moving cube than a body may rest in, wakes, and the
// contacts push the column apart. Standing still, it would hold the middle cube down against the
// lower one, which the ground holds up, and the overlaps would stay.
TEST(UpdateStacks, RestingBodyDeepInAMovingOneWakes) {
  World world(testing::RoomFor(3, 1));
  world.AddGround();
  std::vector<RigidBody*> column;
  for (int i = 0; i < 3; ++i) {
    column.push_back(world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.5f + i, 0.0f)));
  }
  world.StepUntil([&] { return column[0]->AtRest() && column[1]->AtRest() && column[2]->AtRest(); },
                  200);
  ASSERT_TRUE(column[2]->AtRest());
  column[2]->state.pos.y -= 0.006f;
  column[0]->Wake();
  column[1]->Wake();

  bool topWoke = false;
  for (int call = 0; call < 100; ++call) {
    world.Step();
    topWoke = topWoke || !column[2]->AtRest();
  }
  EXPECT_TRUE(topWoke);
  for (int i = 0; i < 2; ++i) {
    const float overlap = 1.0f - (column[i + 1]->GetPosition().y - column[i]->GetPosition().y);
    EXPECT_LT(overlap, 0.0025f) << "between cubes " << i << " and " << i + 1;
  }
}

}  // namespace
}  // namespace halvorn
