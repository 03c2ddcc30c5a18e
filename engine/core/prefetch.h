#pragma once

#include <cstddef>
#include <cstdint>

// A function that only prefetches has no effect the optimiser can see, so a call to it that is
// not inlined may be dropped as useless; functions made of prefetch hints are therefore always
// inlined.
#if defined(__GNUC__) || defined(__clang__)
#define HALVORN_PREFETCH_INLINE inline __attribute__((always_inline))
#else
#define HALVORN_PREFETCH_INLINE inline
#endif

namespace halvorn {

// Bytes the caches move at a time.
constexpr uintptr_t kCacheLine = 64;

// Asks for the cache line of `p` ahead of a read; a no-op where the compiler has no hint. Only
// advice: it changes no value and never faults, whatever the address.
HALVORN_PREFETCH_INLINE void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0);
#else
  (void)p;
#endif
}

// Prefetch for every cache line of the bytes [begin, end).
HALVORN_PREFETCH_INLINE void PrefetchRange(const void* begin, const void* end) {
  const uintptr_t last = reinterpret_cast<uintptr_t>(end);
  for (uintptr_t p = reinterpret_cast<uintptr_t>(begin) & ~(kCacheLine - 1); p < last;
       p += kCacheLine) {
    Prefetch(reinterpret_cast<const void*>(p));
  }
}

}  // namespace halvorn
