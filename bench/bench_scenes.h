#pragma once

// The standard benchmark scenes built in Halvorn through its public operations: the same
// bodies, sizes, masses, joints and seeded rotations and offsets as every other engine's
// build of them, so that one run compares like with like.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halvorn.h"

namespace halvorn {

struct SceneStore;

namespace bench {

// Fixed step of every scene: one sub-step of 0.02 s per Simulate call.
constexpr float kStepSeconds = 0.02f;

// One body of a built scene, as the metrics see it.
struct SceneBody {
  Body* body = nullptr;
  bool rigid = false;
  Vec3 start;  // centre at creation
};

struct BuiltScene;

// What a scene measures beyond the standard figures: it may act before each step (a kick) and
// look after it, and prints its own figures as "name":value, pairs.
struct SceneProbe {
  virtual ~SceneProbe() = default;
  virtual void BeforeStep(BuiltScene& scene, int step) = 0;
  virtual void AfterStep(const BuiltScene& scene, int step) = 0;
  virtual void Print() const = 0;
};

// A scene ready to run. The simulator belongs to the scene (or to its scene store).
struct BuiltScene {
  BuiltScene();
  ~BuiltScene();
  BuiltScene(const BuiltScene&) = delete;
  BuiltScene& operator=(const BuiltScene&) = delete;

  std::string name;
  Simulator* simulator = nullptr;
  std::vector<SceneBody> bodies;  // every body in creation order, rigid and animated
  std::vector<Joint*> joints;
  int32_t defaultSteps = 1000;
  float groundTop = 0.25f;        // y of the ground slab's top face
  float groundHalfWidth = 50.0f;  // half the slab's x and z extents, centred on x = z = 0
  bool terrain = false;  // the ground is the height-field terrain of terrain<N>, not the slab
  bool reportDrift = false;
  bool reportJointError = false;

  int32_t RigidCount() const;
  // Height of the ground's top over the point: the slab's top, or the terrain's height.
  float GroundTopAt(const Vec3& p) const;
  // The point lies within the ground slab's footprint (above or below it, not beyond its
  // edges).
  bool OverGround(const Vec3& p) const;

  HullData* hull = nullptr;  // the shape of every hull body, from the simulator's allocator
  std::unique_ptr<SceneStore> store;  // the demo's own store, for the hinge scene
  std::unique_ptr<SceneProbe> probe;  // scene-specific figures, for slide and drop5
};

// Builds the named scene (chain30 hinge stack10 pyramid20 pile<N> spheres<N> hulls<N> slide
// drop5 terrain<N>, also chain<N> stack<N> pyramid<N>) with `allocator` for its simulator (none:
// the default; the hinge scene always uses the demo's own). False for an unknown name.
bool BuildScene(const std::string& name, Allocator* allocator, BuiltScene& scene);

// The SplitMix64 generator every engine's build of the scenes draws from.
struct SplitMix64 {
  explicit SplitMix64(uint64_t seed) : state(seed) {}
  uint64_t Next();
  // Uniform in [0, 1) from the top 53 bits.
  double Uniform();
  uint64_t state;
};

}  // namespace bench
}  // namespace halvorn
