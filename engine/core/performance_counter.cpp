#include "core/performance_counter.h"

#include <chrono>

namespace halvorn {

namespace {

using CounterClock = std::chrono::steady_clock;

// The counter ticks every 100 ns (10 MHz). Fine enough for phase times, and coarse enough
// that an interval shorter than the read overhead, which wraps around in the timers' 32-bit
// arithmetic, reads as hundreds of seconds and is dropped by the report's 100-second limit
// (a nanosecond counter would wrap to a plausible-looking 4.3 seconds).
constexpr uint64_t kCounterFrequency = 10000000;

uint64_t ReadSteadyClock() {
  const auto sinceEpoch = CounterClock::now().time_since_epoch();
  using Tick = std::chrono::duration<int64_t, std::ratio<1, kCounterFrequency>>;
  return static_cast<uint64_t>(std::chrono::duration_cast<Tick>(sinceEpoch).count());
}

const PerformanceCounter kSystemCounter = {ReadSteadyClock, kCounterFrequency};

const PerformanceCounter* g_counter = &kSystemCounter;

}  // namespace

const PerformanceCounter& SystemPerformanceCounter() { return kSystemCounter; }

const PerformanceCounter& CurrentPerformanceCounter() { return *g_counter; }

void SetPerformanceCounter(const PerformanceCounter* counter) {
  g_counter = counter != nullptr ? counter : &kSystemCounter;
}

}  // namespace halvorn
