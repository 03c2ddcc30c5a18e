/*
 * Counts requested bytes before calling malloc, so a failed request counts too.
 */
#include "core/allocator.h"

#include <cstdlib>

namespace halvorn {

void* DefaultAllocator::Alloc(size_t size, uint32_t /*flags*/) {
  totalBytes += size;
  return std::malloc(size);
}

void DefaultAllocator::Free(void* block) { std::free(block); }

}  // namespace halvorn
