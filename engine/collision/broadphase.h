#pragma once

#include <cstdint>
#include <limits>

#include "collision/contact_manifold.h"
#include "core/pool.h"

namespace halvorn {

struct Body;
struct Broadphase;
struct Simulator;

constexpr int kAxisCount = 3;
// Every world axis swept: the mask the simulator creates its broadphase with.
constexpr uint8_t kAllAxes = 7;

// One end of a body's box on one axis, a node of that axis' sorted list.
struct Endpoint {
  uint8_t isMax = 0;  // 0 for the box minimum, 1 for its maximum
  float value = 0.0f;
  Body* body = nullptr;
  Endpoint* prev = nullptr;
  Endpoint* next = nullptr;
  uint8_t inUse = 0;
  int32_t bodyId = 0;  // the body's id, kept here so that the sort reads no body record
};
static_assert(sizeof(Endpoint) <= 40, "the id fits the endpoint's padding");

// A body pair whose boxes overlap on every swept axis. In use, the records form a list in
// order of creation that the collision pass walks from Broadphase::firstPair.
struct OverlapPair {
  Body* bodyA = nullptr;
  Body* bodyB = nullptr;
  OverlapPair* next = nullptr;
  OverlapPair* prev = nullptr;
  uint8_t inUse = 0;
  PairHint hint;  // the pair test's memory of the pair (fits the record's padding)
};

// A body's node in the list of registered bodies (Body::broadphaseEntry).
struct BroadphaseEntry {
  Body* body = nullptr;
  BroadphaseEntry* next = nullptr;
  BroadphaseEntry* prev = nullptr;
  uint8_t inUse = 0;
};

// A body registered since the last update, with the body it came from (or none).
struct PendingEntry {
  Body* body;
  Body* hint;
};

// A body's box as its end points hold it.
struct InsertedBox {
  Body* body;
  int32_t id;
  float min[3];
  float max[3];
};

// The coordinate an end point keeps for a box bound. A bound that is not a number would
// leave the list with no order (it compares false with everything) and hide other bodies'
// overlaps; it is kept at +infinity instead, where the list stays sorted and the box
// overlaps nothing.
inline float SweptValue(float v) { return v == v ? v : std::numeric_limits<float>::infinity(); }

// One entry of the pair index: the identifiers of a pair (a < b) and its OverlapPair.
struct PairIndexEntry {
  int32_t a;
  int32_t b;
  uint32_t pair;  // index in the pair pool + 1; 0 marks a free entry
};

// The OverlapPair of each listed body pair, found by the two identifiers: an open-addressing
// table with linear probing, a third larger than the pair pool, so that it never fills and a
// search ends within a few entries. Its size follows the pool, not the body count.
struct PairIndex {
  PairIndexEntry* entries = nullptr;
  uint32_t entryCount = 0;  // entries in the table
  int32_t count = 0;

  // Room for `records` pairs; false (and no table) when the size does not fit a table.
  bool Init(Allocator* allocator, int32_t records);
  void Destroy(Allocator* allocator);
  // The pool index + 1 of the pair a < b, or 0 when it is not listed.
  uint32_t Find(int32_t a, int32_t b) const;
  void Insert(int32_t a, int32_t b, uint32_t pair);
  void Erase(int32_t a, int32_t b);

 private:
  uint32_t Home(int32_t a, int32_t b) const;
  uint32_t Next(uint32_t i) const;
  uint32_t Distance(uint32_t from, uint32_t to) const;
  uint32_t Locate(int32_t a,
                  int32_t b) const;  // the entry of a < b, or the free one ending its probe
};

// The sorted end points of every inserted body on one axis, from the largest value at `head`
// to the smallest at `tail`.
struct AxisList {
  ObjectPool<Endpoint> pool;
  Endpoint* head = nullptr;
  Endpoint* tail = nullptr;
  int32_t axisIndex = 0;
  uint8_t axisBit = 0;
  // Some end point's value changed, or one left the list, since the list was last sorted: a
  // list of resting bodies is neither sorted nor renumbered.
  uint8_t moved = 1;
  Broadphase* broadphase = nullptr;
};

// Values of Body::broadphaseState.
enum BroadphaseState : int32_t {
  kInserted = 0,
  kPending = 1,    // registered, inserted at the next update
  kWithdrawn = 2,  // unregistered while pending; its pending entry is skipped
};

// Sweep-and-prune broadphase: keeps, from one sub-step to the next, the set of body pairs
// whose world boxes overlap strictly on every swept axis. The sorted axis lists are repaired
// by an insertion sort each update, and only pairs whose end points changed order are
// touched. Whether a pair overlaps on an axis is read from the list order itself: every end
// point's position in its list is kept per identifier (`ranks`), so nothing is stored for
// pairs that do not overlap on all axes, and memory grows with the bodies and the pair pool.
struct Broadphase {
  uint8_t axisMask = 0;
  Simulator* simulator = nullptr;
  int32_t rigidCount = 0;
  int32_t animatedCount = 0;
  int32_t bodyCount = 0;  // rigid + animated: identifiers below this are not particles
  int32_t particleCount = 0;
  PendingEntry* pending = nullptr;
  int32_t pendingCount = 0;
  int32_t pendingCapacity = 0;
  ObjectPool<BroadphaseEntry> registered;
  BroadphaseEntry* firstRegistered = nullptr;
  BroadphaseEntry* lastRegistered = nullptr;
  ObjectPool<OverlapPair> pairs;
  OverlapPair* firstPair = nullptr;
  OverlapPair* lastPair = nullptr;
  AxisList axes[kAxisCount];
  PairIndex pairIndex;
  // Per identifier, six positions counted from the head of the axis lists, in end point slot
  // order; -1 while the body has no end points. Renumbered after every sort and insertion.
  int32_t* ranks = nullptr;
  // Work tables of the insertion step. The inserted bodies, their ids and their boxes are
  // copied into contiguous tables while new bodies are compared with all of them; the six
  // bounds are six rows of `insertedCapacity` floats, in end point slot order.
  Body** insertedBodies = nullptr;
  int32_t* insertedIds = nullptr;
  float* insertedBounds = nullptr;
  int32_t insertedCount = 0;
  int32_t insertedCapacity = 0;
  int32_t* insertedRow = nullptr;  // per identifier: its row in the inserted tables
  // Work tables of a sweep over many new bodies (see SweepNewPairs): the rows whose interval
  // is open, each row's place among them, and the overlapping row pairs found.
  int32_t* sweepOpen = nullptr;
  int32_t* sweepPlace = nullptr;
  uint64_t* sweepPairs = nullptr;
  int32_t sweepCapacity = 0;
  Endpoint** mergeScratch = nullptr;  // new end points of one axis, being merged
  Endpoint* layoutScratch = nullptr;  // the end points of one axis, in list order
  int32_t updatesSinceLayout = 0;

  // Allocates every table and pool through the simulator's allocator. When a size cannot
  // be computed or allocated, everything is left empty and false is returned: no body can
  // then be registered and no pair is ever listed.
  bool Init(Simulator* sim, uint8_t mask);
  // Gives every table and pool back to the allocator.
  void Destroy();

  // Makes the body known; it is inserted in the lists at the next Update. False only when
  // no entry is left (a broadphase that failed at creation) or the body's id lies outside
  // the tables (the simulator's terrain body).
  bool Register(Body* body, Body* hint);
  // Removes the body from the lists and gives back every pair it is part of.
  void Unregister(Body* body);
  // Unregister for every registered body at once, in time linear in bodies and pairs; used
  // when the simulator is destroyed.
  void UnregisterAll();
  // Once per sub-step, after every body's world bounds were refreshed.
  void Update();

  int32_t PairCount() const { return pairs.usedCount; }

  // Internal steps of Update, public for testing.
  void SortAxis(AxisList& list, bool suppressToggles);
  bool InsertBody(Body* body, Body* hint, int axis);
  // An end point of Q passed one of P on the axis `bit`: the pair's intervals on that axis
  // begin to overlap (`begins`, a minimum passed a maximum towards the tail) or end to.
  void ToggleAxis(Body* p, Body* q, uint8_t bit, bool begins);
  void ComputePair(Body* b1, Body* b2);

  // On which swept axes the lists order the intervals of identifiers a and b as overlapping.
  uint8_t PairBits(int32_t a, int32_t b) const;
  // The listed OverlapPair of identifiers a and b (in either order), or none.
  OverlapPair* FindPair(int32_t a, int32_t b) const;
  bool IsParticleId(int32_t id) const { return id >= bodyCount; }

 private:
  bool AllocateTables(uint8_t mask);
  void ChangeOverlap(Body* p, int32_t pId, Body* q, int32_t qId, uint8_t bit, bool begins);
  // ChangeOverlap for a pair already known to overlap on every other swept axis.
  void ApplyOverlapChange(Body* p, int32_t pId, Body* q, int32_t qId, bool begins);
  void NumberAxis(const AxisList& list);
  bool OverlapsOnAxis(const int32_t* rp, const int32_t* rq, int axis) const;
  bool OverlapsOnAxesBut(int32_t p, int32_t q, uint8_t bit) const;
  bool TakePair(Body* a, Body* b);
  void ReleasePair(OverlapPair* pair);
  void GatherInserted();
  bool HasEndpoints(const Body* body) const;
  InsertedBox BoxOf(Body* body) const;
  void AppendInserted(Body* body);
  void InsertPendingInTurn();
  void InsertPendingTogether();
  void MergeIntoAxis(int axis, int32_t count);
  void LayOutAxis(AxisList& list);
  bool TakeUp(Body* body);
  bool TakeEndpoints(Body* body, int axis, Endpoint*& lo, Endpoint*& hi);
  void ComputePairsOf(Body* body, int32_t rows);
  bool SweepNewPairs(int32_t firstNew);
  int64_t SweepCost(const AxisList& list) const;
  bool RowsOverlap(int32_t r1, int32_t r2) const;
  void StorePair(Body* b1, Body* b2, uint8_t bits);
  void ReportPairBufferFull();
};

}  // namespace halvorn
