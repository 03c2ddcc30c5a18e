#pragma once

#include <cstdint>

namespace halvorn {

// The high-resolution counter the phase timers read: a monotonic tick count and its
// frequency in ticks per second. A frequency of 0 means no counter is available.
struct PerformanceCounter {
  uint64_t (*read)();
  uint64_t frequency;
};

// The process's monotonic clock, in its native ticks.
const PerformanceCounter& SystemPerformanceCounter();

// The counter in use for the whole process; the system counter unless replaced.
const PerformanceCounter& CurrentPerformanceCounter();

// Replaces the counter for the whole process (embedders with a counter of their own, and
// tests that need exact tick counts); none restores the system counter. The record must
// outlive its use.
void SetPerformanceCounter(const PerformanceCounter* counter);

}  // namespace halvorn
