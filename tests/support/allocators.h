#pragma once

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
    if (recordSizes) requested.push_back(size);
    return std::malloc(size);
  }
  void Free(void* block) override {
    if (block == nullptr) return;
    --outstanding;
    std::free(block);
  }

  bool failing = false;
  // Clear to keep the allocator off the heap, for tests that count heap allocations.
  bool recordSizes = true;
  int allocations = 0;
  int outstanding = 0;
  int refused = 0;
  std::vector<size_t> requested;

 private:
  int failAfter_;
};

}  // namespace testing
}  // namespace halvorn
