#pragma once

#include <cstdint>
#include <new>

#include "core/allocator.h"

namespace halvorn {

// Largest block a pool or table asks for: sizes are computed in 64 bits and a size that does
// not fit a signed 32-bit byte count makes the pool a failed (empty) pool instead of
// wrapping around.
constexpr uint64_t kMaxTableBytes = 0x7fffffffu;

// Bytes for `count` records of `recordSize` bytes, or 0 when the count is not positive or
// the size exceeds kMaxTableBytes.
inline size_t TableBytes(int64_t count, size_t recordSize) {
  if (count <= 0 || recordSize == 0) return 0;
  if (static_cast<uint64_t>(count) > kMaxTableBytes / recordSize) return 0;
  return static_cast<size_t>(count) * recordSize;
}

// Fixed-capacity pool of records of type T, threaded by an intrusive doubly linked free
// list through T's `next`, `prev` and `inUse` fields. Records are handed out in index order
// at first; a released record is pushed at the front of the free list and is the next one
// taken. A pool whose allocation failed (or of capacity 0) is empty: every Take fails.
// While a record is taken, its `next`/`prev` belong to whatever list the owner keeps it in.
// A pool made with `writtenWhenTaken` leaves the records from `untaken` on unwritten (and
// off the free list) until each is first taken, so a generous capacity costs memory only as
// far as it is used; the hand-out order is the same.
template <typename T>
struct ObjectPool {
  T* records = nullptr;
  T* firstFree = nullptr;
  T* lastFree = nullptr;
  int32_t capacity = 0;
  int32_t freeCount = 0;
  int32_t usedCount = 0;
  int32_t untaken = 0;  // records from here on are free, unwritten and not on the free list
  Allocator* allocator = nullptr;

  // Allocates `count` records, value-initialises them and links them all free in array
  // order. Returns false (and leaves an empty pool) when the count is negative, the size
  // overflows or the allocator fails; a count of 0 allocates nothing and succeeds.
  bool Init(Allocator* alloc, int32_t count, bool writtenWhenTaken = false) {
    *this = ObjectPool();
    allocator = alloc;
    if (count == 0) return true;
    const size_t bytes = TableBytes(count, sizeof(T));
    if (bytes == 0) return false;
    void* block = alloc->Alloc(bytes, 0);
    if (block == nullptr) return false;
    records = static_cast<T*>(block);
    if (writtenWhenTaken) {
      capacity = count;
      freeCount = count;
      return true;
    }
    untaken = count;
    for (int32_t i = 0; i < count; ++i) new (&records[i]) T();
    capacity = count;
    for (int32_t i = 0; i < count; ++i) {
      T* r = &records[i];
      r->inUse = 0;
      r->prev = i > 0 ? &records[i - 1] : nullptr;
      r->next = i + 1 < count ? &records[i + 1] : nullptr;
    }
    firstFree = &records[0];
    lastFree = &records[count - 1];
    freeCount = count;
    return true;
  }

  // Frees the record array through the allocator it came from.
  void Destroy() {
    if (records != nullptr) allocator->Free(records);
    Allocator* alloc = allocator;
    *this = ObjectPool();
    allocator = alloc;
  }

  // The first free record, unlinked, with `inUse` 1 and clear links; nullptr when none is
  // left.
  T* Take() {
    T* r = firstFree;
    if (r == nullptr) return TakeUntaken();
    firstFree = r->next;
    if (firstFree != nullptr) {
      firstFree->prev = nullptr;
    } else {
      lastFree = nullptr;
    }
    r->next = nullptr;
    r->prev = nullptr;
    r->inUse = 1;
    --freeCount;
    ++usedCount;
    return r;
  }

  // Gives a taken record back; the caller has already unlinked it from its own list.
  void Release(T* r) {
    r->inUse = 0;
    r->prev = nullptr;
    r->next = firstFree;
    if (firstFree != nullptr) {
      firstFree->prev = r;
    } else {
      lastFree = r;
    }
    firstFree = r;
    ++freeCount;
    --usedCount;
  }

  // The next record never taken, written now; nullptr when every record has been taken.
  T* TakeUntaken() {
    if (untaken == capacity) return nullptr;
    T* r = new (&records[untaken++]) T();
    r->inUse = 1;
    --freeCount;
    ++usedCount;
    return r;
  }

  bool Contains(const T* r) const { return r >= records && r < records + capacity; }
  // `r` is exactly one of this pool's records (not a pointer into the middle of one).
  bool Holds(const T* r) const {
    const uintptr_t base = reinterpret_cast<uintptr_t>(records);
    const uintptr_t at = reinterpret_cast<uintptr_t>(r);
    return records != nullptr && at >= base && at < base + sizeof(T) * capacity &&
           (at - base) % sizeof(T) == 0;
  }
  int32_t IndexOf(const T* r) const { return static_cast<int32_t>(r - records); }
};

// Links `r` at the tail of the doubly linked list from `head` to `tail`, threaded through
// the records' `next` and `prev` fields.
template <typename T>
void LinkAtTail(T*& head, T*& tail, T* r) {
  r->next = nullptr;
  r->prev = tail;
  if (tail != nullptr) {
    tail->next = r;
  } else {
    head = r;
  }
  tail = r;
}

// Unlinks `r` from the doubly linked list from `head` to `tail` and clears its links.
template <typename T>
void UnlinkFrom(T*& head, T*& tail, T* r) {
  if (r->prev != nullptr) {
    r->prev->next = r->next;
  } else {
    head = r->next;
  }
  if (r->next != nullptr) {
    r->next->prev = r->prev;
  } else {
    tail = r->prev;
  }
  r->next = nullptr;
  r->prev = nullptr;
}

// Doubly linked list of records threaded through their `next` and `prev` fields, with head,
// tail and count; appends at the tail, so it keeps insertion order.
template <typename T>
struct IntrusiveList {
  T* head = nullptr;
  T* tail = nullptr;
  int32_t count = 0;

  void Append(T* r) {
    LinkAtTail(head, tail, r);
    ++count;
  }

  void Remove(T* r) {
    UnlinkFrom(head, tail, r);
    --count;
  }
};

}  // namespace halvorn
