#include "core/phase_timers.h"

#include <atomic>

#include "core/performance_counter.h"

namespace halvorn {

namespace {

// The largest read overhead calibration accepts, in ticks.
constexpr int32_t kMaxOverhead = 200;
// Reads whose spacing calibration samples.
constexpr int kCalibrationSamples = 20;
// Call times from this many seconds on are dropped from the running average: an interval
// shorter than the read overhead wraps around to such a value.
constexpr float kMaxAcceptedCallTime = 100.0f;

// The counter's frequency is one for the process (calibration of any simulator, on any thread,
// stores it). The last read belongs to the calling thread: timers of simulators advanced
// interleaved on one thread disturb each other, those on different threads do not.
std::atomic<uint64_t> g_counterFrequency{0};
thread_local uint64_t g_lastCounter = 0;

uint64_t ReadCounter() { return CurrentPerformanceCounter().read(); }

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// Called between two counter reads to measure what a read costs; kept out of line so the
// pair of reads brackets a real call.
void (*volatile g_emptyCall)() = [] {};

}  // namespace

void PhaseTimers::Calibrate() {
  for (float& t : phaseTimes) t = 0.0f;
  const uint64_t frequency = CurrentPerformanceCounter().frequency;
  g_counterFrequency.store(frequency, std::memory_order_relaxed);
  if (frequency == 0) return;

  overhead = kMaxOverhead;
  for (int i = 0; i < kCalibrationSamples; ++i) {
    const uint64_t before = ReadCounter();
    g_emptyCall();
    const uint64_t after = ReadCounter();
    const int32_t ticks = static_cast<int32_t>(Low32(after) - Low32(before));
    if (ticks >= 0 && ticks < overhead) overhead = ticks;
  }

  shift = 0;
  for (uint64_t high = frequency >> 32; high != 0; high >>= 1) ++shift;
}

void PhaseTimers::Reset() {
  for (float& t : phaseTimes) t = 0.0f;
  g_lastCounter = ReadCounter();
}

float PhaseTimers::Elapsed() {
  uint64_t now = ReadCounter();
  uint64_t previous = g_lastCounter;
  g_lastCounter = now;
  uint64_t frequency = g_counterFrequency.load(std::memory_order_relaxed);
  uint32_t readCost = static_cast<uint32_t>(overhead);
  if (shift > 0) {
    now >>= shift;
    previous >>= shift;
    frequency >>= shift;
    readCost >>= shift;
  }
  if (Low32(frequency) == 0) return 0.0f;
  const uint32_t ticks = Low32(now) - Low32(previous) - readCost;
  return static_cast<float>(ticks) / static_cast<float>(Low32(frequency));
}

void PhaseTimers::Mark(int slot) { phaseTimes[slot] += Elapsed(); }

float PhaseTimers::Total() const {
  float total = 0.0f;
  for (int slot = kPhaseTimerSlots - 1; slot >= 0; --slot) total += phaseTimes[slot];
  return total;
}

void PerformanceReport::BeginCall() {
  for (float& t : times) t = 0.0f;
}

void PerformanceReport::Fold(const PhaseTimers& timers) {
  const float total = timers.Total();
  if (mode == 1) {
    times[0] = total;
    return;
  }
  if (total >= kMaxAcceptedCallTime) return;
  ++sampleCount;
  accumulated += total;
  times[0] = accumulated / static_cast<float>(sampleCount);
}

uint64_t PhaseCounterFrequency() { return g_counterFrequency.load(std::memory_order_relaxed); }
uint64_t PhaseLastCounter() { return g_lastCounter; }

}  // namespace halvorn
