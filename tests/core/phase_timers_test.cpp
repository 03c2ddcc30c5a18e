/*
 * Checks the phase timers, the performance report and the counter they read, using scripted tick
 * values so that expected times are exact. CounterScope installs ScriptedCounter, whose state is
 * static and shared, and removes it when the test ends. Calibrate finds the shift and the read
 * overhead, Reset clears the slots and takes the first read, and each Mark books the time since
 * the previous read on a slot. A report then folds the total of one call into its first time.
 * Scripts have to be loaded after calibration, which consumes reads itself, unless calibration is
 * what is being tested.
 */
#include "core/phase_timers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/performance_counter.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

// A counter under the test's control: every read returns the next scripted value, or, once
// the script is used up, the previous value plus `step`.
struct ScriptedCounter {
  // Static because the counter is installed as a plain function pointer, which cannot carry an
  // object. Each test therefore has to call Start before relying on the values.
  static std::vector<uint64_t> script;
  static size_t next;
  static uint64_t value;
  static uint64_t step;
  static int reads;

  static uint64_t Read() {
    ++reads;
    // Continues from the last value returned: the script {100, 130} with step 40 reads 100, 130,
    // 170, 210.
    value = next < script.size() ? script[next++] : value + step;
    return value;
  }
  static void Start(std::vector<uint64_t> values, uint64_t stepTicks, uint64_t start = 0) {
    script = std::move(values);
    next = 0;
    value = start;
    step = stepTicks;
    reads = 0;
  }
};
std::vector<uint64_t> ScriptedCounter::script;
size_t ScriptedCounter::next = 0;
uint64_t ScriptedCounter::value = 0;
uint64_t ScriptedCounter::step = 0;
int ScriptedCounter::reads = 0;

// Installs a scripted counter of the given frequency for one test.
class CounterScope {
 public:
  explicit CounterScope(uint64_t frequency) : counter_{ScriptedCounter::Read, frequency} {
    // Gives the shared state known values before the counter can be read, whatever the previous
    // test left there.
    ScriptedCounter::Start({}, 1);
    SetPerformanceCounter(&counter_);
  }
  // Uninstalls the counter while counter_ still exists. Declare the scope before any world, so
  // that the world is destroyed first.
  ~CounterScope() { SetPerformanceCounter(nullptr); }

 private:
  PerformanceCounter counter_;
};

constexpr uint64_t kTenMegahertz = 10000000;
constexpr float kTimeTolerance = 1e-6f;  // relative, for times computed in single precision

PhaseTimers FreshTimers() {
  PhaseTimers timers;
  std::memset(&timers, 0, sizeof timers);
  return timers;
}

TEST(PhaseTimers, CalibrateFindsShiftAndReadOverhead) {
  struct Case {
    const char* name;
    uint64_t frequency;
    // An odd-looking script still works because reads are consumed in pairs: {100, 130, 200, 212,
    // 300, 350} costs 30, 12 and 50, and the later pairs cost the step of 40, so 12 is the
    // smallest.
    std::vector<uint64_t> reads;  // the read pairs of calibration, then a constant step
    uint64_t step;
    // The smallest right shift that brings the frequency below 2^32. For 2^40 + 5, a shift of 8
    // still leaves 2^32, so 9 is needed.
    int32_t shift;
    // Kept in unshifted ticks and never above the cap of 200. A pair that runs backwards, such as
    // 1000 then 900, is skipped.
    int32_t overhead;
  };
  const Case cases[] = {
      {"32-bit frequency, constant cost", kTenMegahertz, {}, 7, 0, 7},
      {"smallest of the twenty pairs", kTenMegahertz, {100, 130, 200, 212, 300, 350}, 40, 0, 12},
      {"costs above the cap keep the cap", kTenMegahertz, {}, 500, 0, 200},
      {"a backwards pair is ignored", kTenMegahertz, {1000, 900}, 60, 0, 60},
      {"frequency of exactly 2^32", uint64_t{1} << 32, {}, 3, 1, 3},
      {"frequency of 2^40 + 5", (uint64_t{1} << 40) + 5, {}, 3, 9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterScope scope(c.frequency);
    ScriptedCounter::Start(c.reads, c.step);
    PhaseTimers timers = FreshTimers();
    // A stale time, to show that calibration also clears the slots.
    timers.phaseTimes[4] = 1.0f;
    timers.Calibrate();
    EXPECT_EQ(timers.shift, c.shift);
    EXPECT_EQ(timers.overhead, c.overhead);
    EXPECT_EQ(timers.phaseTimes[4], 0.0f);
    EXPECT_EQ(PhaseCounterFrequency(), c.frequency);
    // Twenty pairs of two reads each.
    EXPECT_EQ(ScriptedCounter::reads, 40);
  }
}

TEST(PhaseTimers, CalibrateWithoutCounterKeepsCreationValues) {
  // Frequency 0 stands for a machine without a counter: calibration must not read it, but still
  // clears the times.
  CounterScope scope(0);
  PhaseTimers timers = FreshTimers();
  timers.phaseTimes[2] = 3.0f;
  timers.Calibrate();
  EXPECT_EQ(timers.phaseTimes[2], 0.0f);
  EXPECT_EQ(timers.shift, 0);
  EXPECT_EQ(timers.overhead, 0);
  EXPECT_EQ(PhaseCounterFrequency(), 0u);
  EXPECT_EQ(ScriptedCounter::reads, 0);
}

TEST(PhaseTimers, ElapsedFollowsTheThirtyTwoBitArithmetic) {
  struct Case {
    const char* name;
    uint64_t frequency;
    int32_t overhead;
    uint64_t previous;
    uint64_t now;
    double seconds;
  };
  // With frequency 2^34 the shift is 3. The reads 40 and 4040 become 5 and 505, and the overhead 8
  // becomes 1, so 499 ticks at 2^31 per second equal the 998 / 2^32 in the last row.
  const uint64_t kHigh = uint64_t{1} << 32;
  const Case cases[] = {
      {"one millisecond", kTenMegahertz, 0, 5000, 15000, 0.001},
      {"read overhead subtracted", kTenMegahertz, 5, 5000, 6005, 1000.0 / kTenMegahertz},
      {"low words wrap", kTenMegahertz, 0, kHigh - 16, kHigh + 16, 32.0 / kTenMegahertz},
      {"shorter than the overhead wraps", kTenMegahertz, 10, 100, 104,
       double(kHigh - 6) / kTenMegahertz},
      {"wide frequency shifts every value", kHigh * 4, 8, 40, 40 + 4 * 1000,
       (1000.0 - 2.0) / double(kHigh)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterScope scope(c.frequency);
    PhaseTimers timers = FreshTimers();
    timers.Calibrate();
    // Replaces the measured overhead with the one of the case. It has to come after Calibrate,
    // which would overwrite it.
    timers.overhead = c.overhead;
    // The first value is read by Reset and the second by Elapsed. In the wrap case the low words
    // are 2^32 - 16 and 16, and their 32-bit difference is still 32.
    ScriptedCounter::Start({c.previous, c.now}, 0);
    timers.Reset();
    EXPECT_EQ(PhaseLastCounter(), c.previous);
    const float seconds = timers.Elapsed();
    EXPECT_NEAR(seconds, c.seconds, c.seconds * kTimeTolerance);
    // Elapsed leaves its own read as the start of the next interval, so no time is lost between
    // two marks.
    EXPECT_EQ(PhaseLastCounter(), c.now);
    EXPECT_EQ(timers.overhead, c.overhead) << "the shift applies to a copy";
  }
}

TEST(PhaseTimers, MarksPartitionTheTimeSinceReset) {
  CounterScope scope(kTenMegahertz);
  PhaseTimers timers = FreshTimers();
  // With a step of 0 a read appears to cost nothing, so the overhead is 0 and the intervals below
  // come out whole.
  ScriptedCounter::Start({}, 0);
  timers.Calibrate();
  ASSERT_EQ(timers.overhead, 0);
  // Intervals of 10, 20, 30 and 40 microseconds marked on slots 5, 6, 5 and 0.
  ScriptedCounter::Start({1000, 1100, 1300, 1600, 2000}, 0);
  timers.phaseTimes[8] = 9.0f;
  timers.Reset();
  EXPECT_EQ(timers.phaseTimes[8], 0.0f);
  timers.Mark(kTimerBroadphase);
  timers.Mark(kTimerCollision);
  // Marking a slot again adds to it: 100 ticks and later 300 ticks at 10 MHz make 10 + 30 = 40
  // microseconds.
  timers.Mark(kTimerBroadphase);
  timers.Mark(kTimerVelocity);
  EXPECT_NEAR(timers.phaseTimes[kTimerBroadphase], 40e-6f, 40e-6f * kTimeTolerance);
  EXPECT_NEAR(timers.phaseTimes[kTimerCollision], 20e-6f, 20e-6f * kTimeTolerance);
  EXPECT_NEAR(timers.phaseTimes[kTimerVelocity], 40e-6f, 40e-6f * kTimeTolerance);
  EXPECT_NEAR(timers.Total(), 100e-6f, 100e-6f * kTimeTolerance);
}

TEST(PerformanceReport, FoldsTheCallTimeByMode) {
  struct Case {
    const char* name;
    int32_t mode;
    std::vector<float> callTimes;  // seconds of each call, folded in turn
    float firstTime;               // times[0] after the last call
    float accumulated;
    int32_t sampleCount;
  };
  // Modes other than 1 keep a running sum and count. A call of 100 s or more reports 0 and changes
  // neither. The limit applies to the single call, so 99 s and 1 s may sum to 100.
  const Case cases[] = {
      {"mode 1: the last call's own time", 1, {0.001f, 0.003f}, 0.003f, 0.0f, 0},
      {"average of 1 ms and 3 ms", 0, {0.001f, 0.003f}, 0.002f, 0.004f, 2},
      {"any mode but 1 averages", 7, {0.002f, 0.004f, 0.006f}, 0.004f, 0.012f, 3},
      {"a call of 100 s is dropped", 0, {0.001f, 100.0f}, 0.0f, 0.001f, 1},
      {"a call just under 100 s counts", 0, {99.0f, 1.0f}, 50.0f, 100.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PerformanceReport report{};
    report.mode = c.mode;
    // A recognisable pattern shows that folding leaves the reserved words alone.
    for (uint32_t& word : report.reserved) word = 0xA5A5A5A5u;
    for (float callTime : c.callTimes) {
      // Stale times that must be gone afterwards, including in the entries that Fold has no value
      // for.
      for (float& t : report.times) t = 5.0f;
      report.BeginCall();
      PhaseTimers timers = FreshTimers();
      // Split the call over two slots, as a step does.
      timers.phaseTimes[kTimerCollision] = callTime * 0.25f;
      timers.phaseTimes[kTimerSolver] = callTime * 0.75f;
      report.Fold(timers);
    }
    EXPECT_NEAR(report.times[0], c.firstTime, c.firstTime * kTimeTolerance);
    for (int i = 1; i < kReportTimes; ++i) EXPECT_EQ(report.times[i], 0.0f);
    EXPECT_NEAR(report.accumulated, c.accumulated, c.accumulated * kTimeTolerance);
    EXPECT_EQ(report.sampleCount, c.sampleCount);
    for (uint32_t word : report.reserved) EXPECT_EQ(word, 0xA5A5A5A5u);
  }
}

// A world with a box resting on the ground, so that every phase has work.
struct TimedWorld {
  TimedWorld() {
    world.AddGround();
    world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.5f, 0.0f));
  }
  World world;
};

TEST(PhaseTimers, SimulateWithoutReportTakesNoMarks) {
  CounterScope scope(kTenMegahertz);
  TimedWorld timed;
  Simulator* sim = timed.world.sim;
  ASSERT_NE(sim->timers, nullptr);
  PerformanceReport report{};
  report.mode = 1;
  // A first call with a report fills the timers, so the comparison below would notice if the
  // second call cleared or changed them.
  sim->Simulate(0.02f, 1, &report);
  PerformanceReport before = report;
  const PhaseTimers timersBefore = *sim->timers;
  ScriptedCounter::Start({}, 10);
  sim->Simulate(0.02f, 1, nullptr);
  EXPECT_EQ(ScriptedCounter::reads, 0);
  EXPECT_EQ(std::memcmp(&before, &report, sizeof report), 0);
  EXPECT_EQ(std::memcmp(&timersBefore, sim->timers, sizeof timersBefore), 0);
  EXPECT_EQ(sim->perfReport, nullptr);
}

TEST(PhaseTimers, SimulateReportsTheSumOfItsMarks) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t subSteps;
    int calls;
  };
  const Case cases[] = {
      {"mode 1, one sub-step", 1, 1, 1},
      {"mode 1, three sub-steps", 1, 3, 2},
      {"running average over four calls", 0, 2, 4},
  };
  constexpr uint64_t kTicksPerRead = 250;  // 25 microseconds between consecutive reads
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterScope scope(kTenMegahertz);
    // Must come before the world is built, because creating the simulator calibrates its timers
    // with this step.
    ScriptedCounter::Start({}, kTicksPerRead);
    TimedWorld timed;
    Simulator* sim = timed.world.sim;
    ASSERT_NE(sim->timers, nullptr);
    // The read cost of 250 ticks exceeds the cap, so the overhead is 200 and each mark books 50
    // ticks, or 5 microseconds.
    const float interval = float(kTicksPerRead - uint64_t(sim->timers->overhead)) / kTenMegahertz;
    PerformanceReport report{};
    report.mode = c.mode;
    for (int call = 0; call < c.calls; ++call) {
      for (float& t : report.times) t = -1.0f;
      ScriptedCounter::reads = 0;
      sim->Simulate(0.02f, c.subSteps, &report);
      const int marks = ScriptedCounter::reads - 1;  // one read belongs to the reset
      const float total = sim->timers->Total();
      EXPECT_NEAR(total, marks * interval, marks * interval * kTimeTolerance);
      // In averaging mode this also requires that each call takes the same number of marks, as the
      // average would otherwise differ from the last total.
      EXPECT_NEAR(report.times[0], total, total * kTimeTolerance);
      for (int i = 1; i < kReportTimes; ++i) EXPECT_EQ(report.times[i], 0.0f);
      // Every phase of the sub-step is marked once per sub-step at least.
      for (int slot : {kTimerVelocity, kTimerIntegration, kTimerJoints, kTimerConstraintSets,
                       kTimerSolver, kTimerBroadphase, kTimerCollision, kTimerTerrain}) {
        // One mark per sub-step is the lower bound, since a phase may be marked more often. The
        // factor allows for rounding in single precision.
        EXPECT_GE(sim->timers->phaseTimes[slot], c.subSteps * interval * (1.0f - kTimeTolerance))
            << "slot " << slot;
      }
    }
    if (c.mode == 1) {
      EXPECT_EQ(report.sampleCount, 0);
      EXPECT_EQ(report.accumulated, 0.0f);
    } else {
      EXPECT_EQ(report.sampleCount, c.calls);
    }
  }
}

TEST(PhaseTimers, SimulatorCreationCalibrates) {
  CounterScope scope(kTenMegahertz * 3);
  // A cost of 17 lies below the cap, so finding it as the overhead proves that creating the world
  // ran the calibration.
  ScriptedCounter::Start({}, 17);
  World world;
  ASSERT_NE(world.sim->timers, nullptr);
  EXPECT_EQ(world.sim->timers->overhead, 17);
  EXPECT_EQ(world.sim->timers->shift, 0);
  EXPECT_EQ(PhaseCounterFrequency(), kTenMegahertz * 3);
  for (float t : world.sim->timers->phaseTimes) EXPECT_EQ(t, 0.0f);
}

TEST(PerformanceCounter, SystemCounterIsMonotonicWithKnownFrequency) {
  const PerformanceCounter& counter = SystemPerformanceCounter();
  // No scope is active here, so the current counter must be the system one. This also fails if an
  // earlier scope left its counter installed.
  EXPECT_EQ(&CurrentPerformanceCounter(), &counter);
  EXPECT_EQ(counter.frequency, kTenMegahertz);
  uint64_t previous = counter.read();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = counter.read();
    // Equal values are allowed: one tick lasts 100 ns, and two reads can fall within the same
    // tick.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
}  // namespace halvorn
