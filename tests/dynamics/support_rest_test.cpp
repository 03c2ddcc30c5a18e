/*
 * Checks the rest rules on a hand-built scene: which supports carry a body, whether they are still
 * in place, and when the body may stop moving. BoxOnSlab writes the support slots itself and no
 * simulation step is run, so each result depends only on the state a case sets up. The support
 * tests add slots first, then alter a body, node or slot, and only then call the function under
 * test. The reference test needs no supports and works on a bare rigid body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/rest.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

// A unit box standing on an animated slab whose top is y = 0, with supports written
// directly into its slots as the last support rows would have left them.
struct BoxOnSlab {
  // Centre at y = 0.5 with half height 0.5 puts the bottom face on y = 0. The force points
  // straight down through the centre, so a support's (x, z) is also its offset from the force
  // line. Node and box must refer to each other before supports are judged.
  BoxOnSlab() {
    ground = world.AddGround();
    box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 0.5f, 0));
    node = world.sim->stackNodePool.Take();
    node->body = box;
    box->supportLink = node;
    box->accumulatedForce = Vec3(0, -9.81f, 0);
    ground->moved = 0;  // as after the advance that followed its placement
  }

  // A support under the box at (x, z) of its bottom face, on the ground or on `other`.
  void AddSupport(float x, float z, Body* other = nullptr) {
    // Both local points are derived from the same world point, so a new support starts with no
    // gap, whatever the pose of the other body. Moving either body afterwards opens one.
    if (other == nullptr) other = ground;
    StackData& data = box->stackData;
    // Filled from the last slot down, as the engine fills them.
    const int32_t i = SlotOf(data.supportCount);
    // The slot is dereferenced right after this, so it has to be held first. A failure here
    // returns from AddSupport only; the calling test carries on.
    ASSERT_TRUE(HoldSlot(world.sim->slotGroups, box, i));
    SupportSlot& slot = *data.Slot(i);
    slot.localPoint = Vec3(x, -0.5f, z);
    slot.worldPoint = box->WorldTransform().Apply(slot.localPoint);
    slot.otherLocalPoint = Inverse(other->WorldTransform()).Apply(slot.worldPoint);
    slot.otherKind = other->isRigid ? kSupportOnRigid : kSupportOnAnimated;
    slot.other = other;
    slot.owner = box;
    slot.index = i;
    data.inUse |= 1u << i;
    other->contacts.Append(&slot.link);
    slot.link.slot = &slot;
    // The count goes up last because SlotOf took the slot number from it above. supportIndex thus
    // keeps the order of adding, while the inUse bits follow slot numbers.
    data.supportIndex[data.supportCount++] = i;
  }

  // The slot of the n-th support added.
  static int32_t SlotOf(int32_t n) { return kSupportSlots - 1 - n; }
  // Computed from n instead of read from supportIndex, so a slot can still be inspected after
  // supportCount has dropped to 0.
  SupportSlot& Nth(int32_t n) { return *box->stackData.Slot(SlotOf(n)); }

  World world;
  AnimatedBody* ground;
  RigidBody* box;
  StackNode* node;
};

struct Point {
  float x, z;
};

// The result is a class and not a count: 3 for supports around the force line, 2 for a pair it
// passes between, 1 for a single one beneath it, 0 when nothing holds.
TEST(SupportStable, ClassOfTheSupportsUnderTheForceLine) {
  struct Case {
    const char* name;
    std::vector<Point> supports;
    int32_t expected;
  };
  // The tolerance is bracketed by two rows: a triangle whose edge is 0.005 from the centre still
  // gives 3, one at 0.02 gives 0. In the five-support row the first three all have x of at least
  // 0.1, but (0.1, -0.4), (0.4, 0.4) and (-0.4, 0) enclose the centre, so the search must go past
  // the first three.
  const std::vector<Case> cases = {
      {"three around the centre", {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.0f, 0.4f}}, 3},
      {"three to one side", {{0.1f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}}, 0},
      {"centre just outside, inside once enlarged",
       {{0.005f, -0.4f}, {0.4f, -0.4f}, {0.005f, 0.4f}},
       3},
      {"centre outside even enlarged", {{0.02f, -0.4f}, {0.4f, -0.4f}, {0.02f, 0.4f}}, 0},
      // More than three: any three of them around the centre will do.
      {"four corners", {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}}, 3},
      {"five, the first three to one side",
       {{0.1f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.0f}, {0.3f, 0.3f}},
       3},
      {"four to one side", {{0.1f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {0.1f, 0.4f}}, 0},
      {"two through the centre", {{-0.5f, 0.0f}, {0.5f, 0.0f}}, 2},
      {"two on a diagonal through the centre", {{-0.5f, -0.5f}, {0.5f, 0.5f}}, 2},
      {"two beside the centre", {{-0.5f, 0.1f}, {0.5f, 0.1f}}, 0},
      {"two coinciding under the centre", {{0.0f, 0.001f}, {0.0f, 0.001f}}, 2},
      {"one under the centre", {{0.0f, 0.002f}}, 1},
      {"one off the centre", {{0.2f, 0.0f}}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxOnSlab scene;
    for (const Point& p : c.supports) scene.AddSupport(p.x, p.z);
    EXPECT_EQ(SupportStable(*scene.box), c.expected);
  }
}

// No supports are added, so the 3 comes from the tiny force alone, about 5e-7 long.
TEST(SupportStable, NoNetForceCountsAsStable) {
  BoxOnSlab scene;
  scene.box->accumulatedForce = Vec3(1e-7f, -5e-7f, 0);
  EXPECT_EQ(SupportStable(*scene.box), 3);
}

TEST(SupportStable, SupportsOnMovingBodiesDoNotHold) {
  struct Case {
    const char* name;
    bool onRigid;
    bool otherResting;
    bool groundMoved;
    int32_t expected;
  };
  const Case cases[] = {
      {"slab in place", false, false, false, 3},
      {"slab moved this call", false, false, true, 0},
      {"resting rigid body", true, true, false, 3},
      {"moving rigid body", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxOnSlab scene;
    // The top of this box is at y = -0.5 + 0.5 = 0, level with the slab, so the same support
    // points fit either body.
    RigidBody* lower = scene.world.AddBox(Vec3(4, 1, 4), Vec3(0, -0.5f, 0));
    if (c.otherResting) lower->PutToRest();
    Body* other = c.onRigid ? static_cast<Body*>(lower) : scene.ground;
    scene.AddSupport(-0.4f, -0.4f, other);
    scene.AddSupport(0.4f, -0.4f, other);
    scene.AddSupport(0.0f, 0.4f, other);
    if (c.groundMoved) scene.ground->moved = 1;
    EXPECT_EQ(SupportStable(*scene.box), c.expected);
  }
}

TEST(SupportsInPlace, NeedsAnOwnNodeAndAtLeastOneCoincidingSupport) {
  struct Case {
    const char* name;
    int supports;
    bool supportOnly;
    bool node;
    int32_t expected;
  };
  // One support is enough here, since balance is left to SupportStable. The last two rows have
  // three good supports and fail on the node alone.
  const Case cases[] = {
      {"four", 4, false, true, 1},     {"three", 3, false, true, 1},
      {"two", 2, false, true, 1},      {"one (a sphere on a slab)", 1, false, true, 1},
      {"none", 0, false, true, 0},     {"supporting node only", 3, true, true, 0},
      {"no node", 3, false, false, 0},
  };
  const Point points[4] = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.0f, 0.4f}, {0.4f, 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxOnSlab scene;
    for (int i = 0; i < c.supports; ++i) scene.AddSupport(points[i].x, points[i].z);
    scene.node->supportOnly = c.supportOnly ? 1 : 0;
    if (!c.node) scene.box->supportLink = nullptr;
    EXPECT_EQ(SupportsInPlace(*scene.box), c.expected);
  }
}

TEST(SupportsInPlace, ASupportThatCameApartIsReleased) {
  BoxOnSlab scene;
  scene.AddSupport(-0.4f, -0.4f);
  scene.AddSupport(0.4f, -0.4f);
  scene.AddSupport(0.0f, 0.4f);
  EXPECT_EQ(scene.ground->contacts.count, 3);
  scene.ground->SetPosition(Vec3(0.0f, -0.55f, 0.0f, 1.0f));  // 0.05 apart: 0.0025 > 0.002
  EXPECT_EQ(SupportsInPlace(*scene.box), 0);
  EXPECT_EQ(scene.box->stackData.supportCount, 0);
  // The first support found apart is unlinked from the ground, taking its contacts from 3 to 2,
  // and the count is cleared at once. The later slots stay held and linked although the box no
  // longer lists them.
  EXPECT_FALSE(scene.Nth(0).InUse());
  EXPECT_TRUE(scene.Nth(1).InUse()) << "checking stops at the first";
  EXPECT_EQ(scene.ground->contacts.count, 2);
}

TEST(SupportsInPlace, ANamedSupportReleasedSinceTheRowsDoesNotHold) {
  BoxOnSlab scene;
  scene.AddSupport(-0.5f, 0.0f);
  scene.AddSupport(0.5f, 0.0f);
  // The other support is untouched and still coincides, yet one released slot makes the whole set
  // fail.
  RemoveSupportSlot(scene.Nth(1));
  EXPECT_EQ(SupportsInPlace(*scene.box), 0);
  EXPECT_EQ(scene.box->stackData.supportCount, 0);
  EXPECT_EQ(SupportStable(*scene.box), 0);
}

TEST(CheckRest, FreeBodyRestsAfterTenSlowStepsOnStableSupports) {
  struct Case {
    const char* name;
    std::vector<Point> supports;
    int checksToRest;  // 0: never within 150 checks
  };
  // Classes 3 and 1 rest on the 11th check, after ten slow ones; class 2, balanced on a line,
  // needs 101. Class 0 never rests.
  const std::vector<Case> cases = {
      {"flat on three supports", {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.0f, 0.4f}}, 11},
      {"flat on four supports", {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}}, 11},
      {"one support under the centre (a ball)", {{0.0f, 0.0f}}, 11},
      {"one support off the centre", {{0.2f, 0.0f}}, 0},
      {"balanced on an edge", {{-0.5f, 0.0f}, {0.5f, 0.0f}}, 101},
      {"tipping over an edge", {{-0.5f, 0.2f}, {0.5f, 0.2f}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxOnSlab scene;
    for (const Point& p : c.supports) scene.AddSupport(p.x, p.z);
    int checks = 0;
    // The box is never given a velocity, so every check sees a slow body. The cap of 150 lies
    // above the longest wait of 101, which separates a late rest from none.
    while (!scene.box->AtRest() && checks < 150) {
      scene.box->CheckRest();
      ++checks;
    }
    EXPECT_EQ(scene.box->AtRest() ? checks : 0, c.checksToRest);
  }
}

// A window younger than 60 steps is left alone, and a quiet one passes and keeps its reference.
// One that exceeds a limit fails and starts again from the current state with the step count at 0.
// Limits do not grow with age: at 80 steps a change of 6.5 m/s is still held against 6, not 8.
TEST(RestReferenceTest, PassesOnlyAfterSixtyQuietSteps) {
  struct Case {
    const char* name;
    float dt;
    int32_t steps;
    Vec3 displacement;
    Vec3 velocityChange;
    float turn;  // radians about y since the reference
    Vec3 spinChange;
    int32_t result;
    bool newReference;
  };
  // With dt 0.02 the limits per 60-step window are 0.24 m, 6 m/s and 12.6 rad/s.
  const Case cases[] = {
      {"too young", 0.02f, 59, Vec3(), Vec3(), 0.0f, Vec3(), 0, false},
      {"quiet", 0.02f, 60, Vec3(0.1f, 0, 0), Vec3(0, 1, 0), 0.5f, Vec3(2, 0, 0), 1, false},
      {"moved too far", 0.02f, 60, Vec3(0, 0.25f, 0), Vec3(), 0.0f, Vec3(), 0, true},
      {"sped up", 0.02f, 80, Vec3(), Vec3(6.5f, 0, 0), 0.0f, Vec3(), 0, true},
      {"turned too far", 0.001f, 60, Vec3(), Vec3(), 0.7f, Vec3(), 0, true},
      {"turned a little", 0.001f, 60, Vec3(), Vec3(), 0.5f, Vec3(), 1, false},
      {"spun up", 0.02f, 60, Vec3(), Vec3(), 0.0f, Vec3(0, 0, 13), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    // Taken before the changes below, so that each of them counts as a difference from the
    // reference.
    body->TakeRestReference();
    world.sim->dt = c.dt;
    body->stepsSinceReference = c.steps;
    body->state.pos = body->state.pos + c.displacement;
    body->velocity = body->velocity + c.velocityChange;
    // A quaternion holds half the angle: a turn of 0.5 gives y = sin(0.25), about 0.247. This
    // replaces the orientation instead of adding to it, so the turn is measured from the identity.
    body->state.orientation = Quat(0, std::sin(0.5f * c.turn), 0, std::cos(0.5f * c.turn));
    body->angularVelocity = body->angularVelocity + c.spinChange;
    EXPECT_EQ(RestReferenceTest(*body), c.result);
    EXPECT_EQ(body->stepsSinceReference, c.newReference ? 0 : c.steps);
    if (c.newReference) {
      EXPECT_EQ(body->restReference.orientation.y, body->state.orientation.y);
    }
  }
}

}  // namespace
}  // namespace halvorn
