#pragma once

#include <cstddef>
#include <cstdint>

namespace halvorn {

// Source of every pool and table of a simulator. Alloc returns a block of at least `size`
// bytes, or nullptr; Free takes back a block that Alloc returned (nullptr is ignored).
class Allocator {
 public:
  virtual ~Allocator() = default;
  virtual void* Alloc(size_t size, uint32_t flags) = 0;
  virtual void Free(void* block) = 0;
};

// Forwards to malloc and free and keeps a running total of every requested size (the total
// never decreases).
class DefaultAllocator : public Allocator {
 public:
  void* Alloc(size_t size, uint32_t flags) override;
  void Free(void* block) override;

  uint64_t totalBytes = 0;
};

}  // namespace halvorn
