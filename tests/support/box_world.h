#pragma once

// A simulator of axis-aligned boxes placed directly, for driving the broadphase one update
// at a time, and checks of the broadphase's lists and pairs.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "collision/broadphase.h"
#include "halvorn.h"
#include "support/world.h"

namespace halvorn {
namespace testing {

enum class Kind { kRigid, kParticle, kAnimated };
const char* KindName(Kind k);

// Capacities for a test: one geometry per body, for counts small enough to create that
// many.
SimulatorSizeInfo Sizes(int32_t rigid, int32_t animated, int32_t particles, int32_t pairs);

// A simulator whose bodies are boxes placed directly; messages are captured at level 1.
class BoxWorld {
 public:
  explicit BoxWorld(const SimulatorSizeInfo& info);
  ~BoxWorld();
  BoxWorld(const BoxWorld&) = delete;
  BoxWorld& operator=(const BoxWorld&) = delete;

  Simulator* sim() const { return sim_; }
  Broadphase& bp() const { return *sim_->broadphase; }
  const std::vector<std::string>& messages() const { return capture_.messages(); }

  // A body with one geometry (which registers it) whose body-frame box has the given half
  // extents about the body origin; none when its pool is empty.
  Body* Add(Kind kind, const Vec3& centre, const Vec3& half);
  static void SetHalf(Body* body, const Vec3& half);
  // Places the body and refreshes its world box, as the sub-step does before the update.
  static void Move(Body* body, const Vec3& centre);
  void Update() { bp().Update(); }

 private:
  Simulator* sim_;
  LogCapture capture_;
};

using IdPair = std::pair<int32_t, int32_t>;
IdPair Ordered(int32_t a, int32_t b);

// The in-use list as id pairs; fails the test on a duplicate or a count mismatch.
std::set<IdPair> ListedPairs(const Broadphase& bp);
bool Listed(const Broadphase& bp, const Body* a, const Body* b);
// Whether the world boxes overlap strictly on all three axes.
bool StrictOverlap(const Body* a, const Body* b);

// Every swept list runs from the largest value to the smallest, holds both end points of
// every inserted body with the minimum on the tail side, and nothing else; the free records
// form one list of the rest.
void ExpectListsSound(const Broadphase& bp, int32_t insertedBodies);

// (axis, lower id, higher id) for every pair whose end points the lists order as
// overlapping on that axis: each one's minimum on the tail side of the other's maximum.
using AxisPair = std::tuple<int, int32_t, int32_t>;
std::set<AxisPair> OrderOverlaps(const Broadphase& bp);

}  // namespace testing
}  // namespace halvorn
