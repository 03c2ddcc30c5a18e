#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/block_pool.h"
#include "core/grow_array.h"
#include "core/pool.h"
#include "support/allocators.h"

namespace halvorn {
namespace {

using testing::CountingAllocator;

struct Record {
  int value = 42;
  Record* next = nullptr;
  Record* prev = nullptr;
  uint8_t inUse = 0;
};

// Walks the free list from its head and checks both directions agree with the counts.
std::vector<int> FreeIndices(const ObjectPool<Record>& pool) {
  std::vector<int> out;
  const Record* last = nullptr;
  for (const Record* r = pool.firstFree; r != nullptr; r = r->next) {
    EXPECT_EQ(r->prev, last);
    EXPECT_EQ(r->inUse, 0);
    out.push_back(pool.IndexOf(r));
    last = r;
  }
  EXPECT_EQ(pool.lastFree, last);
  EXPECT_EQ(static_cast<int>(out.size()), pool.freeCount);
  return out;
}

TEST(ObjectPool, HandsOutIndexOrderThenReusesTheLastReleasedFirst) {
  CountingAllocator alloc;
  ObjectPool<Record> pool;
  ASSERT_TRUE(pool.Init(&alloc, 5));
  EXPECT_EQ(FreeIndices(pool), (std::vector<int>{0, 1, 2, 3, 4}));
  Record* taken[5];
  for (int i = 0; i < 5; ++i) {
    taken[i] = pool.Take();
    ASSERT_NE(taken[i], nullptr);
    EXPECT_EQ(pool.IndexOf(taken[i]), i);
    EXPECT_EQ(taken[i]->inUse, 1);
    EXPECT_EQ(taken[i]->value, 42) << "records start value-initialised";
  }
  EXPECT_EQ(pool.Take(), nullptr) << "exhausted";
  EXPECT_EQ(pool.usedCount, 5);
  EXPECT_EQ(pool.freeCount, 0);

  pool.Release(taken[1]);
  pool.Release(taken[3]);
  EXPECT_EQ(FreeIndices(pool), (std::vector<int>{3, 1}));
  EXPECT_EQ(pool.usedCount, 3);
  EXPECT_EQ(pool.Take(), taken[3]);
  EXPECT_EQ(pool.Take(), taken[1]);
  EXPECT_EQ(pool.Take(), nullptr);
  pool.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

// Fills every block it hands out with a byte pattern, so a test can tell which bytes were
// written since.
class PatternAllocator : public CountingAllocator {
 public:
  void* Alloc(size_t size, uint32_t flags) override {
    void* block = CountingAllocator::Alloc(size, flags);
    if (block != nullptr) std::memset(block, kPattern, size);
    return block;
  }
  static constexpr unsigned char kPattern = 0xA5;
};

bool Unwritten(const Record& r) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof(Record); ++i) {
    if (bytes[i] != PatternAllocator::kPattern) return false;
  }
  return true;
}

// A pool written when its records are taken hands them out in the order of one written at
// creation, through takes and releases in any order, and leaves the records never taken as
// they came from the allocator.
TEST(ObjectPool, WrittenWhenTakenKeepsTheHandOutOrderAndLeavesUntakenRecordsAlone) {
  // Positive: take; negative: release the record taken by take number -op - 1.
  const std::vector<int> ops = {1, 1, 1, -2, 1, 1, -1, -3, 1, 1, 1, 1, 1, 1, -7, 1, 1};
  PatternAllocator lazyAlloc;
  CountingAllocator eagerAlloc;
  ObjectPool<Record> lazy;
  ObjectPool<Record> eager;
  ASSERT_TRUE(lazy.Init(&lazyAlloc, 8, true));
  ASSERT_TRUE(eager.Init(&eagerAlloc, 8));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Unwritten(lazy.records[i])) << i;
  std::vector<Record*> lazyTaken;
  std::vector<Record*> eagerTaken;
  for (size_t k = 0; k < ops.size(); ++k) {
    SCOPED_TRACE(k);
    if (ops[k] > 0) {
      Record* a = lazy.Take();
      Record* b = eager.Take();
      ASSERT_EQ(a == nullptr, b == nullptr);
      lazyTaken.push_back(a);
      eagerTaken.push_back(b);
      if (a == nullptr) continue;
      EXPECT_EQ(lazy.IndexOf(a), eager.IndexOf(b));
      EXPECT_EQ(a->value, 42) << "value-initialised when first taken";
      EXPECT_EQ(a->inUse, 1);
      EXPECT_EQ(a->next, nullptr);
    } else {
      lazy.Release(lazyTaken[-ops[k] - 1]);
      eager.Release(eagerTaken[-ops[k] - 1]);
    }
    EXPECT_EQ(lazy.usedCount, eager.usedCount);
    EXPECT_EQ(lazy.freeCount, eager.freeCount);
    for (int i = lazy.untaken; i < lazy.capacity; ++i) EXPECT_TRUE(Unwritten(lazy.records[i]));
  }
  EXPECT_EQ(lazy.Take(), nullptr) << "exhausted";
  lazy.Destroy();
  eager.Destroy();
  EXPECT_EQ(lazyAlloc.outstanding, 0);
}

struct Chunk {
  int value = 7;
  Chunk* next = nullptr;
  Chunk* prev = nullptr;
  uint8_t inUse = 0;
};

// A block pool adds a block only when every record is taken, keeps every record where it is
// while taken, reuses the last released record first, refuses when the allocator does, and
// hands out the records of blocks freed after the first ones before asking for another.
TEST(BlockPool, GrowsByBlocksKeepsRecordsInPlaceAndRefusesWhenNoBlockComes) {
  CountingAllocator alloc(3);  // three blocks, then refusals
  BlockPool<Chunk> pool;
  pool.Init(&alloc, 4);
  std::vector<Chunk*> taken;
  for (int i = 0; i < 12; ++i) {
    Chunk* c = pool.Take();
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->value, 7);
    EXPECT_EQ(c->inUse, 1);
    c->value = i;
    taken.push_back(c);
    EXPECT_EQ(pool.blockCount, i / 4 + 1) << "a block only when the others are full";
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(taken[i]->value, i) << "records stay in place";
  EXPECT_EQ(pool.Take(), nullptr) << "the allocator refuses a fourth block";
  EXPECT_EQ(pool.usedCount, 12);
  pool.Release(taken[5]);
  pool.Release(taken[9]);
  EXPECT_EQ(pool.Take(), taken[9]);
  EXPECT_EQ(pool.Take(), taken[5]);
  EXPECT_EQ(pool.blockCount, 3);
  // As after restoring a state saved with two blocks: the third block's records are free.
  pool.FreeBlocksAfter(2);
  std::vector<Chunk*> again;
  for (int i = 0; i < 4; ++i) again.push_back(pool.Take());
  EXPECT_EQ(pool.Take(), nullptr);
  std::sort(again.begin(), again.end());
  std::vector<Chunk*> third(taken.begin() + 8, taken.end());
  std::sort(third.begin(), third.end());
  EXPECT_EQ(again, third);
  EXPECT_EQ(again[0]->value, 7) << "freed records start afresh";
  EXPECT_EQ(pool.blockCount, 3);
  EXPECT_EQ(alloc.outstanding, 3);
  pool.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(ObjectPool, FailedOrEmptyPoolsRefuseEveryTake) {
  struct Case {
    const char* name;
    int32_t count;
    int failAfter;
    bool ok;
    int allocations;
  };
  const Case cases[] = {
      {"capacity 0 allocates nothing", 0, -1, true, 0},
      {"negative capacity", -3, -1, false, 0},
      {"size beyond 32-bit byte count", INT32_MAX, -1, false, 0},
      {"allocator refuses", 10, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc(c.failAfter);
    ObjectPool<Record> pool;
    EXPECT_EQ(pool.Init(&alloc, c.count), c.ok);
    EXPECT_EQ(alloc.allocations, c.allocations);
    EXPECT_EQ(pool.capacity, 0);
    EXPECT_EQ(pool.freeCount, 0);
    EXPECT_EQ(pool.Take(), nullptr);
    pool.Destroy();
    EXPECT_EQ(alloc.outstanding, 0);
  }
}

TEST(TableBytes, RejectsSizesThatDoNotFit) {
  struct Case {
    int64_t count;
    size_t recordSize;
    size_t bytes;
  };
  const Case cases[] = {
      {10, 16, 160},      {0, 16, 0}, {-1, 16, 0}, {0x7fffffff, 1, 0x7fffffff},
      {0x40000000, 2, 0},  // 2^31 bytes: one past the limit
      {1 << 20, 4096, 0},  // 4 GiB: wraps in 32-bit arithmetic
  };
  for (const Case& c : cases) EXPECT_EQ(TableBytes(c.count, c.recordSize), c.bytes);
}

TEST(IntrusiveList, AppendsInOrderAndUnlinksAnywhere) {
  Record r[4];
  IntrusiveList<Record> list;
  for (Record& x : r) list.Append(&x);
  list.Remove(&r[0]);
  list.Remove(&r[2]);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.head, &r[1]);
  EXPECT_EQ(list.tail, &r[3]);
  EXPECT_EQ(r[1].next, &r[3]);
  EXPECT_EQ(r[3].prev, &r[1]);
  list.Remove(&r[3]);
  list.Remove(&r[1]);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0);
}

TEST(GrowArray, GrowsByItsIncrementAndKeepsContents) {
  CountingAllocator alloc;
  GrowArray<int> a;
  ASSERT_TRUE(a.Init(&alloc, 3, 2));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a.Push(i * 10));
  EXPECT_EQ(a.count, 8);
  EXPECT_EQ(a.capacity, 9) << "3, then 5, 7, 9";
  EXPECT_EQ(alloc.requested, (std::vector<size_t>{12, 20, 28, 36}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], i * 10);
  EXPECT_EQ(alloc.outstanding, 1) << "old blocks are freed on growth";
  a.Clear();
  EXPECT_TRUE(a.Empty());
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(a.Push(i));
  EXPECT_EQ(alloc.allocations, 4) << "a cleared array reuses its block";
  a.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(GrowArray, LargeFillTakesFewBlocks) {
  CountingAllocator alloc;
  GrowArray<int> a;
  ASSERT_TRUE(a.Init(&alloc, 100, 100));
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(a.Push(i));
  // Growing by a single increment each time would take 1000 blocks and copy 50 million
  // entries.
  EXPECT_LE(alloc.allocations, 20);
  EXPECT_EQ(a.capacity % 100, 0) << "blocks grow by whole increments";
  EXPECT_LE(a.capacity, 150000);
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(a[i], i);
  a.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(GrowArray, FailedGrowthKeepsContentsAndRefusesTheEntry) {
  CountingAllocator alloc(1);  // only the first block
  GrowArray<int> a;
  ASSERT_TRUE(a.Init(&alloc, 2, 2));
  EXPECT_TRUE(a.Push(1));
  EXPECT_TRUE(a.Push(2));
  EXPECT_FALSE(a.Push(3));
  EXPECT_EQ(a.Append(), nullptr);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.capacity, 2);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  a.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(GrowArray, ReservedRoomTakesEveryEntryInOneBlock) {
  CountingAllocator alloc;
  GrowArray<int> a;
  ASSERT_TRUE(a.Init(&alloc, 100, 100));
  ASSERT_TRUE(a.ReserveAtLeast(10000));
  EXPECT_GE(a.capacity, 10000);
  EXPECT_EQ(alloc.outstanding, 1) << "the old block is given back";
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(a.Push(i));
  EXPECT_EQ(alloc.allocations, 2) << "the reserved room takes every entry";
  a.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(GrowArray, ReserveKeepsContentsAndGrowsByTheUsualSteps) {
  struct Case {
    int filled;
    int64_t asked;
    int64_t capacity;  // afterwards
  };
  const Case cases[] = {
      {5, 8, 10},       // within the block: nothing taken
      {5, 11, 20},      // one step
      {5, 1000, 1000},  // beyond a step: exactly what was asked
      {0, 11, 20},      // an empty array grows by the same steps
  };
  for (const Case& c : cases) {
    CountingAllocator alloc;
    GrowArray<int> a;
    ASSERT_TRUE(a.Init(&alloc, 10, 10));
    for (int i = 0; i < c.filled; ++i) ASSERT_TRUE(a.Push(i * 3));
    ASSERT_TRUE(a.ReserveAtLeast(c.asked));
    EXPECT_EQ(a.capacity, c.capacity) << "asked " << c.asked;
    EXPECT_EQ(a.count, c.filled);
    for (int i = 0; i < c.filled; ++i) EXPECT_EQ(a[i], i * 3);
    a.Destroy();
  }
}

TEST(GrowArray, FailedReserveKeepsWhatTheArrayHolds) {
  CountingAllocator alloc(1);
  GrowArray<int> a;
  ASSERT_TRUE(a.Init(&alloc, 4, 4));
  ASSERT_TRUE(a.Push(7));
  EXPECT_FALSE(a.ReserveAtLeast(100));
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a[0], 7);
  a.Clear();
  EXPECT_FALSE(a.ReserveAtLeast(100));
  EXPECT_EQ(a.capacity, 4) << "an empty array keeps its block too";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(a.Push(i));
  a.Destroy();
  EXPECT_EQ(alloc.outstanding, 0);
}

}  // namespace
}  // namespace halvorn
