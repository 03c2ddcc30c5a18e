#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/allocator.h"

namespace halvorn {
namespace testing {

// Hands out blocks from malloc until `failAfter` allocations were made, or while `failing` is
// set, and refuses otherwise; counts what is outstanding so tests can check that everything
// was given back.
class CountingAllocator : public Allocator {
 public:
  explicit CountingAllocator(int failAfter = -1) : failAfter_(failAfter) {}
  void* Alloc(size_t size, uint32_t) override {
    if (failing || (failAfter_ >= 0 && allocations >= failAfter_)) {
      ++refused;
      return nullptr;
    }
    ++allocations;
    ++outstanding;
    outstandingBytes += size;
    if (recordSizes) requested.push_back(size);
    // Each block carries its size in a header of malloc's alignment, so Free can count it.
    char* block = static_cast<char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<size_t*>(block) = size;
    return block + kHeader;
  }
  void Free(void* block) override {
    if (block == nullptr) return;
    --outstanding;
    char* start = static_cast<char*>(block) - kHeader;
    outstandingBytes -= *reinterpret_cast<size_t*>(start);
    std::free(start);
  }

  bool failing = false;
  // Clear to keep the allocator off the heap, for tests that count heap allocations.
  bool recordSizes = true;
  int allocations = 0;
  int outstanding = 0;
  size_t outstandingBytes = 0;  // bytes handed out and not given back
  int refused = 0;
  std::vector<size_t> requested;

 private:
  static constexpr size_t kHeader = alignof(std::max_align_t);
  int failAfter_;
};

}  // namespace testing
}  // namespace halvorn
