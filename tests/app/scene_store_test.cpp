/*
 * Checks how SceneStore keeps its books: fixed slot arrays, counts of used slots and the sizes it
 * passes to its simulator. CreateSimulator sets the capacities, the Add methods then take bodies
 * from the simulator's pools into slots, and Step advances the simulation. The counts track slots
 * used, not live bodies, so a slot below a count can hold null. Each test builds its own stores
 * and shares only the gravity constant.
 */
#include "scene_store.h"

#include <gtest/gtest.h>

#include "halvorn.h"
#include "support/world.h"

namespace halvorn {
namespace {

const Vec3 kGravity(0.0f, -9.81f, 0.0f);

TEST(SceneStore, StartsEmpty) {
  const SceneStore store;
  EXPECT_EQ(store.simulator, nullptr);
  EXPECT_EQ(store.rigidCount, 0);
  EXPECT_EQ(store.animatedCount, 0);
  EXPECT_EQ(store.linkCount, 0);
  EXPECT_EQ(store.meshTriangleCount, 0);
  EXPECT_EQ(store.meshIndexCount, 0);
  for (int i = 0; i < kSceneSlots; ++i) {
    ASSERT_EQ(store.rigidBodies[i], nullptr) << i;
    ASSERT_EQ(store.animatedBodies[i], nullptr) << i;
  }
}

// Besides the body counts themselves, only the pair and geometry sizes vary with the case. For 100
// rigid and 10 animated bodies n is 110, giving 110 * 109 / 2 = 5995 pairs. With no bodies at all
// a simulator must still be created.
TEST(SceneStore, SizeRecordFollowsTheBodyCounts) {
  struct Case {
    int32_t rigid, animated;
    int32_t overlapPairs, geometries;  // n (n - 1) / 2 and n for n bodies
  };
  const Case cases[] = {
      {100, 10, 5995, 110},  // both demo scenes
      {1, 0, 0, 1},
      {3, 4, 21, 7},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rigid << " rigid, " << c.animated << " animated");
    SceneStore store;
    store.CreateSimulator(c.rigid, c.animated, kGravity);
    ASSERT_NE(store.simulator, nullptr);
    const SimulatorSizeInfo& info = store.simulator->sizeInfo;
    EXPECT_EQ(store.rigidCapacity, c.rigid);
    EXPECT_EQ(store.animatedCapacity, c.animated);
    EXPECT_EQ(info.rigidBodiesCount, c.rigid);
    EXPECT_EQ(info.animatedBodiesCount, c.animated);
    EXPECT_EQ(info.rigidParticleCount, 0);
    EXPECT_EQ(info.controllersCount, 50);
    EXPECT_EQ(info.overlapPairsCount, c.overlapPairs);
    EXPECT_EQ(info.geometriesCount, c.geometries);
    EXPECT_EQ(info.constraintsCount, 100);
    EXPECT_EQ(info.constraintSetsCount, 100);
    EXPECT_EQ(info.spareCountA, 2000);
    EXPECT_EQ(info.sensorsCount, 100);
    EXPECT_EQ(info.spareCountB, 200);
    EXPECT_EQ(info.spareCountC, -1);
    EXPECT_FLOAT_EQ(store.simulator->gravity.y, -9.81f);
  }
}

// A refused body still raises the count: with room for two rigid bodies, the third call returns
// null, leaves slot 2 null and makes rigidCount 3. Code that walks the slots up to a count must
// therefore expect null entries.
TEST(SceneStore, ExhaustedPoolStillUsesASlot) {
  SceneStore store;
  store.CreateSimulator(2, 1, kGravity);
  RigidBody* a = store.AddRigidBody();
  RigidBody* b = store.AddRigidBody();
  RigidBody* none = store.AddRigidBody();
  AnimatedBody* slab = store.AddAnimatedBody();
  AnimatedBody* noSlab = store.AddAnimatedBody();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(slab, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(noSlab, nullptr);
  EXPECT_EQ(store.rigidCount, 3);
  EXPECT_EQ(store.animatedCount, 2);
  EXPECT_EQ(store.rigidBodies[0], a);
  EXPECT_EQ(store.rigidBodies[1], b);
  EXPECT_EQ(store.rigidBodies[2], nullptr);
  EXPECT_EQ(store.animatedBodies[0], slab);
  EXPECT_EQ(store.animatedBodies[1], nullptr);
}

// The simulator gets room for five bodies more than there are slots, so a null here can only come
// from the full slot array. Unlike an exhausted pool, a full array leaves the count where it was.
TEST(SceneStore, FullSlotArrayDoesNotAskTheSimulator) {
  SceneStore store;
  store.CreateSimulator(kSceneSlots + 5, kSceneSlots + 5, kGravity);
  ASSERT_NE(store.simulator, nullptr);
  for (int i = 0; i < kSceneSlots; ++i) {
    ASSERT_NE(store.AddRigidBody(), nullptr) << i;
    ASSERT_NE(store.AddAnimatedBody(), nullptr) << i;
  }
  EXPECT_EQ(store.AddRigidBody(), nullptr);
  EXPECT_EQ(store.AddAnimatedBody(), nullptr);
  EXPECT_EQ(store.rigidCount, kSceneSlots);
  EXPECT_EQ(store.animatedCount, kSceneSlots);
  // The simulator still has room: it was not asked.
  EXPECT_EQ(store.simulator->rigidBodies.count, kSceneSlots);
  EXPECT_EQ(store.simulator->animatedBodies.count, kSceneSlots);
  EXPECT_NE(store.simulator->CreateRigidBody(), nullptr);
}

// Adding the same link repeatedly is enough, since duplicates are accepted, and no simulator is
// needed.
TEST(SceneStore, LinkSlotsAreBounded) {
  SceneStore store;
  Link link;
  for (int i = 0; i < kSceneSlots; ++i) {
    ASSERT_TRUE(store.AddLink(&link)) << i;
  }
  EXPECT_FALSE(store.AddLink(&link));
  EXPECT_EQ(store.linkCount, kSceneSlots);
}

// No body is added here, so the drawn number follows the smaller of capacity and kSceneSlots, not
// the count of used slots.
TEST(SceneStore, DrawingVisitsOnlyTheCreatedCapacity) {
  struct Case {
    int32_t rigid, animated;
    int32_t drawnRigid, drawnAnimated;
  };
  const Case cases[] = {
      {100, 10, 100, 10},
      {0, 3, 0, 3},
      // Capacities beyond the slot arrays draw the slots there are, never past them.
      {kSceneSlots + 20, kSceneSlots + 1, kSceneSlots, kSceneSlots},
  };
  for (const Case& c : cases) {
    SceneStore store;
    store.CreateSimulator(c.rigid, c.animated, kGravity);
    EXPECT_EQ(store.DrawnRigidSlots(), c.drawnRigid);
    EXPECT_EQ(store.DrawnAnimatedSlots(), c.drawnAnimated);
  }
}

TEST(SceneStore, StepAdvancesOneSubStep) {
  SceneStore store;
  store.CreateSimulator(1, 0, kGravity);
  RigidBody* body = store.AddRigidBody();
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(store.Step(0.02f));
  EXPECT_TRUE(store.Step(0.02f));
  EXPECT_EQ(store.simulator->stepCount, 2);
  EXPECT_FLOAT_EQ(store.simulator->dt, 0.02f);
  EXPECT_LT(body->GetPosition().y, 0.0f) << "the body falls under gravity";
}

// A missing simulator is no error for Step, while AddRigidBody returns null and still uses up a
// slot.
TEST(SceneStore, StepWithoutSimulatorSucceeds) {
  SceneStore store;
  EXPECT_TRUE(store.Step(0.02f));
  EXPECT_EQ(store.AddRigidBody(), nullptr);
  EXPECT_EQ(store.rigidCount, 1);
}

}  // namespace
}  // namespace halvorn
