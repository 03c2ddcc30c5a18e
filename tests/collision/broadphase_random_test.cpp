// Checks of the broadphase against brute force: random motion, bounds that are not numbers,
// and insertion onto many equal end points.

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

#include "core/simulator.h"
#include "support/box_world.h"

namespace halvorn {
namespace {

using testing::AxisPair;
using testing::BoxWorld;
using testing::ExpectListsSound;
using testing::IdPair;
using testing::Kind;
using testing::ListedPairs;
using testing::Ordered;
using testing::OrderOverlaps;
using testing::Sizes;
using testing::StrictOverlap;

const Vec3 kHalf(0.5f, 0.5f, 0.5f);

TEST(Broadphase, BoundsThatAreNotNumbersHideNoOtherPair) {
  // A body whose position went bad must not stop the lists from sorting: the other bodies'
  // pairs stay exact, and the body pairs again once its position is sound.
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Vec3 bad;
  };
  const Case cases[] = {
      {"not a number on x", Vec3(kNan, 0.0f, 0.0f)},
      {"not a number everywhere", Vec3(kNan, kNan, kNan)},
      {"infinite on y", Vec3(0.0f, kInf, 0.0f)},
      {"minus infinity on z", Vec3(0.0f, 0.0f, -kInf)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWorld w(Sizes(41, 4, 0, 800));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-2.0f, 2.0f), size(0.2f, 0.8f);
    std::vector<Body*> bodies;
    for (int i = 0; i < 44; ++i) {
      bodies.push_back(w.Add(i < 40 ? Kind::kRigid : Kind::kAnimated,
                             Vec3(pos(rng), pos(rng), pos(rng)),
                             Vec3(size(rng), size(rng), size(rng))));
    }
    w.Update();
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      for (size_t i = 0; i < bodies.size(); ++i) {
        const bool bad = i < 3 && step >= 5 && step < 20;
        BoxWorld::Move(bodies[i], bad ? c.bad : Vec3(pos(rng), pos(rng), pos(rng)));
      }
      // One more body arrives while the bad ones are in the lists.
      if (step == 10) {
        bodies.push_back(w.Add(Kind::kRigid, Vec3(), kHalf));
        ASSERT_NE(bodies.back(), nullptr);
      }
      w.Update();
      // Bad bodies all keep the same coordinate, and equal coordinates keep their order, so
      // a pair of two bad bodies may stay listed; every other pair is exact.
      const bool badNow = step >= 5 && step < 20;
      auto bothBad = [&](const IdPair& p) { return badNow && p.first < 3 && p.second < 3; };
      std::set<IdPair> expected;
      for (size_t i = 0; i < bodies.size(); ++i) {
        for (size_t j = i + 1; j < bodies.size(); ++j) {
          if (StrictOverlap(bodies[i], bodies[j])) {
            expected.insert(Ordered(bodies[i]->id, bodies[j]->id));
          }
        }
      }
      std::set<IdPair> listed = ListedPairs(w.bp());
      for (auto it = listed.begin(); it != listed.end();) {
        it = bothBad(*it) ? listed.erase(it) : std::next(it);
      }
      ASSERT_EQ(listed, expected);
      ASSERT_NO_FATAL_FAILURE(ExpectListsSound(w.bp(), static_cast<int32_t>(bodies.size())));
    }
  }
}

TEST(Broadphase, InsertionOrdersEndPointsByStrictOverlap) {
  // Bodies on a grid of eighths, so that many end points share values, some of no height.
  // However they are inserted (one per update from the head, from a hint body, or all in
  // one update and merged), the lists order every pair of intervals as overlapping exactly
  // when they overlap strictly, and the pairs listed are the strictly overlapping ones.
  enum Mode { kOnePerUpdate, kWithHint, kAllInOneUpdate };
  const Mode modes[] = {kOnePerUpdate, kWithHint, kAllInOneUpdate};
  std::set<AxisPair> first;
  for (Mode mode : modes) {
    SCOPED_TRACE(mode == kOnePerUpdate ? "one per update"
                 : mode == kWithHint   ? "with hint"
                                       : "all in one update");
    BoxWorld w(Sizes(80, 0, 0, 3200));
    std::mt19937 rng(7);
    auto eighths = [&](int lo, int hi) {
      return static_cast<float>(lo + static_cast<int>(rng() % (hi - lo + 1))) / 8.0f;
    };
    std::vector<Body*> bodies;
    for (int i = 0; i < 30; ++i) {
      bodies.push_back(w.Add(Kind::kRigid,
                             Vec3(eighths(-16, 16), eighths(-16, 16), eighths(-16, 16)),
                             Vec3(eighths(1, 6), eighths(1, 6), eighths(1, 6))));
    }
    w.Update();
    for (int i = 0; i < 40; ++i) {
      Body* hint = mode == kWithHint ? bodies[(i * 7) % 30] : nullptr;
      Body* b = w.sim()->CreateRigidBody(false);
      b->collidable = 0;  // registered below
      b->AttachGeometry();
      BoxWorld::SetHalf(b, Vec3(eighths(1, 6), i % 4 == 0 ? 0.0f : eighths(1, 6), eighths(1, 6)));
      BoxWorld::Move(b, Vec3(eighths(-16, 16), eighths(-16, 16), eighths(-16, 16)));
      w.bp().Register(b, hint);
      bodies.push_back(b);
      if (mode != kAllInOneUpdate) w.Update();
    }
    w.Update();
    ExpectListsSound(w.bp(), 70);
    std::set<AxisPair> byValue;
    std::set<IdPair> expected;
    for (size_t i = 0; i < bodies.size(); ++i) {
      for (size_t j = i + 1; j < bodies.size(); ++j) {
        const Body* p = bodies[i];
        const Body* q = bodies[j];
        for (int a = 0; a < kAxisCount; ++a) {
          if (p->worldMin[a] < q->worldMax[a] && q->worldMin[a] < p->worldMax[a]) {
            byValue.insert(std::make_tuple(a, p->id, q->id));
          }
        }
        if (StrictOverlap(p, q)) expected.insert(Ordered(p->id, q->id));
      }
    }
    const std::set<AxisPair> byOrder = OrderOverlaps(w.bp());
    EXPECT_EQ(byOrder, byValue);
    EXPECT_EQ(ListedPairs(w.bp()), expected);
    EXPECT_FALSE(expected.empty());
    if (mode == kOnePerUpdate) first = byOrder;
    EXPECT_EQ(byOrder, first);
  }
}

// The listed pairs in list order.
std::vector<IdPair> ListOrder(const Broadphase& bp) {
  std::vector<IdPair> out;
  for (const OverlapPair* p = bp.firstPair; p != nullptr; p = p->next) {
    out.push_back(Ordered(p->bodyA->id, p->bodyB->id));
  }
  return out;
}

// Records run in order of creation: the list starts with the pairs kept from the last
// update, in their old order, and every pair made by this update comes after them. Pairs of
// bodies that left or came back in between were given back and are made anew.
void ExpectCreationOrder(const std::vector<IdPair>& before, const std::vector<IdPair>& now,
                         const std::set<int32_t>& reregistered) {
  const std::set<IdPair> listed(now.begin(), now.end());
  std::vector<IdPair> kept;
  for (const IdPair& p : before) {
    if (reregistered.count(p.first) == 0 && reregistered.count(p.second) == 0 &&
        listed.count(p) == 1) {
      kept.push_back(p);
    }
  }
  ASSERT_GE(now.size(), kept.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), now.begin()))
      << "a kept pair moved out of creation order";
}

// Random boxes of every kind wander, jump, change size, leave and come back, and more
// arrive during the run; after every update the listed pairs are exactly the registered
// pairs whose boxes overlap strictly on all axes (brute force over all pairs), and the list
// keeps the order in which they were made.
TEST(BroadphaseRandom, ListedPairsMatchBruteForce) {
  struct Case {
    const char* name;
    int32_t rigid, animated, particles;
    int32_t pairCapacity;  // -1: room for every pair
    bool zeroResponses;    // some class pairs get no record when they come together
    bool tower;            // bodies stacked in a few columns that sink together, jostling: many end
                 // points of nearly equal value change order on the level axes every update
    bool stillSpells;  // in every other run of 20 updates nothing moves, while bodies still
                       // arrive, leave and come back (lists left unsorted while still)
  };
  const Case cases[] = {
      {"every kind, room for all", 200, 40, 60, -1, false, false, false},
      {"rigid only, some responses 0", 250, 0, 0, -1, true, false, false},
      {"small pair buffer", 150, 20, 30, 40, false, false, false},
      {"tower of columns", 300, 10, 40, -1, false, true, false},
      {"spells of stillness", 200, 40, 60, -1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = c.rigid + c.animated;
    const int32_t capacity =
        c.pairCapacity >= 0 ? c.pairCapacity : n * (n - 1) / 2 + n * c.particles;
    BoxWorld w(Sizes(c.rigid, c.animated, c.particles, capacity));
    w.sim()->SetLogLevel(0);
    Simulator* sim = w.sim();
    Broadphase& bp = w.bp();
    if (c.zeroResponses) {
      ASSERT_TRUE(sim->SetCollisionResponse(1, 2, 0));
      ASSERT_TRUE(sim->SetCollisionResponse(3, 3, 0));
    }
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto around = [&](float scale) {
      return Vec3(scale * (unit(rng) - 0.5f), scale * (unit(rng) - 0.5f),
                  scale * (unit(rng) - 0.5f));
    };
    // Half extents from 0.1 to 1.0.
    auto randomHalf = [&]() { return Vec3(0.55f, 0.55f, 0.55f) + around(0.9f); };
    const float kRegion = 12.0f;
    // A tower: 3 x 3 columns 1.6 apart, bodies in a column 1.2 apart upwards.
    int32_t towerPlaced = 0;
    auto towerSpot = [&]() {
      const int32_t column = towerPlaced % 9;
      const int32_t level = towerPlaced / 9;
      ++towerPlaced;
      return Vec3(1.6f * static_cast<float>(column % 3 - 1), 1.2f * static_cast<float>(level),
                  1.6f * static_cast<float>(column / 3 - 1)) +
             around(0.1f);
    };
    auto place = [&]() { return c.tower ? towerSpot() : around(kRegion); };

    struct Tracked {
      Body* body;
      Vec3 centre;
      bool registered;
    };
    std::vector<Tracked> bodies;
    int32_t left[3] = {c.rigid, c.particles, c.animated};
    const Kind kinds[3] = {Kind::kRigid, Kind::kParticle, Kind::kAnimated};
    auto add = [&](int kind, int32_t count) {
      for (int32_t i = 0; i < count && left[kind] > 0; ++i, --left[kind]) {
        const Vec3 centre = place();
        Body* b = w.Add(kinds[kind], centre, randomHalf());
        ASSERT_NE(b, nullptr);
        if (c.zeroResponses) {
          ASSERT_TRUE(b->SetResponseClass(static_cast<int32_t>(rng() % 5)));
        }
        bodies.push_back({b, centre, true});
      }
    };
    for (int k = 0; k < 3; ++k) add(k, left[k] / 2);

    std::vector<IdPair> order;
    int32_t blockedSeen = 0;
    bool bufferFilled = false;
    const int kSteps = 300;
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step % 5 == 2) {
        add(0, 3);
        add(1, 1);
        add(2, 1);
      }
      std::set<int32_t> reregistered;
      const bool still = c.stillSpells && (step / 20) % 2 == 1;
      for (Tracked& t : bodies) {
        const float r = unit(rng);
        if (!still) {
          if (r < 0.01f) {
            t.centre = place();  // a jump across the region, or to a new place in the tower
          } else if (c.tower && t.body->isRigid) {
            t.centre += Vec3(0.0f, -0.05f, 0.0f) + around(0.04f);  // sinking together
          } else if (t.body->isRigid || r < 0.1f) {
            t.centre += around(0.15f);
          }
          if (unit(rng) < 0.005f) BoxWorld::SetHalf(t.body, randomHalf());
        }
        BoxWorld::Move(t.body, t.centre);
        const float q = unit(rng);
        if (t.registered && q < 0.003f) {
          bp.Unregister(t.body);
          t.registered = false;
          reregistered.insert(t.body->id);
        } else if (!t.registered && q < 0.05f) {
          ASSERT_TRUE(bp.Register(t.body, nullptr));
          t.registered = true;
        }
      }
      bp.Update();
      const std::vector<IdPair> orderNow = ListOrder(bp);
      ASSERT_NO_FATAL_FAILURE(ExpectCreationOrder(order, orderNow, reregistered));
      order = orderNow;

      std::set<IdPair> expected;
      std::set<IdPair> required;  // overlapping pairs that must have a record
      int32_t inserted = 0;
      for (size_t i = 0; i < bodies.size(); ++i) {
        if (!bodies[i].registered) continue;
        ++inserted;
        const Body* a = bodies[i].body;
        for (size_t j = i + 1; j < bodies.size(); ++j) {
          const Body* b = bodies[j].body;
          if (!bodies[j].registered || (bp.IsParticleId(a->id) && bp.IsParticleId(b->id)) ||
              !StrictOverlap(a, b)) {
            continue;
          }
          expected.insert(Ordered(a->id, b->id));
          if (sim->CollisionResponse(a->responseClass, b->responseClass) != 0) {
            required.insert(Ordered(a->id, b->id));
          }
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectListsSound(bp, inserted));
      const std::set<IdPair> listed = ListedPairs(bp);
      if (c.pairCapacity < 0 && !c.zeroResponses) {
        ASSERT_EQ(listed, expected);
        continue;
      }
      // Every listed pair overlaps; a full buffer leaves some overlaps untracked, and a
      // response of 0 keeps out only the pairs that came together by moving.
      for (const IdPair& p : listed) {
        ASSERT_EQ(expected.count(p), 1u) << p.first << "-" << p.second;
      }
      ASSERT_LE(static_cast<int32_t>(listed.size()), capacity);
      if (c.pairCapacity < 0) {
        for (const IdPair& p : required) {
          ASSERT_EQ(listed.count(p), 1u) << p.first << "-" << p.second;
        }
        blockedSeen += static_cast<int32_t>(expected.size() - required.size());
      }
      bufferFilled = bufferFilled || static_cast<int32_t>(listed.size()) == capacity;
    }
    EXPECT_EQ(left[0] + left[1] + left[2], 0) << "every body took part";
    if (c.zeroResponses) {
      EXPECT_GT(blockedSeen, 0) << "the run had pairs with response 0";
    }
    if (c.pairCapacity >= 0) {
      EXPECT_TRUE(bufferFilled) << "the run filled the pair buffer";
    }
  }
}

// Many bodies arriving in one update are paired as if each were compared in turn with all
// bodies before it: for each new body in order of registration, its overlaps with earlier
// bodies in the same order, first body as given by the pair rule. Scattered bodies are paired
// by a sweep; crowded ones have more pairs than it holds and are compared body by body.
TEST(BroadphaseRandom, BodiesArrivingTogetherArePairedInRegistrationOrder) {
  struct Case {
    const char* name;
    int32_t rigid, animated, particles;
    float region;          // bodies are centred in a cube of this edge
    int32_t firstBatch;    // bodies inserted by an update before the others
    int32_t pairCapacity;  // -1: room for every pair
  };
  const Case cases[] = {
      {"scattered", 300, 20, 80, 24.0f, 0, -1},
      {"scattered, onto bodies already inserted", 300, 20, 80, 24.0f, 150, -1},
      {"crowded", 60, 4, 16, 2.0f, 0, -1},
      {"crowded onto bodies already inserted", 60, 4, 16, 2.0f, 30, -1},
      {"scattered, small pair buffer", 300, 20, 80, 24.0f, 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t total = c.rigid + c.animated + c.particles;
    const int32_t capacity = c.pairCapacity >= 0 ? c.pairCapacity : total * total;
    BoxWorld w(Sizes(c.rigid, c.animated, c.particles, capacity));
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-0.5f * c.region, 0.5f * c.region);
    std::uniform_real_distribution<float> half(0.1f, 1.0f);
    std::vector<Body*> bodies;
    for (int32_t i = 0; i < total; ++i) {
      const Kind kind =
          i % 5 == 4 ? Kind::kParticle : (i % 16 == 3 ? Kind::kAnimated : Kind::kRigid);
      Body* b =
          w.Add(kind, Vec3(pos(rng), pos(rng), pos(rng)), Vec3(half(rng), half(rng), half(rng)));
      if (b == nullptr) continue;  // that kind's pool is used up
      bodies.push_back(b);
      if (static_cast<int32_t>(bodies.size()) == c.firstBatch) w.Update();
    }
    w.Update();

    std::vector<IdPair> expected;  // (bodyA, bodyB)
    for (size_t v = 0; v < bodies.size(); ++v) {
      for (size_t u = 0; u < v; ++u) {
        const Body* bv = bodies[v];
        const Body* bu = bodies[u];
        if ((w.bp().IsParticleId(bv->id) && w.bp().IsParticleId(bu->id)) ||
            !StrictOverlap(bv, bu)) {
          continue;
        }
        const bool vParticle = bv->isRigid && static_cast<const RigidBody*>(bv)->isParticle;
        const bool vFirst = (bv->isRigid && !vParticle) || (bv->isRigid && !bu->isRigid);
        expected.push_back(vFirst ? IdPair(bv->id, bu->id) : IdPair(bu->id, bv->id));
      }
    }
    ASSERT_GT(expected.size(), 20u);
    std::vector<IdPair> listed;
    for (const OverlapPair* p = w.bp().firstPair; p != nullptr; p = p->next) {
      listed.emplace_back(p->bodyA->id, p->bodyB->id);
    }
    const size_t kept = std::min(expected.size(), static_cast<size_t>(capacity));
    EXPECT_EQ(listed, std::vector<IdPair>(expected.begin(), expected.begin() + kept));
    EXPECT_EQ(w.messages().size(), expected.size() - kept);
  }
}

}  // namespace
}  // namespace halvorn
