#include "collision/broadphase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collision/contact_manifold.h"
#include "core/simulator.h"
#include "support/allocators.h"
#include "support/box_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::BoxWorld;
using testing::CountingAllocator;
using testing::ExpectListsSound;
using testing::IdPair;
using testing::Kind;
using testing::KindName;
using testing::Listed;
using testing::ListedPairs;
using testing::Ordered;
using testing::Sizes;
using testing::StrictOverlap;

const Vec3 kHalf(0.5f, 0.5f, 0.5f);

TEST(PairIndex, MatchesAMapThroughInsertsAndErasures) {
  // A table of 43 entries for 32 pairs, filled and emptied many times over with pairs drawn
  // from a few bodies, so that probes run long and wrap around the end: every pair entered
  // is found with its record, and every pair erased (wherever it sat in a run) is gone.
  CountingAllocator alloc;
  PairIndex index;
  ASSERT_TRUE(index.Init(&alloc, 32));
  EXPECT_EQ(index.entryCount, 43u);
  std::map<IdPair, uint32_t> model;
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const int32_t a = static_cast<int32_t>(rng() % 12);
    const int32_t b = a + 1 + static_cast<int32_t>(rng() % 12);
    const IdPair key(a, b);
    auto it = model.find(key);
    if (it != model.end()) {
      index.Erase(a, b);
      model.erase(it);
    } else if (model.size() < 32) {
      const uint32_t record = 1 + rng() % 1000;
      index.Insert(a, b, record);
      model[key] = record;
    }
    ASSERT_EQ(index.count, static_cast<int32_t>(model.size()));
    if (round % 97 != 0) continue;
    for (int32_t x = 0; x < 12; ++x) {
      for (int32_t y = x + 1; y < 25; ++y) {
        auto m = model.find(IdPair(x, y));
        ASSERT_EQ(index.Find(x, y), m != model.end() ? m->second : 0u) << x << "-" << y;
      }
    }
  }
  index.Destroy(&alloc);
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(PairIndex, PairBitsReadTheListOrder) {
  // Bits come from the lists: a pair overlapping on x and z only, identifiers in either
  // order, and identifiers outside the tables or equal.
  BoxWorld w(Sizes(4, 0, 0, 10));
  Body* a = w.Add(Kind::kRigid, Vec3(), kHalf);
  Body* b = w.Add(Kind::kRigid, Vec3(0.5f, 3.0f, 0.5f), kHalf);
  w.Update();
  const Broadphase& bp = w.bp();
  EXPECT_EQ(bp.PairBits(a->id, b->id), 5u);
  EXPECT_EQ(bp.PairBits(b->id, a->id), 5u);
  EXPECT_EQ(bp.PairBits(a->id, a->id), 0u);
  EXPECT_EQ(bp.PairBits(-1, a->id), 0u);
  EXPECT_EQ(bp.PairBits(a->id, 4), 0u);
  EXPECT_EQ(bp.FindPair(a->id, b->id), nullptr);
  BoxWorld::Move(b, Vec3(0.5f, 0.5f, 0.5f));
  w.Update();
  EXPECT_EQ(bp.PairBits(a->id, b->id), 7u);
  ASSERT_NE(bp.FindPair(b->id, a->id), nullptr);
  EXPECT_EQ(bp.FindPair(b->id, a->id), bp.firstPair);
}

// World boxes are grown by kContactMargin on each side, so touching boxes and boxes a little
// apart form a pair; boxes 2 * kContactMargin apart have grown boxes that only share their end
// points, and those do not overlap strictly.
TEST(Broadphase, BoxesPairUntilTheirGrownBoxesOnlyTouch) {
  constexpr float kEdge = 2.0f * kContactMargin;
  struct Case {
    const char* name;
    int axis;
    float gap;        // distance between the facing sides; 0 touches
    bool approach;    // false: inserted in place; true: the upper box comes from afar
    bool upperFirst;  // the upper box is inserted in an update before the lower one
    bool paired;
  };
  const Case cases[] = {
      {"x touching, inserted", 0, 0.0f, false, false, true},
      {"y touching, upper inserted first", 1, 0.0f, false, true, true},
      {"z touching, approached", 2, 0.0f, true, true, true},
      {"y within the margin, inserted", 1, 0.015f, false, false, true},
      {"x within the margin, approached", 0, 0.015f, true, false, true},
      {"x grown boxes touching, inserted", 0, kEdge, false, false, false},
      {"y grown boxes touching, inserted", 1, kEdge, false, false, false},
      {"z grown boxes touching, inserted", 2, kEdge, false, false, false},
      {"x grown boxes touching, upper inserted first", 0, kEdge, false, true, false},
      {"y grown boxes touching, upper inserted first", 1, kEdge, false, true, false},
      {"x grown boxes touching, approached", 0, kEdge, true, false, false},
      {"y grown boxes touching, approached", 1, kEdge, true, false, false},
      {"z grown boxes touching, approached", 2, kEdge, true, true, false},
      {"x overlapping, inserted", 0, -0.125f, false, true, true},
      {"z overlapping, approached", 2, -0.125f, true, false, true},
      {"y apart, inserted", 1, 0.125f, false, false, false},
      {"y apart, approached", 1, 0.125f, true, false, false},
  };
  auto at = [](int axis, float coordinate) {
    Vec3 v;
    v[axis] = coordinate;
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWorld w(Sizes(4, 2, 0, 10));
    const Vec3 target = at(c.axis, 1.0f + c.gap);
    Body* upper = nullptr;
    Body* lower = nullptr;
    if (c.upperFirst) {
      upper = w.Add(Kind::kAnimated, c.approach ? at(c.axis, 10.0f) : target, kHalf);
      w.Update();
    }
    lower = w.Add(Kind::kRigid, Vec3(), kHalf);
    if (!c.upperFirst) {
      upper = w.Add(Kind::kAnimated, c.approach ? at(c.axis, 10.0f) : target, kHalf);
    }
    w.Update();
    if (c.approach) {
      EXPECT_FALSE(Listed(w.bp(), lower, upper));
      BoxWorld::Move(upper, target);
      w.Update();
    }
    if (c.gap == kEdge) {
      // The case stands only if the grown boxes share the end point exactly.
      ASSERT_EQ(upper->worldMin[c.axis], lower->worldMax[c.axis]);
    }
    EXPECT_EQ(Listed(w.bp(), lower, upper), c.paired);
    ExpectListsSound(w.bp(), 2);
    // Whatever the start, moving apart and then into each other tracks the pair.
    BoxWorld::Move(upper, at(c.axis, 1.5f));
    w.Update();
    EXPECT_FALSE(Listed(w.bp(), lower, upper)) << "apart";
    BoxWorld::Move(upper, at(c.axis, 0.75f));
    w.Update();
    EXPECT_TRUE(Listed(w.bp(), lower, upper)) << "overlapping";
  }
}

TEST(Broadphase, BoxesInsertedOntoEqualEndPointsStayApart) {
  // Three plates of no height, whose world boxes are the margin on either side of them,
  // stacked 2 * kContactMargin apart: each grown box starts exactly where the one below ends
  // (the placements are exact multiples of the margin). None of the three pairs overlaps
  // strictly.
  constexpr float m = kContactMargin;
  BoxWorld w(Sizes(4, 2, 0, 10));
  Body* slab = w.Add(Kind::kAnimated, Vec3(), Vec3(5.0f, 0.0f, 5.0f));
  Body* plate = w.Add(Kind::kRigid, Vec3(0.0f, 4.0f * m, 0.0f), Vec3(0.5f, 0.0f, 0.5f));
  w.Update();
  Body* flat = w.Add(Kind::kRigid, Vec3(0.25f, 2.0f * m, 0.0f), Vec3(1.0f, 0.0f, 1.0f));
  ASSERT_EQ(flat->worldMin.y, slab->worldMax.y);
  ASSERT_EQ(flat->worldMax.y, plate->worldMin.y);
  w.Update();
  EXPECT_TRUE(ListedPairs(w.bp()).empty());
  ExpectListsSound(w.bp(), 3);
  // Lifting the flat body into the plate and lowering the plate into the slab makes both
  // pairs.
  BoxWorld::Move(flat, Vec3(0.25f, 3.0f * m, 0.0f));
  BoxWorld::Move(plate, Vec3(0.0f, 1.5f * m, 0.0f));
  w.Update();
  EXPECT_TRUE(Listed(w.bp(), flat, plate));
  EXPECT_TRUE(Listed(w.bp(), plate, slab));
  EXPECT_FALSE(Listed(w.bp(), flat, slab));
  ExpectListsSound(w.bp(), 3);
}

TEST(Broadphase, PairsOfEveryKind) {
  struct Case {
    Kind first;   // inserted first
    Kind second;  // inserted in a later update
    bool paired;
    bool secondIsA;  // the pair made at insertion names the second body as bodyA
  };
  const Case cases[] = {
      {Kind::kRigid, Kind::kRigid, true, true},
      {Kind::kRigid, Kind::kAnimated, true, false},
      {Kind::kAnimated, Kind::kRigid, true, true},
      {Kind::kAnimated, Kind::kAnimated, true, false},
      {Kind::kParticle, Kind::kAnimated, true, false},
      {Kind::kAnimated, Kind::kParticle, true, true},
      {Kind::kRigid, Kind::kParticle, true, false},
      {Kind::kParticle, Kind::kRigid, true, true},
      {Kind::kParticle, Kind::kParticle, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.first)) + " then " + KindName(c.second));
    for (bool bySort : {false, true}) {
      SCOPED_TRACE(bySort ? "come together" : "inserted overlapping");
      BoxWorld w(Sizes(4, 4, 4, 10));
      Body* a = w.Add(c.first, Vec3(), kHalf);
      w.Update();
      Body* b = w.Add(c.second, bySort ? Vec3(0.0f, 5.0f, 0.0f) : Vec3(0.5f, 0.5f, 0.5f), kHalf);
      w.Update();
      if (bySort) {
        BoxWorld::Move(b, Vec3(0.5f, 0.5f, 0.5f));
        w.Update();
      }
      EXPECT_EQ(Listed(w.bp(), a, b), c.paired);
      if (c.paired && !bySort) {
        EXPECT_EQ(w.bp().firstPair->bodyA, c.secondIsA ? b : a);
      }
      // However the two particles move through each other, they never pair.
      for (float x : {-0.75f, 3.0f, 0.0f, 0.25f}) {
        BoxWorld::Move(a, Vec3(x, 0.5f, 0.5f));
        w.Update();
        EXPECT_EQ(Listed(w.bp(), a, b), c.paired && std::abs(x - 0.5f) < 1.0f);
      }
    }
  }
}

TEST(Broadphase, ResponseZeroBlocksOnlyPairsMadeBySorting) {
  struct Case {
    const char* name;
    int32_t classA, classB;
    int32_t tableAB;     // responseTable[classA][classB] (and its mirror) when both >= 0
    int32_t terrainRow;  // terrainResponse[the class that is not -1]
    bool pairedBySort;
  };
  const Case cases[] = {
      {"default classes", 0, 0, 1, 1, true},
      {"table entry 0", 2, 5, 0, 1, false},
      {"table entry 2 reports only", 2, 5, 2, 1, true},
      {"mirrored entry 0", 5, 2, 0, 1, false},
      {"one class -1, row entry 0", -1, 3, 1, 0, false},
      {"one class -1, row entry 1", 3, -1, 0, 1, true},
      {"both classes -1", -1, -1, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bySort : {true, false}) {
      BoxWorld w(Sizes(4, 0, 0, 10));
      Simulator* sim = w.sim();
      if (c.classA >= 0 && c.classB >= 0) {
        ASSERT_TRUE(sim->SetCollisionResponse(c.classA, c.classB, c.tableAB));
      }
      const int32_t other = c.classA >= 0 ? c.classA : c.classB;
      if (other >= 0) {
        ASSERT_TRUE(sim->SetTerrainResponse(other, c.terrainRow));
      }
      Body* a = w.Add(Kind::kRigid, Vec3(), kHalf);
      Body* b =
          w.Add(Kind::kRigid, bySort ? Vec3(4.0f, 0.0f, 0.0f) : Vec3(0.5f, 0.0f, 0.0f), kHalf);
      ASSERT_TRUE(a->SetResponseClass(c.classA));
      ASSERT_TRUE(b->SetResponseClass(c.classB));
      w.Update();
      if (bySort) {
        BoxWorld::Move(b, Vec3(0.5f, 0.0f, 0.0f));
        w.Update();
      }
      EXPECT_EQ(Listed(w.bp(), a, b), bySort ? c.pairedBySort : true)
          << (bySort ? "came together" : "inserted overlapping");
      // Once apart the slot is clear: a record exists only while the boxes overlap.
      BoxWorld::Move(b, Vec3(4.0f, 0.0f, 0.0f));
      w.Update();
      EXPECT_TRUE(ListedPairs(w.bp()).empty());
    }
  }
}

TEST(Broadphase, FullPairBufferReportsAndTracksOnlyWhatFits) {
  BoxWorld w(Sizes(4, 0, 0, 1));
  Body* bodies[3];
  for (int i = 0; i < 3; ++i) bodies[i] = w.Add(Kind::kRigid, Vec3(3.0f * i, 0.0f, 0.0f), kHalf);
  w.Update();
  EXPECT_TRUE(w.messages().empty());
  // All three come together in one sort: three overlaps, room for one record.
  for (int i = 0; i < 3; ++i) BoxWorld::Move(bodies[i], Vec3(0.1f * i, 0.0f, 0.0f));
  w.Update();
  EXPECT_EQ(ListedPairs(w.bp()).size(), 1u);
  ASSERT_EQ(w.messages().size(), 2u);
  for (const std::string& m : w.messages()) {
    EXPECT_EQ(m, "Overlap Pair buffer full. Increase buffer size.\n");
  }
  // Taking one body of the listed pair away frees the record, but the pair of the other two,
  // untracked while it keeps overlapping, stays unlisted until it separates and meets again.
  const IdPair listed = *ListedPairs(w.bp()).begin();
  Body* leaving = nullptr;
  Body* third = nullptr;
  for (Body* b : bodies) {
    if (b->id == listed.first) leaving = b;
    if (b->id != listed.first && b->id != listed.second) third = b;
  }
  ASSERT_NE(leaving, nullptr);
  ASSERT_NE(third, nullptr);
  BoxWorld::Move(leaving, Vec3(10.0f, 0.0f, 0.0f));
  w.Update();
  EXPECT_TRUE(ListedPairs(w.bp()).empty());
  BoxWorld::Move(third, Vec3(-10.0f, 0.0f, 0.0f));
  w.Update();
  BoxWorld::Move(third, Vec3(0.2f, 0.0f, 0.0f));
  w.Update();
  EXPECT_EQ(ListedPairs(w.bp()).size(), 1u);
  EXPECT_EQ(w.messages().size(), 2u);
}

TEST(Broadphase, FullPairBufferAtInsertionReports) {
  BoxWorld w(Sizes(4, 0, 0, 1));
  Body* a = w.Add(Kind::kRigid, Vec3(), kHalf);
  Body* b = w.Add(Kind::kRigid, Vec3(0.2f, 0.0f, 0.0f), kHalf);
  Body* c = w.Add(Kind::kRigid, Vec3(0.4f, 0.0f, 0.0f), kHalf);
  w.Update();
  EXPECT_EQ(ListedPairs(w.bp()), std::set<IdPair>({Ordered(a->id, b->id)}));
  EXPECT_FALSE(Listed(w.bp(), a, c));
  EXPECT_FALSE(Listed(w.bp(), b, c));
  EXPECT_EQ(w.messages().size(), 2u);
}

TEST(Broadphase, MessagesAreNotDeliveredAtLevelZero) {
  BoxWorld w(Sizes(4, 0, 0, 0));
  w.sim()->SetLogLevel(0);
  w.Add(Kind::kRigid, Vec3(), kHalf);
  w.Add(Kind::kRigid, Vec3(0.2f, 0.0f, 0.0f), kHalf);
  w.Update();
  EXPECT_TRUE(w.messages().empty());
  EXPECT_STREQ(Simulator::MessageBuffer(), "Overlap Pair buffer full. Increase buffer size.\n");
  EXPECT_EQ(w.bp().firstPair, nullptr);
}

TEST(Broadphase, RegistrationLifecycle) {
  struct Case {
    const char* name;
    int unregisterAt;  // -1 never; 0 before the first update; 1 after it
    bool registerAgain;
    bool insertedAtEnd;
  };
  const Case cases[] = {
      {"registered, updated", -1, false, true},
      {"unregistered before the update", 0, false, false},
      {"unregistered and registered again before the update", 0, true, true},
      {"unregistered after the update", 1, false, false},
      {"unregistered after the update and registered again", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWorld w(Sizes(4, 1, 0, 10));
    Broadphase& bp = w.bp();
    Body* slab = w.Add(Kind::kAnimated, Vec3(), Vec3(5.0f, 0.5f, 5.0f));
    w.Update();
    Body* box = w.Add(Kind::kRigid, Vec3(0.0f, 0.75f, 0.0f), kHalf);
    ASSERT_NE(box->broadphaseEntry, nullptr);
    EXPECT_EQ(box->broadphaseState, kPending);
    // A second registration changes nothing.
    EXPECT_TRUE(bp.Register(box, nullptr));
    EXPECT_EQ(bp.pendingCount, 1);
    if (c.unregisterAt == 1) w.Update();
    if (c.unregisterAt >= 0) {
      bp.Unregister(box);
      EXPECT_EQ(box->broadphaseEntry, nullptr);
      EXPECT_TRUE(ListedPairs(bp).empty());
      if (c.registerAgain) {
        EXPECT_TRUE(bp.Register(box, nullptr));
      }
    }
    w.Update();
    w.Update();
    EXPECT_EQ(Listed(bp, slab, box), c.insertedAtEnd);
    EXPECT_EQ(box->broadphaseEntry != nullptr, c.insertedAtEnd);
    for (int slot = 0; slot < 6; ++slot) {
      EXPECT_EQ(box->endpoints[slot] != nullptr, c.insertedAtEnd) << "slot " << slot;
    }
    EXPECT_EQ(bp.registered.usedCount, c.insertedAtEnd ? 2 : 1);
    ExpectListsSound(bp, c.insertedAtEnd ? 2 : 1);
  }
}

TEST(Broadphase, BodiesOutsideTheTablesAreRefused) {
  BoxWorld w(Sizes(4, 1, 1, 10));
  Broadphase& bp = w.bp();
  struct Case {
    const char* name;
    Body* body;
    bool accepted;
  };
  Body* rigid = w.sim()->CreateRigidBody(false);
  const Case cases[] = {
      {"the terrain body", &w.sim()->terrainBody, false},
      {"a rigid body", rigid, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bp.Register(c.body, nullptr), c.accepted);
    EXPECT_EQ(c.body->broadphaseEntry != nullptr, c.accepted);
  }
  EXPECT_EQ(bp.pendingCount, 1);
  w.Update();
  EXPECT_NE(rigid->endpoints[0], nullptr);
}

TEST(Broadphase, SortWithTogglesSuppressedListsNoPair) {
  // A sort that only reorders: the lists end sorted and order the pair as overlapping, but
  // no record is made for it.
  BoxWorld w(Sizes(4, 0, 0, 10));
  Broadphase& bp = w.bp();
  Body* a = w.Add(Kind::kRigid, Vec3(), kHalf);
  Body* b = w.Add(Kind::kRigid, Vec3(3.0f, 0.0f, 0.0f), kHalf);
  w.Update();
  BoxWorld::Move(b, Vec3(0.5f, 0.0f, 0.0f));
  for (AxisList& list : bp.axes) bp.SortAxis(list, true);
  ExpectListsSound(bp, 2);
  EXPECT_EQ(bp.PairBits(a->id, b->id), 7u) << "the lists are sorted";
  EXPECT_EQ(bp.firstPair, nullptr);
  // The next sort finds nothing to reorder, so the pair is not picked up either.
  w.Update();
  EXPECT_EQ(bp.firstPair, nullptr);
}

TEST(Broadphase, UnregisterAllEmptiesTheBroadphase) {
  struct Case {
    const char* name;
    bool pendingAtTheTime;  // one body registered but not yet inserted
    bool comeBack;          // all bodies register again afterwards
  };
  const Case cases[] = {
      {"inserted bodies", false, false},
      {"with a pending body", true, false},
      {"bodies registered again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWorld w(Sizes(6, 1, 2, 40));
    Broadphase& bp = w.bp();
    std::vector<Body*> bodies;
    bodies.push_back(w.Add(Kind::kAnimated, Vec3(), Vec3(5.0f, 0.5f, 5.0f)));
    for (int i = 0; i < 4; ++i) {
      bodies.push_back(
          w.Add(i < 2 ? Kind::kRigid : Kind::kParticle, Vec3(0.6f * i, 0.9f, 0.0f), kHalf));
    }
    w.Update();
    ASSERT_FALSE(ListedPairs(bp).empty());
    if (c.pendingAtTheTime) bodies.push_back(w.Add(Kind::kRigid, Vec3(0.0f, 1.0f, 0.0f), kHalf));
    bp.UnregisterAll();
    for (const Body* b : bodies) {
      EXPECT_EQ(b->broadphaseEntry, nullptr);
      for (const Endpoint* e : b->endpoints) EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(bp.firstPair, nullptr);
    EXPECT_EQ(bp.pairs.usedCount, 0);
    EXPECT_EQ(bp.registered.usedCount, 0);
    for (const AxisList& list : bp.axes) {
      EXPECT_EQ(list.head, nullptr);
      EXPECT_EQ(list.pool.usedCount, 0);
    }
    if (c.comeBack) {
      for (Body* b : bodies) EXPECT_TRUE(bp.Register(b, nullptr));
    }
    w.Update();
    // Old bits in the slots of returning bodies must not survive: the listed pairs are the
    // overlapping ones.
    std::set<IdPair> expected;
    for (size_t i = 0; c.comeBack && i < bodies.size(); ++i) {
      for (size_t j = i + 1; j < bodies.size(); ++j) {
        if (bp.IsParticleId(bodies[i]->id) && bp.IsParticleId(bodies[j]->id)) continue;
        if (StrictOverlap(bodies[i], bodies[j]))
          expected.insert(Ordered(bodies[i]->id, bodies[j]->id));
      }
    }
    EXPECT_EQ(ListedPairs(bp), expected);
    ExpectListsSound(bp, c.comeBack ? static_cast<int32_t>(bodies.size()) : 0);
  }
}

TEST(BroadphaseInStep, BodiesJoinAtTheNextSubStep) {
  // A box created and placed between two calls is in the lists, paired with the ground it
  // overlaps, after the next call; a box split off another joins with its origin as hint.
  testing::World w;
  AnimatedBody* ground = w.AddGround();
  w.Step();
  RigidBody* box = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.45f, 0.0f));
  const Broadphase& bp = *w.sim->broadphase;
  EXPECT_EQ(box->endpoints[0], nullptr);
  EXPECT_EQ(box->broadphaseState, kPending);
  w.Step();
  EXPECT_EQ(box->broadphaseState, kInserted);
  for (const Endpoint* e : box->endpoints) EXPECT_NE(e, nullptr);
  EXPECT_TRUE(Listed(bp, ground, box));

  // Two geometries side by side; splitting one off makes a body of its own.
  RigidBody* twin = w.sim->CreateRigidBody();
  TConvex* left = twin->AttachGeometry();
  TConvex* right = twin->AttachGeometry();
  left->MakeBox(1.0f, 1.0f, 1.0f);
  right->MakeBox(1.0f, 1.0f, 1.0f);
  Transform offset;
  offset.pos = Vec3(0.9f, 0.0f, 0.0f, 1.0f);
  right->SetTransform(offset);
  twin->RecomputeBounds();
  twin->SetPosition(Vec3(5.0f, 3.0f, 0.0f, 1.0f));
  w.Step();
  RigidBody* piece = w.sim->SplitGeometry(right, twin);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->broadphaseState, kPending);
  ASSERT_EQ(bp.pendingCount, 1);
  EXPECT_EQ(bp.pending[0].body, piece);
  EXPECT_EQ(bp.pending[0].hint, twin);
  w.Step();
  EXPECT_EQ(piece->broadphaseState, kInserted);
  EXPECT_TRUE(Listed(bp, twin, piece));
  EXPECT_FALSE(Listed(bp, box, piece));
}

TEST(Broadphase, FailsCleanlyWhenTablesCannotBeHad) {
  struct Case {
    const char* name;
    int32_t rigid, animated, particles, pairs;
    int grantedBlocks;  // blocks the allocator hands out before refusing; -1 all
  };
  const Case cases[] = {
      {"ranks of 10^8 bodies beyond any table", 100000000, 0, 0, 10, -1},
      {"ranks of 2^28 particles beyond any table", 10, 10, 1 << 28, 10, -1},
      {"identifiers beyond 32 bits", INT32_MAX, INT32_MAX, INT32_MAX, 10, -1},
      {"negative body count", -5, 10, 0, 10, -1},
      {"first table refused", 10, 10, 10, 10, 0},
      {"second table refused", 10, 10, 10, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWorld w(Sizes(4, 2, 2, 10));
    CountingAllocator alloc(c.grantedBlocks);
    Simulator* sim = w.sim();
    Allocator* own = sim->allocator;
    const SimulatorSizeInfo keep = sim->sizeInfo;
    sim->allocator = &alloc;
    sim->sizeInfo = Sizes(c.rigid, c.animated, c.particles, c.pairs);
    Broadphase bp;
    EXPECT_FALSE(bp.Init(sim, kAllAxes));
    EXPECT_EQ(alloc.outstanding, 0);
    EXPECT_EQ(bp.ranks, nullptr);
    EXPECT_EQ(bp.registered.capacity, 0);
    EXPECT_EQ(bp.pairs.capacity, 0);
    // Nothing can be registered, and an update has nothing to do.
    Body* body = sim->CreateRigidBody(false);
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(bp.Register(body, nullptr));
    EXPECT_EQ(body->broadphaseEntry, nullptr);
    bp.Update();
    EXPECT_EQ(bp.firstPair, nullptr);
    bp.Destroy();
    sim->allocator = own;
    sim->sizeInfo = keep;
  }
}

TEST(Broadphase, EveryRefusedBlockLeavesNothingBehind) {
  BoxWorld w(Sizes(4, 2, 2, 10));
  Simulator* sim = w.sim();
  Allocator* own = sim->allocator;
  // A broadphase that gets every block, to count them.
  CountingAllocator counting;
  sim->allocator = &counting;
  Broadphase whole;
  ASSERT_TRUE(whole.Init(sim, kAllAxes));
  const int blocks = counting.allocations;
  whole.Destroy();
  EXPECT_EQ(counting.outstanding, 0);
  ASSERT_GE(blocks, 9) << "ranks, work tables, entries, pairs and their index, three axes";
  for (int k = 1; k <= blocks; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    CountingAllocator alloc(k - 1);
    sim->allocator = &alloc;
    Broadphase bp;
    if (bp.Init(sim, kAllAxes)) {
      // Only the pair pool may be missing: like any pool it is then empty.
      EXPECT_EQ(bp.pairs.capacity, 0);
      EXPECT_GT(bp.registered.capacity, 0);
    } else {
      EXPECT_EQ(alloc.outstanding, 0);
      EXPECT_EQ(bp.registered.capacity, 0);
    }
    bp.Destroy();
    EXPECT_EQ(alloc.outstanding, 0);
  }
  sim->allocator = own;
}

TEST(Broadphase, SimulatorTakesAndGivesBackTheTablesThroughItsAllocator) {
  CountingAllocator alloc;
  Simulator* sim = Simulator::Create(Sizes(20, 2, 4, 100), &alloc, nullptr);
  ASSERT_NE(sim, nullptr);
  ASSERT_NE(sim->broadphase, nullptr);
  EXPECT_NE(sim->broadphase->ranks, nullptr);
  EXPECT_EQ(sim->broadphase->pairs.capacity, 100);
  for (int i = 0; i < 6; ++i) {
    RigidBody* b = sim->CreateRigidBody(i % 2 == 1);
    ASSERT_NE(b, nullptr);
    b->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    b->RecomputeBounds();
    b->SetPosition(Vec3(0.3f * i, 0.0f, 0.0f, 1.0f));
  }
  sim->Simulate(0.02f, 1, nullptr);
  EXPECT_GT(sim->broadphase->PairCount(), 0);
  Simulator::Destroy(sim);
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(Broadphase, TablesGrowWithBodiesAndPairsOnly) {
  // 50 000 bodies (a table per pair of bodies would take 5 GB): every table is had, and
  // they add up to a few hundred bytes per body and per pair record.
  struct Case {
    int32_t rigid, particles, pairs;
  };
  const Case cases[] = {{50000, 0, 100000}, {40000, 10000, 10}, {100, 0, 2000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rigid) + " bodies, " + std::to_string(c.pairs) + " pairs");
    BoxWorld w(Sizes(4, 0, 0, 10));
    Simulator* sim = w.sim();
    Allocator* own = sim->allocator;
    const SimulatorSizeInfo keep = sim->sizeInfo;
    CountingAllocator alloc;
    sim->allocator = &alloc;
    sim->sizeInfo = Sizes(c.rigid, 0, c.particles, c.pairs);
    Broadphase bp;
    ASSERT_TRUE(bp.Init(sim, kAllAxes));
    EXPECT_EQ(bp.pairs.capacity, c.pairs);
    size_t bytes = 0;
    for (size_t size : alloc.requested) bytes += size;
    const size_t bodies = static_cast<size_t>(c.rigid + c.particles);
    EXPECT_LE(bytes, 500 * bodies + 80 * static_cast<size_t>(c.pairs));
    bp.Destroy();
    EXPECT_EQ(alloc.outstanding, 0);
    sim->allocator = own;
    sim->sizeInfo = keep;
  }
}

TEST(Broadphase, EmptyPairPoolStillSweeps) {
  BoxWorld w(Sizes(4, 0, 0, -3));
  Body* a = w.Add(Kind::kRigid, Vec3(), kHalf);
  Body* b = w.Add(Kind::kRigid, Vec3(3.0f, 0.0f, 0.0f), kHalf);
  w.Update();
  BoxWorld::Move(b, Vec3(0.5f, 0.0f, 0.0f));
  w.Update();
  EXPECT_FALSE(Listed(w.bp(), a, b));
  // Creation's word on the negative capacity, then the pool's refusal of the new pair.
  ASSERT_EQ(w.messages().size(), 2u);
  EXPECT_EQ(w.messages()[0],
            "Simulator::Create - error: 'overlapPairsCount' must be within 0..16777216\n");
  ExpectListsSound(w.bp(), 2);
}

}  // namespace
}  // namespace halvorn
