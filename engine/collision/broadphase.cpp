#include "collision/broadphase.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/simulator.h"

namespace halvorn {

namespace {

// Ranks kept per identifier: one per end point slot.
constexpr int kRanksPerBody = 2 * kAxisCount;

// Pending bodies from which on an update merges them into the lists all at once.
constexpr int32_t kInsertTogether = 16;

// Updates between two layouts of the end point records in list order (see LayOutAxis);
// bodies move little per update, so the layout decays slowly.
constexpr int32_t kLayoutInterval = 64;

// Room for overlapping pairs per body that a sweep over new bodies collects before it falls
// back to comparing each new body with every inserted one (see SweepNewPairs).
constexpr int32_t kSweepPairsPerBody = 2;

// Inserted boxes whose overlap with a new body is computed in one go (see ComputePairsOf).
constexpr int32_t kCompareBlock = 64;

Endpoint* MinEndpoint(const Body* body, int axis) {
  return body->endpoints[EndpointSlot(axis, false)];
}

Endpoint* MaxEndpoint(const Body* body, int axis) {
  return body->endpoints[EndpointSlot(axis, true)];
}

bool InUse(const Body* body) {
  return body->isRigid ? static_cast<const RigidBody*>(body)->inUse != 0
                       : static_cast<const AnimatedBody*>(body)->inUse != 0;
}

bool IsRigidNonParticle(const Body* body) {
  return body->isRigid && static_cast<const RigidBody*>(body)->isParticle == 0;
}

// The rank table of a large simulator spans megabytes and is read at random by the sort;
// large pages spare most of the address translation misses. Only advice: the block is the
// allocator's, and nothing changes where the advice is not taken.
void AdviseLargePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (bytes < 2 * kLargePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// Takes `count` elements of T from the allocator; false when the size does not fit a table.
template <typename T>
bool AllocateArray(Allocator* allocator, int64_t count, T*& out) {
  out = nullptr;
  if (count == 0) return true;
  const size_t bytes = TableBytes(count, sizeof(T));
  if (bytes == 0) return false;
  out = static_cast<T*>(allocator->Alloc(bytes, 0));
  if (out == nullptr) return false;
  AdviseLargePages(out, bytes);
  std::memset(static_cast<void*>(out), 0, bytes);
  return true;
}

// Sorted-list links: `x` goes immediately before `at`, or to the tail when `at` is none.
void LinkBefore(AxisList& list, Endpoint* x, Endpoint* at) {
  x->next = at;
  x->prev = at != nullptr ? at->prev : list.tail;
  if (x->prev != nullptr) {
    x->prev->next = x;
  } else {
    list.head = x;
  }
  if (at != nullptr) {
    at->prev = x;
  } else {
    list.tail = x;
  }
}

void Unlink(AxisList& list, Endpoint* x) { UnlinkFrom(list.head, list.tail, x); }

// Whether a sorted-list walk of `x` towards the tail passes `s`. Values compare strictly,
// so equal values keep their order; a minimum always passes its own maximum and a maximum
// never passes its own minimum, which keeps every body's minimum on the tail side.
bool Passes(const Endpoint* x, const Endpoint* s) {
  if (s->body == x->body) return x->isMax == 0;
  return s->value > x->value;
}

// Where a new endpoint goes: before the first endpoint from the head for which `before`
// holds, or at the tail (none). `before` must turn true once along a sorted list and stay
// true, so the search may start anywhere; `start` (or the head) is where it starts.
template <typename Before>
Endpoint* FindPlace(const AxisList& list, Endpoint* start, Before before) {
  Endpoint* at = start != nullptr ? start : list.head;
  if (at == nullptr) return nullptr;
  if (before(at)) {
    while (at->prev != nullptr && before(at->prev)) at = at->prev;
    return at;
  }
  while (at != nullptr && !before(at)) at = at->next;
  return at;
}

}  // namespace

bool PairIndex::Init(Allocator* allocator, int32_t records) {
  *this = PairIndex();
  if (records <= 0) return true;
  // At most three quarters full, so that every probe meets a free entry within a few steps.
  const int64_t size = int64_t{records} + records / 3 + 1;
  if (!AllocateArray(allocator, size, entries)) return false;
  entryCount = static_cast<uint32_t>(size);
  return true;
}

void PairIndex::Destroy(Allocator* allocator) {
  if (entries != nullptr && allocator != nullptr) allocator->Free(entries);
  *this = PairIndex();
}

// The top 32 bits of the mixed key, scaled to the table size.
uint32_t PairIndex::Home(int32_t a, int32_t b) const {
  const uint64_t key =
      (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  const uint64_t mixed = (key * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<uint32_t>((mixed * entryCount) >> 32);
}

uint32_t PairIndex::Next(uint32_t i) const { return i + 1 < entryCount ? i + 1 : 0; }

// Steps from entry `from` forwards to entry `to`, wrapping around the end.
uint32_t PairIndex::Distance(uint32_t from, uint32_t to) const {
  return to >= from ? to - from : to + entryCount - from;
}

uint32_t PairIndex::Locate(int32_t a, int32_t b) const {
  uint32_t i = Home(a, b);
  while (entries[i].pair != 0 && (entries[i].a != a || entries[i].b != b)) i = Next(i);
  return i;
}

uint32_t PairIndex::Find(int32_t a, int32_t b) const {
  if (entries == nullptr) return 0;
  return entries[Locate(a, b)].pair;
}

void PairIndex::Insert(int32_t a, int32_t b, uint32_t pair) {
  // The table is larger than the pool, and only pairs with a record are entered: a free
  // entry is always left.
  assert(entries != nullptr && static_cast<uint32_t>(count) + 1 < entryCount);
  PairIndexEntry& e = entries[Locate(a, b)];
  if (e.pair == 0) ++count;
  e = PairIndexEntry{a, b, pair};
}

// Removal without markers: the entries after the freed one, up to the next free entry, move
// back into it when their home does not lie between, so that every probe stays unbroken.
void PairIndex::Erase(int32_t a, int32_t b) {
  if (entries == nullptr) return;
  uint32_t hole = Locate(a, b);
  if (entries[hole].pair == 0) return;
  --count;
  for (uint32_t j = Next(hole); entries[j].pair != 0; j = Next(j)) {
    const uint32_t home = Home(entries[j].a, entries[j].b);
    // Distances along the probe direction: the entry may fill the hole when its home is no
    // farther from it than the hole is.
    if (Distance(home, j) >= Distance(hole, j)) {
      entries[hole] = entries[j];
      hole = j;
    }
  }
  entries[hole].pair = 0;
}

bool Broadphase::Init(Simulator* sim, uint8_t mask) {
  *this = Broadphase();
  simulator = sim;
  for (int i = 0; i < kAxisCount; ++i) {
    axes[i].axisIndex = i;
    axes[i].axisBit = static_cast<uint8_t>(1u << i);
    axes[i].broadphase = this;
    axes[i].pool.allocator = sim->allocator;
  }
  registered.allocator = sim->allocator;
  pairs.allocator = sim->allocator;
  if (AllocateTables(mask & kAllAxes)) return true;
  Destroy();
  return false;
}

bool Broadphase::AllocateTables(uint8_t mask) {
  const SimulatorSizeInfo& info = simulator->sizeInfo;
  // Identifiers are laid out from the rigid and animated counts, so those must be sound; a
  // negative particle count means an empty particle pool, hence no particles.
  if (info.rigidBodiesCount < 0 || info.animatedBodiesCount < 0) return false;
  const int64_t n = int64_t{info.rigidBodiesCount} + info.animatedBodiesCount;
  const int64_t p = info.rigidParticleCount > 0 ? info.rigidParticleCount : 0;
  // Every identifier and twice their number (the end points of one axis) stay 32-bit.
  if (n + p > INT32_MAX / 2) return false;

  Allocator* allocator = simulator->allocator;
  axisMask = mask;
  rigidCount = info.rigidBodiesCount;
  animatedCount = info.animatedBodiesCount;
  bodyCount = static_cast<int32_t>(n);
  particleCount = static_cast<int32_t>(p);
  const int32_t all = static_cast<int32_t>(n + p);

  // Sizes are computed in 64 bits; TableBytes refuses anything beyond the largest table.
  if (!AllocateArray(allocator, kRanksPerBody * int64_t{all}, ranks)) return false;
  if (!AllocateArray(allocator, all, pending)) return false;
  pendingCapacity = all;
  if (!AllocateArray(allocator, all, insertedBodies)) return false;
  if (!AllocateArray(allocator, all, insertedIds)) return false;
  if (!AllocateArray(allocator, 2 * kAxisCount * int64_t{all}, insertedBounds)) return false;
  insertedCapacity = all;
  if (!AllocateArray(allocator, all, insertedRow)) return false;
  if (!AllocateArray(allocator, all, sweepOpen)) return false;
  if (!AllocateArray(allocator, all, sweepPlace)) return false;
  if (!AllocateArray(allocator, kSweepPairsPerBody * int64_t{all}, sweepPairs)) return false;
  sweepCapacity = kSweepPairsPerBody * all;
  if (!AllocateArray(allocator, 2 * int64_t{all}, mergeScratch)) return false;
  if (!AllocateArray(allocator, 2 * int64_t{all}, layoutScratch)) return false;
  if (!registered.Init(allocator, all)) return false;
  for (int i = 0; i < kAxisCount; ++i) {
    if ((mask & axes[i].axisBit) == 0) continue;
    if (!axes[i].pool.Init(allocator, 2 * all)) return false;
  }
  // Like every pool, a pair pool that cannot be had is empty: each overlap then reports
  // that the buffer is full. Without its index the pool is given up the same way. Its records
  // are written as pairs first need them: capacities are set for the worst heap, and most of
  // the pool is never used.
  if (pairs.Init(allocator, info.overlapPairsCount, true) &&
      !pairIndex.Init(allocator, pairs.capacity)) {
    pairs.Destroy();
  }
  return true;
}

void Broadphase::Destroy() {
  Allocator* allocator = simulator != nullptr ? simulator->allocator : nullptr;
  if (allocator != nullptr) {
    if (ranks != nullptr) allocator->Free(ranks);
    if (pending != nullptr) allocator->Free(pending);
    if (insertedBodies != nullptr) allocator->Free(insertedBodies);
    if (insertedIds != nullptr) allocator->Free(insertedIds);
    if (insertedBounds != nullptr) allocator->Free(insertedBounds);
    if (insertedRow != nullptr) allocator->Free(insertedRow);
    if (sweepOpen != nullptr) allocator->Free(sweepOpen);
    if (sweepPlace != nullptr) allocator->Free(sweepPlace);
    if (sweepPairs != nullptr) allocator->Free(sweepPairs);
    if (mergeScratch != nullptr) allocator->Free(mergeScratch);
    if (layoutScratch != nullptr) allocator->Free(layoutScratch);
  }
  pairIndex.Destroy(allocator);
  ranks = nullptr;
  pending = nullptr;
  pendingCount = pendingCapacity = 0;
  insertedBodies = nullptr;
  insertedIds = nullptr;
  insertedBounds = nullptr;
  insertedCount = insertedCapacity = 0;
  insertedRow = nullptr;
  sweepOpen = sweepPlace = nullptr;
  sweepPairs = nullptr;
  sweepCapacity = 0;
  mergeScratch = nullptr;
  layoutScratch = nullptr;
  registered.Destroy();
  firstRegistered = lastRegistered = nullptr;
  pairs.Destroy();
  firstPair = lastPair = nullptr;
  for (AxisList& list : axes) {
    list.pool.Destroy();
    list.head = list.tail = nullptr;
  }
  rigidCount = animatedCount = bodyCount = particleCount = 0;
  axisMask = 0;
}

uint8_t Broadphase::PairBits(int32_t a, int32_t b) const {
  const int32_t all = bodyCount + particleCount;
  if (a < 0 || b < 0 || a >= all || b >= all || a == b) return 0;
  const int32_t* ra = ranks + kRanksPerBody * static_cast<int64_t>(a);
  const int32_t* rb = ranks + kRanksPerBody * static_cast<int64_t>(b);
  uint8_t bits = 0;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    if ((axisMask & axes[axis].axisBit) != 0 && OverlapsOnAxis(ra, rb, axis)) {
      bits = static_cast<uint8_t>(bits | axes[axis].axisBit);
    }
  }
  return bits;
}

OverlapPair* Broadphase::FindPair(int32_t a, int32_t b) const {
  const uint32_t pair = a < b ? pairIndex.Find(a, b) : pairIndex.Find(b, a);
  return pair != 0 ? &pairs.records[pair - 1] : nullptr;
}

bool Broadphase::Register(Body* body, Body* hint) {
  if (body->broadphaseEntry != nullptr) return true;
  // The tables are indexed by identifier; a body from outside them cannot be tracked.
  if (body->id < 0 || body->id >= bodyCount + particleCount) return false;
  if (pendingCount >= pendingCapacity) return false;
  BroadphaseEntry* entry = registered.Take();
  if (entry == nullptr) return false;
  pending[pendingCount++] = PendingEntry{body, hint};
  entry->body = body;
  LinkAtTail(firstRegistered, lastRegistered, entry);
  body->broadphaseEntry = entry;
  body->broadphaseState = kPending;
  return true;
}

void Broadphase::Unregister(Body* body) {
  BroadphaseEntry* entry = body->broadphaseEntry;
  if (entry == nullptr) return;
  if (body->broadphaseState == kPending) body->broadphaseState = kWithdrawn;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    AxisList& list = axes[axis];
    for (int end = 0; end < 2; ++end) {
      Endpoint*& e = body->endpoints[EndpointSlot(axis, end == 1)];
      if (e == nullptr) continue;
      Unlink(list, e);
      list.pool.Release(e);
      list.moved = 1;
      e = nullptr;
    }
  }
  UnlinkFrom(firstRegistered, lastRegistered, entry);
  entry->body = nullptr;
  registered.Release(entry);
  body->broadphaseEntry = nullptr;

  OverlapPair* pair = firstPair;
  while (pair != nullptr) {
    OverlapPair* next = pair->next;
    if (pair->bodyA == body || pair->bodyB == body) ReleasePair(pair);
    pair = next;
  }
}

void Broadphase::UnregisterAll() {
  for (BroadphaseEntry* e = firstRegistered; e != nullptr;) {
    BroadphaseEntry* next = e->next;
    Body* body = e->body;
    if (body->broadphaseState == kPending) body->broadphaseState = kWithdrawn;
    for (int slot = 0; slot < 2 * kAxisCount; ++slot) {
      Endpoint* end = body->endpoints[slot];
      if (end == nullptr) continue;
      axes[slot / 2].pool.Release(end);
      body->endpoints[slot] = nullptr;
    }
    body->broadphaseEntry = nullptr;
    e->body = nullptr;
    registered.Release(e);
    e = next;
  }
  firstRegistered = lastRegistered = nullptr;
  for (AxisList& list : axes) list.head = list.tail = nullptr;
  while (firstPair != nullptr) ReleasePair(firstPair);
}

void Broadphase::Update() {
  for (AxisList& list : axes) {
    if ((axisMask & list.axisBit) == 0 || !list.moved) continue;
    SortAxis(list, false);
    list.moved = 0;
  }
  ++updatesSinceLayout;
  if (pendingCount > 0) {
    GatherInserted();
    if (pendingCount >= kInsertTogether) {
      InsertPendingTogether();
    } else {
      InsertPendingInTurn();
    }
    pendingCount = 0;
    for (AxisList& list : axes) {
      if ((axisMask & list.axisBit) != 0) NumberAxis(list);
    }
    updatesSinceLayout = kLayoutInterval;
  }
  if (updatesSinceLayout >= kLayoutInterval) {
    for (AxisList& list : axes) {
      if ((axisMask & list.axisBit) != 0) LayOutAxis(list);
    }
    updatesSinceLayout = 0;
  }
}

// Copies the end points of a list into the first records of its pool in list order, and
// links the remaining records free in array order: the sort then walks memory in order
// instead of jumping through the pool. Records move, so the bodies' references follow.
void Broadphase::LayOutAxis(AxisList& list) {
  ObjectPool<Endpoint>& pool = list.pool;
  int32_t n = 0;
  for (const Endpoint* e = list.head; e != nullptr; e = e->next) layoutScratch[n++] = *e;
  Endpoint* records = pool.records;
  for (int32_t i = 0; i < n; ++i) {
    Endpoint& r = records[i];
    r = layoutScratch[i];
    r.prev = i > 0 ? &records[i - 1] : nullptr;
    r.next = i + 1 < n ? &records[i + 1] : nullptr;
    r.body->endpoints[EndpointSlot(list.axisIndex, r.isMax != 0)] = &r;
  }
  list.head = n > 0 ? &records[0] : nullptr;
  list.tail = n > 0 ? &records[n - 1] : nullptr;
  for (int32_t i = n; i < pool.capacity; ++i) {
    Endpoint& r = records[i];
    r = Endpoint();
    r.prev = i > n ? &records[i - 1] : nullptr;
    r.next = i + 1 < pool.capacity ? &records[i + 1] : nullptr;
  }
  pool.firstFree = n < pool.capacity ? &records[n] : nullptr;
  pool.lastFree = n < pool.capacity ? &records[pool.capacity - 1] : nullptr;
  assert(pool.usedCount == n && pool.freeCount == pool.capacity - n);
}

void Broadphase::InsertPendingInTurn() {
  // The search for the new end points starts at the hint, or else at the body inserted just
  // before, which bodies created in a row usually lie close to.
  Body* previous = nullptr;
  for (int32_t i = 0; i < pendingCount; ++i) {
    const PendingEntry& entry = pending[i];
    if (!TakeUp(entry.body)) continue;
    Body* start = entry.hint != nullptr ? entry.hint : previous;
    for (int axis = 0; axis < kAxisCount; ++axis) {
      if ((axisMask & axes[axis].axisBit) != 0) InsertBody(entry.body, start, axis);
    }
    if (!HasEndpoints(entry.body)) continue;
    ComputePairsOf(entry.body, insertedCount);
    AppendInserted(entry.body);
    previous = entry.body;
  }
}

// Many bodies at once (a scene being built): their end points are sorted and merged into
// each list in one pass, which ends in the same places as inserting them one by one.
void Broadphase::InsertPendingTogether() {
  int32_t accepted = 0;
  for (int32_t i = 0; i < pendingCount; ++i) {
    if (TakeUp(pending[i].body)) pending[accepted++] = pending[i];
  }
  for (int axis = 0; axis < kAxisCount; ++axis) {
    if ((axisMask & axes[axis].axisBit) != 0) MergeIntoAxis(axis, accepted);
  }
  const int32_t firstNew = insertedCount;
  for (int32_t i = 0; i < accepted; ++i) {
    if (HasEndpoints(pending[i].body)) AppendInserted(pending[i].body);
  }
  if (SweepNewPairs(firstNew)) return;
  for (int32_t row = firstNew; row < insertedCount; ++row) {
    ComputePairsOf(insertedBodies[row], row);
  }
}

// The pairs ComputePairsOf would find for every new row, without comparing each with all:
// one axis list (the one where the fewest intervals are open at once) is swept from its
// smallest value, and every row whose minimum is met is compared with the rows then open.
// Any two intervals that overlap strictly are open together, since the list is sorted. The
// pairs are then made in ComputePairsOf's order: by the later row, then the earlier. False,
// with nothing made, when more pairs turn up than the table holds.
bool Broadphase::SweepNewPairs(int32_t firstNew) {
  const AxisList* best = nullptr;
  int64_t bestCost = 0;
  for (const AxisList& list : axes) {
    if ((axisMask & list.axisBit) == 0) continue;
    const int64_t cost = SweepCost(list);
    if (best == nullptr || cost < bestCost) {
      best = &list;
      bestCost = cost;
    }
  }
  if (best == nullptr) return false;
  int32_t found = 0;
  int32_t open = 0;
  for (const Endpoint* e = best->tail; e != nullptr; e = e->prev) {
    const int32_t row = insertedRow[e->bodyId];
    if (e->isMax != 0) {
      const int32_t last = sweepOpen[--open];
      sweepOpen[sweepPlace[row]] = last;
      sweepPlace[last] = sweepPlace[row];
      continue;
    }
    const bool particle = IsParticleId(e->bodyId);
    for (int32_t k = 0; k < open; ++k) {
      const int32_t other = sweepOpen[k];
      if (std::max(row, other) < firstNew || !RowsOverlap(row, other)) continue;
      if (particle && IsParticleId(insertedIds[other])) continue;
      if (found == sweepCapacity) return false;
      const uint32_t later = static_cast<uint32_t>(std::max(row, other));
      const uint32_t earlier = static_cast<uint32_t>(std::min(row, other));
      sweepPairs[found++] = (uint64_t{later} << 32) | earlier;
    }
    sweepPlace[row] = open;
    sweepOpen[open++] = row;
  }
  std::sort(sweepPairs, sweepPairs + found);
  for (int32_t i = 0; i < found; ++i) {
    StorePair(insertedBodies[sweepPairs[i] >> 32], insertedBodies[sweepPairs[i] & 0xffffffffu],
              axisMask);
  }
  return true;
}

// Comparisons a sweep of the list makes: the intervals open at each minimum, summed.
int64_t Broadphase::SweepCost(const AxisList& list) const {
  int64_t cost = 0;
  int64_t open = 0;
  for (const Endpoint* e = list.tail; e != nullptr; e = e->prev) {
    if (e->isMax != 0) {
      --open;
    } else {
      cost += open++;
    }
  }
  return cost;
}

// Strict overlap on every swept axis of two rows of the inserted tables.
bool Broadphase::RowsOverlap(int32_t r1, int32_t r2) const {
  for (int axis = 0; axis < kAxisCount; ++axis) {
    if ((axisMask & axes[axis].axisBit) == 0) continue;
    const float* lo = insertedBounds + EndpointSlot(axis, false) * insertedCapacity;
    const float* hi = insertedBounds + EndpointSlot(axis, true) * insertedCapacity;
    if (!(lo[r1] < hi[r2] && hi[r1] > lo[r2])) return false;
  }
  return true;
}

void Broadphase::MergeIntoAxis(int axis, int32_t count) {
  AxisList& list = axes[axis];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    Body* body = pending[i].body;
    // A box of no extent keeps the placement of its own (see InsertBody).
    if (SweptValue(body->worldMin[axis]) == SweptValue(body->worldMax[axis])) continue;
    Endpoint* lo;
    Endpoint* hi;
    if (!TakeEndpoints(body, axis, lo, hi)) continue;
    mergeScratch[n++] = lo;
    mergeScratch[n++] = hi;
  }
  // From the largest value down; at equal values minima first, so that a new minimum lies
  // on the head side of every equal value and a new maximum on the tail side.
  std::sort(mergeScratch, mergeScratch + n, [](const Endpoint* a, const Endpoint* b) {
    if (a->value != b->value) return a->value > b->value;
    return a->isMax < b->isMax;
  });
  Endpoint* at = list.head;
  for (int32_t i = 0; i < n; ++i) {
    Endpoint* e = mergeScratch[i];
    if (e->isMax == 0) {
      while (at != nullptr && at->value > e->value) at = at->next;
    } else {
      while (at != nullptr && at->value >= e->value) at = at->next;
    }
    LinkBefore(list, e, at);
  }
  for (int32_t i = 0; i < count; ++i) {
    Body* body = pending[i].body;
    if (MinEndpoint(body, axis) == nullptr) InsertBody(body, nullptr, axis);
  }
}

void Broadphase::GatherInserted() {
  insertedCount = 0;
  for (BroadphaseEntry* e = firstRegistered; e != nullptr; e = e->next) {
    if (HasEndpoints(e->body)) AppendInserted(e->body);
  }
}

bool Broadphase::HasEndpoints(const Body* body) const {
  for (int axis = 0; axis < kAxisCount; ++axis) {
    if ((axisMask & axes[axis].axisBit) != 0) return MinEndpoint(body, axis) != nullptr;
  }
  return false;
}

InsertedBox Broadphase::BoxOf(Body* body) const {
  InsertedBox box;
  box.body = body;
  box.id = body->id;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    const Endpoint* lo = MinEndpoint(body, axis);
    const Endpoint* hi = MaxEndpoint(body, axis);
    box.min[axis] = lo != nullptr ? lo->value : 0.0f;
    box.max[axis] = hi != nullptr ? hi->value : 0.0f;
  }
  return box;
}

void Broadphase::AppendInserted(Body* body) {
  assert(insertedCount < insertedCapacity);
  const InsertedBox box = BoxOf(body);
  const int32_t i = insertedCount++;
  insertedRow[box.id] = i;
  insertedBodies[i] = body;
  insertedIds[i] = box.id;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    insertedBounds[EndpointSlot(axis, false) * insertedCapacity + i] = box.min[axis];
    insertedBounds[EndpointSlot(axis, true) * insertedCapacity + i] = box.max[axis];
  }
}

bool Broadphase::TakeUp(Body* body) {
  // Only a body still waiting is inserted: one withdrawn before this update, released to
  // its pool, or already inserted through an earlier entry is skipped.
  if (body->broadphaseState != kPending || !InUse(body)) return false;
  body->broadphaseState = kInserted;
  if (body->isRigid) {
    static_cast<RigidBody*>(body)->UpdateWorldBounds();
  } else {
    static_cast<AnimatedBody*>(body)->UpdateWorldBounds();
  }
  for (int slot = 0; slot < 2 * kAxisCount; ++slot) body->endpoints[slot] = nullptr;
  int32_t* own = ranks + kRanksPerBody * static_cast<int64_t>(body->id);
  for (int slot = 0; slot < kRanksPerBody; ++slot) own[slot] = -1;
  return true;
}

// ComputePair against the first `rows` inserted bodies, in the order of the tables: the overlap
// bits of a block of boxes first, in one branch-free loop over the bounds tables, then a
// record for each box that overlaps on every swept axis.
void Broadphase::ComputePairsOf(Body* body, int32_t rows) {
  const InsertedBox self = BoxOf(body);
  const bool particle = IsParticleId(self.id);
  const float* bounds[2 * kAxisCount];
  for (int k = 0; k < 2 * kAxisCount; ++k) bounds[k] = insertedBounds + k * insertedCapacity;
  uint8_t bits[kCompareBlock];
  for (int32_t first = 0; first < rows; first += kCompareBlock) {
    const int32_t n = std::min(kCompareBlock, rows - first);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = first + k;
      uint32_t b = 0;
      for (int axis = 0; axis < kAxisCount; ++axis) {
        const bool overlap =
            (self.min[axis] < bounds[2 * axis + 1][i]) & (self.max[axis] > bounds[2 * axis][i]);
        b |= static_cast<uint32_t>(overlap) << axis;
      }
      bits[k] = static_cast<uint8_t>(b & axisMask);
    }
    for (int32_t k = 0; k < n; ++k) {
      if (bits[k] != axisMask) continue;
      const int32_t i = first + k;
      if (particle && IsParticleId(insertedIds[i])) continue;
      StorePair(body, insertedBodies[i], bits[k]);
    }
  }
}

bool Broadphase::TakeEndpoints(Body* body, int axis, Endpoint*& lo, Endpoint*& hi) {
  AxisList& list = axes[axis];
  lo = list.pool.Take();
  hi = list.pool.Take();
  if (lo == nullptr || hi == nullptr) {
    if (lo != nullptr) list.pool.Release(lo);
    if (hi != nullptr) list.pool.Release(hi);
    return false;
  }
  lo->isMax = 0;
  hi->isMax = 1;
  lo->body = hi->body = body;
  lo->bodyId = hi->bodyId = body->id;
  lo->value = SweptValue(body->worldMin[axis]);
  hi->value = SweptValue(body->worldMax[axis]);
  body->endpoints[EndpointSlot(axis, false)] = lo;
  body->endpoints[EndpointSlot(axis, true)] = hi;
  return true;
}

bool Broadphase::InsertBody(Body* body, Body* hint, int axis) {
  AxisList& list = axes[axis];
  Endpoint* lo;
  Endpoint* hi;
  if (!TakeEndpoints(body, axis, lo, hi)) return false;

  // Ties: a new minimum goes on the head side of equal values and a new maximum on their
  // tail side, so boxes that merely touch do not overlap. A box of no extent on this axis
  // goes between the equal minima and the equal maxima, which touches neither.
  const float vlo = lo->value;
  const float vhi = hi->value;
  Endpoint* start = hint != nullptr ? MinEndpoint(hint, axis) : nullptr;
  Endpoint* atLo;
  Endpoint* atHi;
  if (vlo == vhi) {
    atLo = FindPlace(list, start, [vlo](const Endpoint* s) {
      return s->value < vlo || (s->value == vlo && s->isMax != 0);
    });
    atHi = atLo;
  } else {
    atLo = FindPlace(list, start, [vlo](const Endpoint* s) { return s->value <= vlo; });
    atHi = FindPlace(list, atLo != nullptr ? atLo : list.tail,
                     [vhi](const Endpoint* s) { return s->value < vhi; });
  }
  LinkBefore(list, lo, atLo);
  LinkBefore(list, hi, atHi == atLo ? lo : atHi);
  return true;
}

void Broadphase::SortAxis(AxisList& list, bool suppressToggles) {
  const uint8_t bit = list.axisBit;
  // The other swept axes, whose ranks (unchanged while this axis is sorted) tell whether a
  // change of order here matters. On a tall pile most changes of order are between bodies
  // stacked apart, which fail that test at once; it is made right where the change is found,
  // a predictable branch, and only the changes that pass go on to the pair records.
  int others[kAxisCount - 1];
  int otherCount = 0;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    if (axes[axis].axisBit != bit && (axisMask & axes[axis].axisBit) != 0) {
      others[otherCount++] = axis;
    }
  }

  // Everything on the tail side of x is already in order; x walks towards the tail past
  // every endpoint it must pass, and each minimum-maximum pair it passes changes overlap: a
  // minimum passing a maximum begins one, a maximum passing a minimum ends one.
  Endpoint* x = list.tail != nullptr ? list.tail->prev : nullptr;
  while (x != nullptr) {
    Endpoint* taken = x;
    x = x->prev;
    Endpoint* s = taken->next;
    if (s == nullptr || !Passes(taken, s)) continue;
    Body* body = taken->body;
    const int32_t id = taken->bodyId;
    const int32_t* own = ranks + kRanksPerBody * static_cast<int64_t>(id);
    const bool particle = IsParticleId(id);
    const bool begins = taken->isMax == 0;
    do {
      if (!suppressToggles && s->isMax != taken->isMax && s->body != body &&
          !(particle && IsParticleId(s->bodyId))) {
        const int32_t* other = ranks + kRanksPerBody * static_cast<int64_t>(s->bodyId);
        bool overlaps = true;
        for (int k = 0; k < otherCount; ++k) overlaps &= OverlapsOnAxis(other, own, others[k]);
        if (overlaps) ApplyOverlapChange(s->body, s->bodyId, body, id, begins);
      }
      s = s->next;
    } while (s != nullptr && Passes(taken, s));
    Unlink(list, taken);
    LinkBefore(list, taken, s);
  }
  NumberAxis(list);
}

// Positions from the head, which every later overlap question about this axis reads.
void Broadphase::NumberAxis(const AxisList& list) {
  const int lo = EndpointSlot(list.axisIndex, false);
  int32_t position = 0;
  for (const Endpoint* e = list.head; e != nullptr; e = e->next) {
    ranks[kRanksPerBody * static_cast<int64_t>(e->bodyId) + lo + e->isMax] = position++;
  }
}

// Intervals overlap in list order when each minimum lies on the tail side of the other's
// maximum. A body without end points on the axis has ranks -1 and overlaps nothing.
bool Broadphase::OverlapsOnAxis(const int32_t* rp, const int32_t* rq, int axis) const {
  const int lo = EndpointSlot(axis, false);
  const int hi = EndpointSlot(axis, true);
  return rp[lo] > rq[hi] && rq[lo] > rp[hi];
}

bool Broadphase::OverlapsOnAxesBut(int32_t p, int32_t q, uint8_t bit) const {
  const int32_t* rp = ranks + kRanksPerBody * static_cast<int64_t>(p);
  const int32_t* rq = ranks + kRanksPerBody * static_cast<int64_t>(q);
  for (int axis = 0; axis < kAxisCount; ++axis) {
    const uint8_t other = axes[axis].axisBit;
    if (other == bit || (axisMask & other) == 0) continue;
    if (!OverlapsOnAxis(rp, rq, axis)) return false;
  }
  return true;
}

// The pair overlapped (or comes to overlap) on every swept axis exactly when the other
// axes' lists order it as overlapping; only then does the change of order matter.
void Broadphase::ToggleAxis(Body* p, Body* q, uint8_t bit, bool begins) {
  ChangeOverlap(p, p->id, q, q->id, bit, begins);
}

void Broadphase::ChangeOverlap(Body* p, int32_t pId, Body* q, int32_t qId, uint8_t bit,
                               bool begins) {
  if (OverlapsOnAxesBut(pId, qId, bit)) ApplyOverlapChange(p, pId, q, qId, begins);
}

void Broadphase::ApplyOverlapChange(Body* p, int32_t pId, Body* q, int32_t qId, bool begins) {
  if (!begins) {
    OverlapPair* pair = FindPair(pId, qId);
    if (pair != nullptr) ReleasePair(pair);
    return;
  }
  if (simulator->CollisionResponse(p->responseClass, q->responseClass) != 0) TakePair(p, q);
}

void Broadphase::ComputePair(Body* b1, Body* b2) {
  uint8_t bits = 0;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    const Endpoint* lo1 = MinEndpoint(b1, axis);
    const Endpoint* lo2 = MinEndpoint(b2, axis);
    if (lo1 == nullptr || lo2 == nullptr) continue;
    const Endpoint* hi1 = MaxEndpoint(b1, axis);
    const Endpoint* hi2 = MaxEndpoint(b2, axis);
    if (lo1->value < hi2->value && hi1->value > lo2->value) {
      bits = static_cast<uint8_t>(bits | (1u << axis));
    }
  }
  StorePair(b1, b2, bits);
}

// A body being inserted was in no list, so none of its pairs has a record yet.
void Broadphase::StorePair(Body* b1, Body* b2, uint8_t bits) {
  if (bits != axisMask) return;
  // The response table is not consulted here: bodies that already overlap when one of
  // them arrives get a record whatever their classes.
  const bool b1First = IsRigidNonParticle(b1) || (b1->isRigid && !b2->isRigid);
  if (b1First) {
    TakePair(b1, b2);
  } else {
    TakePair(b2, b1);
  }
}

bool Broadphase::TakePair(Body* a, Body* b) {
  assert(FindPair(a->id, b->id) == nullptr);
  OverlapPair* pair = pairs.Take();
  if (pair == nullptr) {
    ReportPairBufferFull();
    return false;
  }
  pair->bodyA = a;
  pair->bodyB = b;
  pair->hint = PairHint();
  LinkAtTail(firstPair, lastPair, pair);
  const uint32_t index = static_cast<uint32_t>(pairs.IndexOf(pair) + 1);
  pairIndex.Insert(std::min(a->id, b->id), std::max(a->id, b->id), index);
  return true;
}

void Broadphase::ReleasePair(OverlapPair* pair) {
  const int32_t a = pair->bodyA->id;
  const int32_t b = pair->bodyB->id;
  pairIndex.Erase(std::min(a, b), std::max(a, b));
  UnlinkFrom(firstPair, lastPair, pair);
  pair->bodyA = pair->bodyB = nullptr;
  pairs.Release(pair);
}

void Broadphase::ReportPairBufferFull() {
  simulator->ReportFailure("Overlap Pair buffer full. Increase buffer size.\n");
}

}  // namespace halvorn
