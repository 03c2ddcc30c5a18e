#pragma once

#include <cstdint>
#include <new>

#include "core/allocator.h"
#include "core/pool.h"

namespace halvorn {

// Pool of records of type T that grows by whole blocks of `blockRecords` records, taken from
// the allocator when no record is free; a block is kept until the pool is destroyed, so a
// record's address stays valid while it is taken and the first blocks are always the same. Records
// are threaded by an intrusive free list through T's `next`, `prev` and `inUse`, as in ObjectPool:
// a released record is the next one taken. When the allocator refuses a block, Take fails and the
// pool stays as it was.
template <typename T>
struct BlockPool {
  // A block's header; its `blockRecords` records follow at kRecordsOffset.
  struct Block {
    Block* next;
  };
  static constexpr size_t kRecordsOffset =
      (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

  Block* firstBlock = nullptr;
  Block* lastBlock = nullptr;
  int32_t blockCount = 0;
  int32_t blockRecords = 0;
  T* firstFree = nullptr;
  int32_t usedCount = 0;
  Allocator* allocator = nullptr;

  void Init(Allocator* alloc, int32_t recordsPerBlock) {
    *this = BlockPool();
    allocator = alloc;
    blockRecords = recordsPerBlock > 0 ? recordsPerBlock : 1;
  }

  // Gives every block back to the allocator.
  void Destroy() {
    for (Block* b = firstBlock; b != nullptr;) {
      Block* next = b->next;
      allocator->Free(b);
      b = next;
    }
    const int32_t perBlock = blockRecords;
    Allocator* alloc = allocator;
    *this = BlockPool();
    allocator = alloc;
    blockRecords = perBlock;
  }

  // The first free record, unlinked, with `inUse` 1 and clear links; nullptr when none is
  // free and no block can be added.
  T* Take() {
    if (firstFree == nullptr && !Grow()) return nullptr;
    T* r = firstFree;
    firstFree = r->next;
    if (firstFree != nullptr) firstFree->prev = nullptr;
    r->next = nullptr;
    r->prev = nullptr;
    r->inUse = 1;
    ++usedCount;
    return r;
  }

  // Gives a taken record back; the caller has already unlinked it from its own list.
  void Release(T* r) {
    r->inUse = 0;
    r->prev = nullptr;
    r->next = firstFree;
    if (firstFree != nullptr) firstFree->prev = r;
    firstFree = r;
    --usedCount;
  }

  // One more block, its records linked free in array order in front of the free list; false
  // when the allocator refuses it.
  bool Grow() {
    if (allocator == nullptr) return false;
    const size_t bytes = TableBytes(1, BlockBytes());
    if (bytes == 0) return false;
    Block* block = static_cast<Block*>(allocator->Alloc(bytes, 0));
    if (block == nullptr) return false;
    block->next = nullptr;
    T* records = RecordsOf(block);
    for (int32_t i = 0; i < blockRecords; ++i) {
      T* r = new (&records[i]) T();
      r->inUse = 0;
      r->prev = i > 0 ? &records[i - 1] : nullptr;
      r->next = i + 1 < blockRecords ? &records[i + 1] : firstFree;
    }
    if (firstFree != nullptr) firstFree->prev = &records[blockRecords - 1];
    firstFree = &records[0];
    (lastBlock != nullptr ? lastBlock->next : firstBlock) = block;
    lastBlock = block;
    ++blockCount;
    return true;
  }

  size_t BlockBytes() const {
    return kRecordsOffset + sizeof(T) * static_cast<size_t>(blockRecords);
  }
  static T* RecordsOf(Block* block) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + kRecordsOffset);
  }

  // Links every record of the blocks after the first `count` free, in front of the free list
  // (a restored state knows only the blocks it was saved with; the later ones hold nothing).
  void FreeBlocksAfter(int32_t count) {
    Block* b = firstBlock;
    for (int32_t i = 0; i < count && b != nullptr; ++i) b = b->next;
    for (; b != nullptr; b = b->next) {
      T* records = RecordsOf(b);
      for (int32_t i = 0; i < blockRecords; ++i) {
        records[i] = T();
        records[i].inUse = 0;
        records[i].prev = nullptr;
        records[i].next = firstFree;
        if (firstFree != nullptr) firstFree->prev = &records[i];
        firstFree = &records[i];
      }
    }
  }
};

}  // namespace halvorn
