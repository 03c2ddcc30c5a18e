/*
 * Drives a simulator of directly placed boxes and checks the broadphase's lists and pairs against
 * the bodies. Add creates a body, sizes it and places it; Move refreshes the world box that the
 * broadphase compares. After an update, ListedPairs and Listed read the reported pairs, while
 * StrictOverlap and OrderOverlaps work out overlaps independently, from the boxes and from the
 * list order. ExpectListsSound compares stored end points with the current world boxes, so it
 * belongs after an update that followed the last Move.
 */
#include "support/box_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace halvorn {
namespace testing {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kRigid:
      return "rigid";
    case Kind::kParticle:
      return "particle";
    case Kind::kAnimated:
      return "animated";
  }
  // Reached only for a value outside the enum, since every enumerator returns above.
  return "?";
}

SimulatorSizeInfo Sizes(int32_t rigid, int32_t animated, int32_t particles, int32_t pairs) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigid;
  info.animatedBodiesCount = animated;
  info.rigidParticleCount = particles;
  info.overlapPairsCount = pairs;
  // The sum is taken in 64 bits so that large counts cannot overflow before the cap: 600 rigid and
  // 600 animated bodies give 1000, not 1200.
  info.geometriesCount =
      static_cast<int32_t>(std::min<int64_t>(int64_t{rigid} + animated + particles, 1000));
  return info;
}

// capture_ is built from sim_, which works because the header declares sim_ first and members are
// initialised in declaration order.
BoxWorld::BoxWorld(const SimulatorSizeInfo& info)
    : sim_(Simulator::Create(info, nullptr, nullptr)), capture_(sim_) {}

// Members are destroyed after this body has run, so capture_ still exists while the simulator is
// torn down.
BoxWorld::~BoxWorld() { Simulator::Destroy(sim_); }

Body* BoxWorld::Add(Kind kind, const Vec3& centre, const Vec3& half) {
  Body* body = nullptr;
  if (kind == Kind::kAnimated) {
    body = sim_->CreateAnimatedBody();
  } else {
    body = sim_->CreateRigidBody(kind == Kind::kParticle);
  }
  if (body == nullptr || body->AttachGeometry() == nullptr) return nullptr;
  // The size comes first because Move recomputes the world box from it.
  SetHalf(body, half);
  Move(body, centre);
  return body;
}

// Leaves the world box as it was; a caller resizing a placed body must call Move afterwards.
void BoxWorld::SetHalf(Body* body, const Vec3& half) {
  body->boundAxes[0] = Vec3(half.x, 0.0f, 0.0f);
  body->boundAxes[1] = Vec3(0.0f, half.y, 0.0f);
  body->boundAxes[2] = Vec3(0.0f, 0.0f, half.z);
  body->boundCentre = Vec3();
}

void BoxWorld::Move(Body* body, const Vec3& centre) {
  // Sets w to 1 whatever the caller passed, so that the vector is stored as a position.
  const Vec3 p(centre.x, centre.y, centre.z, 1.0f);
  // Particles take this branch too, since Add creates them through CreateRigidBody.
  if (body->isRigid) {
    RigidBody* r = static_cast<RigidBody*>(body);
    r->state.pos = p;
    r->UpdateWorldBounds();
  } else {
    AnimatedBody* a = static_cast<AnimatedBody*>(body);
    a->transform.pos = p;
    a->UpdateWorldBounds();
  }
}

// Puts the lower id first, so that (7, 3) and (3, 7) become the same set key.
IdPair Ordered(int32_t a, int32_t b) { return a < b ? IdPair(a, b) : IdPair(b, a); }

std::set<IdPair> ListedPairs(const Broadphase& bp) {
  std::set<IdPair> out;
  int32_t count = 0;
  for (const OverlapPair* p = bp.firstPair; p != nullptr; p = p->next) {
    EXPECT_EQ(p->inUse, 1);
    const bool fresh = out.insert(Ordered(p->bodyA->id, p->bodyB->id)).second;
    EXPECT_TRUE(fresh) << "pair " << p->bodyA->id << "-" << p->bodyB->id << " listed twice";
    // Counts list entries rather than set members, so a pair listed twice still counts twice
    // against the pool.
    ++count;
  }
  EXPECT_EQ(count, bp.pairs.usedCount);
  return out;
}

bool Listed(const Broadphase& bp, const Body* a, const Body* b) {
  return ListedPairs(bp).count(Ordered(a->id, b->id)) == 1;
}

bool StrictOverlap(const Body* a, const Body* b) {
  for (int i = 0; i < kAxisCount; ++i) {
    // Boxes that only touch, one ending at 1 where the other starts at 1, do not overlap. The
    // negated form also makes a NaN bound count as no overlap.
    if (!(a->worldMin[i] < b->worldMax[i] && a->worldMax[i] > b->worldMin[i])) return false;
  }
  return true;
}

void ExpectListsSound(const Broadphase& bp, int32_t insertedBodies) {
  for (const AxisList& list : bp.axes) {
    // Axes missing from the mask are not swept, so their lists are not checked.
    if ((bp.axisMask & list.axisBit) == 0) continue;
    int32_t count = 0;
    const Endpoint* prev = nullptr;
    std::set<const Body*> maxSeen;
    for (const Endpoint* e = list.head; e != nullptr; e = e->next) {
      // ASSERT leaves this function at the first broken link instead of following a damaged list
      // further; it is available here because the function returns void.
      ASSERT_EQ(e->prev, prev);
      if (prev != nullptr) {
        ASSERT_GE(prev->value, e->value) << "axis " << list.axisIndex;
      }
      const Body* b = e->body;
      ASSERT_EQ(b->endpoints[EndpointSlot(list.axisIndex, e->isMax != 0)], e);
      ASSERT_EQ(e->bodyId, b->id);
      const float v = e->isMax ? b->worldMax[list.axisIndex] : b->worldMin[list.axisIndex];
      // The list holds the SweptValue form of a bound, so the raw bound is converted the same way
      // before comparing.
      ASSERT_EQ(e->value, SweptValue(v));
      if (e->isMax) {
        maxSeen.insert(b);
      } else {
        // The walk goes from large to small, so a body's maximum has to come first even when its
        // box is flat and both values are equal.
        ASSERT_EQ(maxSeen.count(b), 1u) << "minimum of body " << b->id << " before its maximum";
      }
      prev = e;
      ++count;
    }
    ASSERT_EQ(list.tail, prev);
    // Three inserted bodies, for example, must give exactly six end points.
    ASSERT_EQ(count, 2 * insertedBodies);
    ASSERT_EQ(list.pool.usedCount, count);
    // The free records form one list of exactly the rest.
    int32_t free = 0;
    const Endpoint* last = nullptr;
    for (const Endpoint* e = list.pool.firstFree; e != nullptr; e = e->next) {
      ASSERT_EQ(e->inUse, 0);
      ASSERT_EQ(e->prev, last);
      last = e;
      ++free;
    }
    ASSERT_EQ(list.pool.lastFree, last);
    ASSERT_EQ(free, list.pool.freeCount);
    // Used and free records together must fill the pool, so none has dropped out of both lists.
    ASSERT_EQ(free + count, list.pool.capacity);
  }
}

std::set<AxisPair> OrderOverlaps(const Broadphase& bp) {
  std::set<AxisPair> out;
  for (const AxisList& list : bp.axes) {
    std::map<const Endpoint*, int> index;
    std::vector<const Body*> bodies;
    int i = 0;
    for (const Endpoint* e = list.head; e != nullptr; e = e->next) {
      // Positions are compared instead of values, so equal values are judged by the order the list
      // gave them.
      index[e] = i++;
      if (e->isMax) bodies.push_back(e->body);
    }
    const int a = list.axisIndex;
    for (const Body* p : bodies) {
      for (const Body* q : bodies) {
        // Takes each pair once, lower id first, and skips a body paired with itself.
        if (p->id >= q->id) continue;
        // Positions grow towards the tail. For the order max p, max q, min p, min q the minima sit
        // at 2 and 3, behind the other body's maximum at 1 and 0, so the pair overlaps. For max p,
        // min p, max q, min q, min p at 1 comes before max q at 2, so it does not.
        const bool overlap = index[p->endpoints[EndpointSlot(a, false)]] >
                                 index[q->endpoints[EndpointSlot(a, true)]] &&
                             index[q->endpoints[EndpointSlot(a, false)]] >
                                 index[p->endpoints[EndpointSlot(a, true)]];
        if (overlap) out.insert(std::make_tuple(a, p->id, q->id));
      }
    }
  }
  return out;
}

}  // namespace testing
}  // namespace halvorn
