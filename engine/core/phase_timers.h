#pragma once

#include <cstddef>
#include <cstdint>

namespace halvorn {

constexpr int kPhaseTimerSlots = 9;
constexpr int kReportTimes = 10;

// Timer slots: each is marked at the end of the phase it is named after, so the slots
// partition the measured time of one Simulator::Simulate call.
enum PhaseTimerSlot : int {
  kTimerVelocity = 0,        // velocity update of all rigid bodies
  kTimerIntegration = 1,     // rest tests and position integration
  kTimerJoints = 2,          // joint controllers
  kTimerConstraintSets = 3,  // inside the solver: the constraint sets solved
  kTimerSolver = 4,          // the solver (stacks updated and solved)
  kTimerBroadphase = 5,      // sensor clearing, bounds and the broadphase update
  kTimerCollision = 6,       // the collision pass over overlapping pairs
  kTimerTerrain = 7,         // the terrain collision pass
  kTimerTerrainQuery = 8,    // inside the terrain pass: the triangles gathered
};

// Per-phase stopwatch of one simulator, reading the process's performance counter.
struct PhaseTimers {
  float phaseTimes[kPhaseTimerSlots];  // seconds accumulated per slot since the last reset
  int32_t shift;     // right shift applied to counter values when the frequency needs > 32 bits
  int32_t overhead;  // ticks of one counter read, measured by Calibrate (at most 200)

  // Zeroes the slots, reads the counter frequency and measures the read overhead.
  void Calibrate();
  // Zeroes the slots and restarts the interval at the current counter value.
  void Reset();
  // Adds the time since the previous mark (or reset) to `slot`.
  void Mark(int slot);
  // Seconds since the previous mark or reset; restarts the interval.
  float Elapsed();
  // Sum of the slots, added from the last slot down to the first.
  float Total() const;
};

// Time of a Simulator::Simulate call as the caller asked for it: the call's own time
// (`mode` 1) or the running average of every call timed so far (any other mode). The caller
// sets `mode` and zeroes `accumulated` and `sampleCount` before the first call.
struct PerformanceReport {
  float times[kReportTimes];  // the first: seconds; the engine zeroes all ten per call
  float accumulated;          // sum of the accepted call times (running average)
  uint32_t reserved[9];       // left untouched by the engine
  int32_t mode;               // 1: time of this call; otherwise the running average
  int32_t sampleCount;        // number of accepted call times (running average)

  // Zeroes the ten time values at the start of a timed call.
  void BeginCall();
  // Folds the phase times of the finished call into the first time value.
  void Fold(const PhaseTimers& timers);
};

static_assert(offsetof(PhaseTimers, shift) == kPhaseTimerSlots * sizeof(float),
              "shift follows the nine slot times");
static_assert(offsetof(PerformanceReport, accumulated) == kReportTimes * sizeof(float),
              "accumulated follows the ten time values");
static_assert(offsetof(PerformanceReport, mode) == 20 * sizeof(uint32_t),
              "mode follows the nine reserved words");
static_assert(sizeof(PerformanceReport) == 22 * sizeof(uint32_t),
              "the report is twenty-two 32-bit words");

// Counter state of the timers: the frequency, one for the process, and the calling thread's
// last counter read.
uint64_t PhaseCounterFrequency();
uint64_t PhaseLastCounter();

}  // namespace halvorn
