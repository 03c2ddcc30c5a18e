#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/allocator.h"
#include "core/pool.h"

namespace halvorn {

// Growable work array of trivially copyable entries. It allocates only in Init, when an
// append finds it full and when room is reserved: then it takes a larger block from the
// allocator, copies the entries and frees the old block. A block grows by whole `increment`s, as
// many as fit in half its capacity (at least one), so filling an array of n entries copies O(n)
// entries in O(log n) blocks rather than n / increment blocks of ever larger copies. When that
// allocation fails the contents stay as they were and the append reports failure, so the
// caller drops the entry that does not fit. Clearing keeps the block for reuse.
template <typename T>
struct GrowArray {
  T* data = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t increment = 0;
  int32_t blocksTaken = 0;  // allocations since Init, for accounting
  Allocator* allocator = nullptr;

  // Room for `initial` entries; a failed first allocation leaves an array of capacity 0
  // that still tries to grow on the next append.
  bool Init(Allocator* alloc, int32_t initial, int32_t growBy) {
    static_assert(std::is_trivially_copyable<T>::value, "entries are moved with memcpy");
    *this = GrowArray();
    allocator = alloc;
    increment = growBy > 0 ? growBy : 1;
    return Reserve(initial);
  }

  void Destroy() {
    if (data != nullptr) allocator->Free(data);
    Allocator* alloc = allocator;
    const int32_t growBy = increment;
    *this = GrowArray();
    allocator = alloc;
    increment = growBy;
  }

  void Clear() { count = 0; }
  bool Empty() const { return count == 0; }

  // A new entry at the end (its contents are whatever the slot held), or nullptr when the
  // array is full and cannot grow.
  T* Append() {
    if (count == capacity && !Reserve(GrownCapacity(capacity, increment))) return nullptr;
    return &data[count++];
  }

  // Drops the last entry.
  void RemoveLast() {
    assert(count > 0);
    --count;
  }

  bool Push(const T& value) {
    T* slot = Append();
    if (slot == nullptr) return false;
    *slot = value;
    return true;
  }

  // The capacity of the block that follows one of `from` entries.
  static int64_t GrownCapacity(int64_t from, int32_t growBy) {
    const int64_t steps = from / (2 * int64_t{growBy});
    return from + int64_t{growBy} * (steps > 1 ? steps : 1);
  }

  T& operator[](int32_t i) { return data[i]; }
  const T& operator[](int32_t i) const { return data[i]; }

  // Room for at least `n` entries, grown by the usual steps; false when the block cannot be
  // had, and the array then keeps the block it has. Reserved while the array is empty, the
  // room copies nothing: a caller who knows how many entries are coming never fills a new block
  // while the old one is still full (filling a large array by appends copies it at each growth,
  // and both blocks are in memory during the copy).
  bool ReserveAtLeast(int64_t n) {
    if (n <= capacity) return true;
    const int64_t grown = GrownCapacity(capacity, increment);
    return Reserve(n > grown ? n : grown);
  }

 private:
  bool Reserve(int64_t newCapacity) {
    if (newCapacity <= capacity) return true;
    if (allocator == nullptr) return false;
    const size_t bytes = TableBytes(newCapacity, sizeof(T));
    if (bytes == 0) return false;
    T* block = static_cast<T*>(allocator->Alloc(bytes, 0));
    if (block == nullptr) return false;
    ++blocksTaken;
    if (count > 0) std::memcpy(static_cast<void*>(block), data, sizeof(T) * count);
    if (data != nullptr) allocator->Free(data);
    data = block;
    capacity = static_cast<int32_t>(newCapacity);
    return true;
  }
};

}  // namespace halvorn
