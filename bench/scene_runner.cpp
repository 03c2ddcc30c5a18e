// Runs one standard scene headless and prints one JSON line with its timing and quality
// figures.  usage: halvorn_scene_runner <scene> [steps]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench_scenes.h"
#include "collision/broadphase.h"
#include "halvorn.h"
#include "penetration.h"
#include "terrain_scene.h"

namespace halvorn {
namespace bench {

namespace {

// Penetration is measured over the last this many steps.
constexpr int kQualityWindow = 100;

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Forwards to malloc and free and counts what is asked for while `counting` is set.
class CountingAllocator : public Allocator {
 public:
  void* Alloc(size_t size, uint32_t) override {
    totalBytes += size;
    if (counting) {
      ++countedAllocs;
      countedBytes += size;
    }
    return std::malloc(size);
  }
  void Free(void* block) override { std::free(block); }

  bool counting = false;
  uint64_t totalBytes = 0;
  uint64_t countedAllocs = 0;
  uint64_t countedBytes = 0;
};

int g_engineMessages = 0;
void CountMessage(const char* text) {
  ++g_engineMessages;
  std::fputs(text, stderr);
}

// Names of the timer slots, in slot order, as printed.
const char* const kSlotNames[kPhaseTimerSlots] = {
    "velocity",   "integration", "joints",  "constraint_sets", "solver",
    "broadphase", "collision",   "terrain", "terrain_query"};

struct Figures {
  std::vector<double> stepMs;
  double setupMs = 0.0;
  double maxPenetration = 0.0;
  double maxGroundPenetration = 0.0;
  double maxJointError = 0.0;
  int firstAllAsleepStep = -1;
  double awakeBodySteps = 0.0;    // bodies not at rest after each step, summed over the steps
  double overlapPairSteps = 0.0;  // broadphase overlap records after each step, summed
  int sleepingAtEnd = 0;
  int fallenEnd = 0;
  int fallenThroughEnd = 0;  // of those, the ones within the ground's footprint
  int overlapPairsEnd = 0;
  long peakRssKb = 0;       // peak resident memory after setup and the measured run
  uint64_t setupBytes = 0;  // asked of the allocator while the scene was built
  double kineticEnergyEnd = 0.0;
  double kineticEnergyOnGround = 0.0;
  double maxDrift = 0.0;
  double checksum = 0.0;
  uint64_t checksumHash = 0;
};

// World distance between a joint's paired anchors at the bodies' current poses.
double JointError(const Joint& joint) {
  double worst = 0.0;
  const Transform a = joint.bodyA->WorldTransform();
  for (int i = 0; i < joint.anchorCount; ++i) {
    const Vec3 pa = a.Apply(joint.anchorsA[i].local);
    const Vec3 pb = joint.bodyB != nullptr
                        ? joint.bodyB->WorldTransform().Apply(joint.anchorsB[i].local)
                        : joint.anchorsB[i].local;
    const double dx = double(pa.x) - pb.x, dy = double(pa.y) - pb.y, dz = double(pa.z) - pb.z;
    worst = std::max(worst, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return worst;
}

int AwakeCount(const BuiltScene& scene) {
  int awake = 0;
  for (const SceneBody& b : scene.bodies) {
    if (b.rigid && !static_cast<RigidBody*>(b.body)->AtRest()) ++awake;
  }
  return awake;
}

// Depth of the lowest point of a body below the ground's top, for bodies over the ground
// whose centre is still above its top face.
double GroundPenetration(const WorldShape& s, double groundTop) {
  if (std::fabs(s.centre[0]) > 50.0 || std::fabs(s.centre[2]) > 50.0) return -INFINITY;
  if (s.centre[1] < groundTop) return -INFINITY;
  double reach = 0.0;
  switch (s.kind) {
    case WorldShape::kBox:
      for (int i = 0; i < 3; ++i) reach += s.half[i] * std::fabs(s.axes[i][1]);
      break;
    case WorldShape::kSphere:
      reach = s.radius;
      break;
    case WorldShape::kCapsule:
      reach = s.radius + s.halfHeight * std::fabs(s.axes[1][1]);
      break;
    case WorldShape::kHull: {
      const double down[3] = {0.0, -1.0, 0.0};
      reach = HullReach(s, down);
      break;
    }
  }
  return groundTop - (s.centre[1] - reach);
}

// Deepest overlap of any two bodies now, ground included; jointed pairs are meant to touch
// and are left out, as are pairs of two animated bodies.
class PenetrationMeter {
 public:
  explicit PenetrationMeter(const BuiltScene& scene) : scene_(scene) {
    for (const Joint* j : scene.joints) {
      if (j->bodyB != nullptr) jointed_.insert(Key(j->bodyA, j->bodyB));
    }
  }

  // The overlaps of the bodies at the poses of one step, one pose per body of the scene.
  void Measure(Figures& f, const std::vector<Transform>& poses) {
    shapes_.clear();
    owners_.clear();
    for (size_t i = 0; i < scene_.bodies.size(); ++i) {
      const size_t before = shapes_.size();
      AppendWorldShapes(scene_.bodies[i].body, poses[i], shapes_);
      owners_.resize(shapes_.size(), i);
      if (scene_.bodies[i].rigid) {
        for (size_t k = before; k < shapes_.size(); ++k) {
          const double depth = scene_.terrain ? TerrainGroundPenetration(shapes_[k])
                                              : GroundPenetration(shapes_[k], scene_.groundTop);
          f.maxGroundPenetration = std::max(f.maxGroundPenetration, depth);
        }
      }
    }
    radii_.resize(shapes_.size());
    for (size_t i = 0; i < shapes_.size(); ++i) radii_[i] = shapes_[i].BoundingRadius();
    FillGrid();
    // Small shapes meet in neighbouring cells; each large one is tried against every shape.
    for (size_t k = 0; k < cells_.size(); ++k) {
      const size_t ia = cells_[k].second;
      for (int d = 0; d < 27; ++d) {
        const uint64_t key = CellKey(shapes_[ia], d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1);
        auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(key, ia + 1));
        for (; it != cells_.end() && it->first == key; ++it) Try(ia, it->second, f);
      }
    }
    for (size_t ia : large_) {
      for (size_t ib = 0; ib < shapes_.size(); ++ib) {
        if (ib != ia && (!IsLarge(ib) || ib > ia)) Try(ia, ib, f);
      }
    }
  }

 private:
  static std::pair<const Body*, const Body*> Key(const Body* a, const Body* b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  }
  // Shapes up to four times the median bounding radius go into a grid of cells twice the
  // largest of them, so that any two that may touch lie in neighbouring cells; the others
  // (the ground) are few. Cells are sorted keys, each with its shape.
  void FillGrid() {
    std::vector<double> sorted = radii_;
    std::sort(sorted.begin(), sorted.end());
    largeRadius_ = sorted.empty() ? 0.0 : 4.0 * sorted[sorted.size() / 2];
    cell_ = 0.0;
    for (double r : radii_) {
      if (r <= largeRadius_) cell_ = std::max(cell_, 2.0 * r);
    }
    if (cell_ <= 0.0) cell_ = 1.0;
    cells_.clear();
    large_.clear();
    for (size_t i = 0; i < shapes_.size(); ++i) {
      if (IsLarge(i)) {
        large_.push_back(i);
      } else {
        cells_.emplace_back(CellKey(shapes_[i], 0, 0, 0), i);
      }
    }
    std::sort(cells_.begin(), cells_.end());
  }
  bool IsLarge(size_t i) const { return radii_[i] > largeRadius_; }
  uint64_t CellKey(const WorldShape& s, int dx, int dy, int dz) const {
    uint64_t key = 0;
    const int d[3] = {dx, dy, dz};
    for (int i = 0; i < 3; ++i) {
      const double c = std::floor(s.centre[i] / cell_) + d[i];
      const int64_t clamped = static_cast<int64_t>(std::max(-1048576.0, std::min(1048575.0, c)));
      key = (key << 21) | static_cast<uint64_t>(clamped + 1048576);
    }
    return key;
  }
  // Pairs are tried once: grid pairs with the second shape after the first in index order.
  void Try(size_t ia, size_t ib, Figures& f) {
    const WorldShape& a = shapes_[ia];
    const WorldShape& b = shapes_[ib];
    if (!MayOverlap(a, radii_[ia], b, radii_[ib])) return;
    const SceneBody& ba = scene_.bodies[owners_[ia]];
    const SceneBody& bb = scene_.bodies[owners_[ib]];
    if (&ba == &bb || (!ba.rigid && !bb.rigid)) return;
    if (jointed_.count(Key(ba.body, bb.body)) != 0) return;
    f.maxPenetration = std::max(f.maxPenetration, PenetrationDepth(a, b, f.maxPenetration));
  }
  static bool MayOverlap(const WorldShape& a, double ra, const WorldShape& b, double rb) {
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (a.centre[i] - b.centre[i]) * (a.centre[i] - b.centre[i]);
    const double r = ra + rb;
    return d2 <= r * r;
  }

  const BuiltScene& scene_;
  std::set<std::pair<const Body*, const Body*>> jointed_;
  std::vector<WorldShape> shapes_;
  std::vector<size_t> owners_;
  std::vector<double> radii_;
  std::vector<std::pair<uint64_t, size_t>> cells_;
  std::vector<size_t> large_;
  double largeRadius_ = 0.0;
  double cell_ = 1.0;
};

struct Fnv64 {
  uint64_t hash = 0xcbf29ce484222325ull;
  void Add(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      hash ^= (bits >> (8 * i)) & 0xff;
      hash *= 0x100000001b3ull;
    }
  }
};

void FinalFigures(const BuiltScene& scene, Figures& f) {
  Fnv64 hash;
  for (const SceneBody& b : scene.bodies) {
    if (!b.rigid) continue;
    const RigidBody& r = *static_cast<const RigidBody*>(b.body);
    const Vec3 p = r.GetPosition();
    f.checksum += double(p.x) + double(p.y) + double(p.z);
    hash.Add(p.x);
    hash.Add(p.y);
    hash.Add(p.z);
    const double energy = 0.5 * r.mass * Dot(r.velocity, r.velocity) +
                          0.5 * Dot(r.angularVelocity, r.state.angularMomentum);
    f.kineticEnergyEnd += energy;
    if (p.y < scene.GroundTopAt(p)) {
      ++f.fallenEnd;
      if (scene.OverGround(p)) ++f.fallenThroughEnd;
    } else {
      f.kineticEnergyOnGround += energy;
    }
    if (r.AtRest()) ++f.sleepingAtEnd;
    const double dx = double(p.x) - b.start.x, dy = double(p.y) - b.start.y,
                 dz = double(p.z) - b.start.z;
    f.maxDrift = std::max(f.maxDrift, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  f.checksumHash = hash.hash;
  if (scene.simulator->broadphase != nullptr)
    f.overlapPairsEnd = scene.simulator->broadphase->PairCount();
}

// The poses of the scene's bodies over the last steps of a run, kept in a temporary file
// rather than in memory: at 64 bytes a body and step they would add hundreds of megabytes to
// the peak memory the runner reports for the engine. Without a temporary file the poses are
// measured at once instead.
class PoseLog {
  static_assert(std::is_trivially_copyable<Transform>::value, "poses are written as bytes");

 public:
  explicit PoseLog(size_t bodies) : file_(std::tmpfile()), bodies_(bodies) {}
  ~PoseLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  PoseLog(const PoseLog&) = delete;
  PoseLog& operator=(const PoseLog&) = delete;

  // Keeps the poses of one step; false when there is no file (measure them now instead).
  bool Keep(const std::vector<Transform>& poses) {
    if (file_ == nullptr) return false;
    if (std::fwrite(poses.data(), sizeof(Transform), poses.size(), file_) != poses.size()) {
      std::fclose(file_);
      file_ = nullptr;
      return false;
    }
    ++steps_;
    return true;
  }

  // Hands the kept steps' poses to `measure`, one step at a time.
  template <typename Measure>
  void Replay(Measure measure) {
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_SET) != 0) return;
    std::vector<Transform> poses(bodies_);
    for (int s = 0; s < steps_; ++s) {
      if (std::fread(poses.data(), sizeof(Transform), bodies_, file_) != bodies_) return;
      measure(poses);
    }
  }

 private:
  std::FILE* file_;
  size_t bodies_;
  int steps_ = 0;
};

// The measured run: one Simulate per step, timed alone; the figures are taken between steps.
// Overlaps are measured after the run from the poses of its last steps: measuring between
// steps would leave the next step to find its data evicted from the caches.
void MeasuredRun(BuiltScene& scene, int steps, CountingAllocator& allocator, Figures& f) {
  PenetrationMeter meter(scene);
  PoseLog log(scene.bodies.size());
  std::vector<Transform> poses;
  f.stepMs.reserve(steps);
  for (int s = 0; s < steps; ++s) {
    if (scene.probe) scene.probe->BeforeStep(scene, s);
    allocator.counting = true;
    const auto t0 = Clock::now();
    scene.simulator->Simulate(kStepSeconds, 1, nullptr);
    const auto t1 = Clock::now();
    allocator.counting = false;
    f.stepMs.push_back(MsBetween(t0, t1));
    if (scene.probe) scene.probe->AfterStep(scene, s);
    for (const Joint* j : scene.joints) f.maxJointError = std::max(f.maxJointError, JointError(*j));
    const int awake = AwakeCount(scene);
    f.awakeBodySteps += awake;
    if (scene.simulator->broadphase != nullptr) {
      f.overlapPairSteps += scene.simulator->broadphase->PairCount();
    }
    if (f.firstAllAsleepStep < 0 && awake == 0) f.firstAllAsleepStep = s;
    if (s >= steps - kQualityWindow) {
      poses.clear();
      for (const SceneBody& b : scene.bodies) poses.push_back(b.body->WorldTransform());
      if (!log.Keep(poses)) meter.Measure(f, poses);
    }
  }
  log.Replay([&](const std::vector<Transform>& kept) { meter.Measure(f, kept); });
  FinalFigures(scene, f);
}

// The same scene run again with a performance report on every step: the mean time per step
// of each timer slot, and the report's running average of the whole call.
struct PhaseFigures {
  double slotMs[kPhaseTimerSlots] = {};
  double reportMeanMs = 0.0;
  double checksum = 0.0;
  bool built = false;
};

void PhaseRun(const std::string& name, int steps, PhaseFigures& p) {
  CountingAllocator allocator;
  BuiltScene scene;
  if (!BuildScene(name, &allocator, scene) || scene.simulator->timers == nullptr) return;
  p.built = true;
  PerformanceReport report{};
  report.mode = 0;
  for (int s = 0; s < steps; ++s) {
    if (scene.probe) scene.probe->BeforeStep(scene, s);
    scene.simulator->Simulate(kStepSeconds, 1, &report);
    for (int slot = 0; slot < kPhaseTimerSlots; ++slot) {
      p.slotMs[slot] += 1e3 * scene.simulator->timers->phaseTimes[slot];
    }
  }
  for (double& ms : p.slotMs) ms /= steps;
  p.reportMeanMs = 1e3 * report.times[0];
  Figures end;
  FinalFigures(scene, end);
  p.checksum = end.checksum;
}

void PrintNumber(const char* key, double value, const char* format) {
  std::printf("\"%s\":", key);
  if (std::isfinite(value)) {
    std::printf(format, value);
  } else {
    std::printf("null");
  }
  std::printf(",");
}

long PeakResidentKb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void PrintJson(const BuiltScene& scene, int steps, const Figures& f, const PhaseFigures& p,
               const CountingAllocator& allocator) {
  std::vector<double> sorted = f.stepMs;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0.0;
  for (double ms : f.stepMs) mean += ms;
  mean /= std::max<size_t>(1, f.stepMs.size());
  const size_t n = sorted.size();
  const double median =
      n == 0 ? 0.0 : (n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]));
  const double max = n == 0 ? 0.0 : sorted.back();
  const int rigid = scene.RigidCount();

  std::printf("{\"engine\":\"halvorn\",\"engine_version\":\"0.1\",\"precision\":\"float32\",");
  std::printf("\"solver\":\"impulse_sets_stacks\",\"scene\":\"%s\",", scene.name.c_str());
  std::printf(
      "\"bodies\":%d,\"static_bodies\":%d,\"joints\":%d,\"steps\":%d,\"internal_steps\":%d,", rigid,
      static_cast<int>(scene.bodies.size()) - rigid, static_cast<int>(scene.joints.size()), steps,
      steps);
  PrintNumber("setup_ms", f.setupMs, "%.4f");
  PrintNumber("step_ms_mean", mean, "%.5f");
  PrintNumber("step_ms_median", median, "%.5f");
  PrintNumber("step_ms_max", max, "%.5f");
  PrintNumber("us_per_body_step", rigid > 0 ? 1e3 * mean / rigid : NAN, "%.5f");
  const double awakeMean = n > 0 ? f.awakeBodySteps / n : 0.0;
  PrintNumber("awake_bodies_mean", awakeMean, "%.2f");
  PrintNumber("us_per_awake_body_step", awakeMean > 0.0 ? 1e3 * mean / awakeMean : NAN, "%.5f");
  PrintNumber("overlap_pairs_mean", n > 0 ? f.overlapPairSteps / n : 0.0, "%.1f");
  PrintNumber("max_penetration", f.maxPenetration, "%.6g");
  std::printf("\"penetration_source\":\"geometric_poses\",");
  PrintNumber("max_ground_penetration_geom", f.maxGroundPenetration, "%.6g");
  PrintNumber("max_joint_error", scene.reportJointError ? f.maxJointError : NAN, "%.6g");
  std::printf("\"sleeping_at_end\":%d,", f.sleepingAtEnd);
  if (f.firstAllAsleepStep >= 0) {
    std::printf("\"first_all_asleep_step\":%d,", f.firstAllAsleepStep);
  } else {
    std::printf("\"first_all_asleep_step\":null,");
  }
  PrintNumber("kinetic_energy_end", f.kineticEnergyEnd, "%.6g");
  PrintNumber("kinetic_energy_end_on_ground", f.kineticEnergyOnGround, "%.6g");
  PrintNumber("max_height_drift", scene.reportDrift ? f.maxDrift : NAN, "%.6g");
  std::printf("\"fallen_through_end\":%d,", f.fallenThroughEnd);
  std::printf("\"fallen_end\":%d,\"overlap_pairs_end\":%d,\"engine_messages\":%d,", f.fallenEnd,
              f.overlapPairsEnd, g_engineMessages);
  std::printf("\"engine_bytes_setup\":%llu,", static_cast<unsigned long long>(f.setupBytes));
  std::printf("\"engine_bytes\":%llu,\"simulate_allocations\":%llu,\"peak_rss_kb\":%ld,",
              static_cast<unsigned long long>(allocator.totalBytes),
              static_cast<unsigned long long>(allocator.countedAllocs), f.peakRssKb);
  std::printf("\"phase_ms\":{");
  for (int slot = 0; slot < kPhaseTimerSlots; ++slot) {
    std::printf("\"%s\":", kSlotNames[slot]);
    std::printf(p.built ? "%.5f" : "null", p.slotMs[slot]);
    std::printf(slot + 1 < kPhaseTimerSlots ? "," : "},");
  }
  PrintNumber("phase_report_ms_mean", p.built ? p.reportMeanMs : NAN, "%.5f");
  std::printf("\"phase_run_same_checksum\":%s,",
              p.built && p.checksum == f.checksum ? "true" : "false");
  if (scene.probe) scene.probe->Print();
  PrintNumber("checksum", f.checksum, "%.17g");
  std::printf("\"checksum_hash\":\"%016llx\"}\n", static_cast<unsigned long long>(f.checksumHash));
  std::fflush(stdout);
}

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s <scene> [steps]\n"
               "scenes: chain30 hinge stack10 pyramid20 pile1000 spheres1000 slide drop5\n"
               "        hulls1000 terrain1000 (also chain<N> stack<N> pyramid<N> pile<N>\n"
               "        spheres<N> hulls<N> terrain<N>)\n"
               "steps: omitted, '-' or 0 = the scene's default\n",
               program);
}

// The step count argument: none, "-" or 0 select the default; anything else must be a
// positive number.
bool ParseSteps(int argc, char** argv, int defaultSteps, int& steps) {
  if (argc < 3 || std::strcmp(argv[2], "-") == 0) {
    steps = defaultSteps;
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || value < 0 || value > 100000000) return false;
  steps = value == 0 ? defaultSteps : static_cast<int>(value);
  return true;
}

int Run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    Usage(argv[0]);
    return 2;
  }
  CountingAllocator allocator;
  BuiltScene scene;
  const auto t0 = Clock::now();
  const bool built = BuildScene(argv[1], &allocator, scene);
  const auto t1 = Clock::now();
  int steps = 0;
  if (!built || !ParseSteps(argc, argv, scene.defaultSteps, steps)) {
    Usage(argv[0]);
    return 2;
  }
  scene.simulator->SetLogCallback(CountMessage);
  scene.simulator->SetLogLevel(1);
  Figures figures;
  figures.setupMs = MsBetween(t0, t1);
  figures.setupBytes = allocator.totalBytes;
  MeasuredRun(scene, steps, allocator, figures);
  // Read before the phase run, which builds a second simulator next to this one.
  figures.peakRssKb = PeakResidentKb();
  PhaseFigures phases;
  PhaseRun(argv[1], steps, phases);
  PrintJson(scene, steps, figures, phases, allocator);
  return 0;
}

}  // namespace

}  // namespace bench
}  // namespace halvorn

int main(int argc, char** argv) { return halvorn::bench::Run(argc, argv); }
