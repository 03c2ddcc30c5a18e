#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halvorn.h"

namespace halvorn {
namespace testing {

// Collects every message delivered through the log callback. One capture is active at a
// time; it installs itself on the simulator it is given.
class LogCapture {
 public:
  explicit LogCapture(Simulator* sim);
  ~LogCapture();
  const std::vector<std::string>& messages() const { return messages_; }
  void Clear() { messages_.clear(); }

 private:
  static void Receive(const char* text);
  static LogCapture* active_;
  std::vector<std::string> messages_;
};

// Room for `rigid` rigid and `animated` animated bodies with one geometry each, and an
// overlap record for every pair of them.
SimulatorSizeInfo RoomFor(int32_t rigid, int32_t animated);

// Linear plus rotational kinetic energy of the bodies.
float KineticEnergy(const std::vector<RigidBody*>& bodies);

// Every body's state is finite (BodyIsFinite of support/joint_world.h).
bool AllFinite(const std::vector<RigidBody*>& bodies);

// Owns a simulator for one test; destroyed with the fixture.
struct World {
  explicit World(const SimulatorSizeInfo& info = SimulatorSizeInfo(),
                 Vec3 gravity = Vec3(0.0f, -9.81f, 0.0f));
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // An animated slab whose top face lies at y = 0.
  AnimatedBody* AddGround(float width = 20.0f, float thickness = 1.0f);
  // A rigid box of the given edge lengths and mass at a position, bounds computed.
  RigidBody* AddBox(const Vec3& size, const Vec3& position, float mass = 1.0f);

  // Advances one call of `dt` seconds in one sub-step, `calls` times.
  void Step(int calls = 1, float dt = 0.02f);
  // Sets the sub-step length (and its inverse) as a Simulate call does, for tests that run
  // one phase of the sub-step on its own: contact creation lets a gap close within a step.
  void SetStepLength(float dt = 0.02f);
  // Advances one call at a time until `done` holds or `maxCalls` calls were made; returns
  // the number of calls made.
  template <typename Done>
  int StepUntil(Done done, int maxCalls, float dt = 0.02f) {
    for (int i = 0; i < maxCalls; ++i) {
      if (done()) return i;
      Step(1, dt);
    }
    return maxCalls;
  }

  Simulator* sim;
};

}  // namespace testing
}  // namespace halvorn
