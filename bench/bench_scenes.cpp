#include "bench_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "scene_store.h"
#include "scenes/scenes.h"
#include "terrain_scene.h"

namespace halvorn {
namespace bench {

namespace {

const Vec3 kGravity(0.0f, -9.81f, 0.0f);
constexpr double kPi = 3.14159265358979323846;

// Ground: an animated slab 100 x 0.5 x 100 centred at the origin, top face at y = 0.25.
const Vec3 kGroundSize(100.0f, 0.5f, 100.0f);
constexpr float kGroundTop = 0.25f;

// Chain: boxes 1.2 x 0.5 x 0.5 of mass 0.1 and inertia 0.096 lying on the ground along -x;
// the first gets an upward kick; the last joint is asked to be solved more tightly.
const Vec3 kChainBoxSize(1.2f, 0.5f, 0.5f);
constexpr float kChainBoxMass = 0.1f;
constexpr float kChainInertia = 0.096f;
constexpr float kChainY = 0.5f;
const Vec3 kChainKick(0.0f, 20.0f, 0.0f);
constexpr float kLastJointTolerance = 0.1f;
constexpr int32_t kLastJointIterations = 5;

// Stacks, pyramids and piles are unit bodies of mass 1; the lowest stacked row sits on the
// ground at y = 0.75.
constexpr float kUnit = 1.0f;
constexpr float kUnitMass = 1.0f;
constexpr float kBottomRowY = 0.75f;

// Pile grid: 10 x layers x 10 cells 1.5 m apart, centred on x = z = 0, lowest layer at 1.5.
constexpr int kPileSide = 10;
constexpr double kPileSpacing = 1.5;
constexpr double kPileCellOffset = 4.5;
constexpr double kPileJitter = 0.1;  // horizontal offset range of a cell's centre
constexpr double kPileTurn = 0.3;    // largest initial turn of a body, radians
constexpr uint64_t kRotationSeed = 12345;
constexpr uint64_t kOffsetSeed = 777;

// Room for overlap records per body: a settled pile keeps well under this many neighbours.
constexpr int32_t kOverlapPairsPerBody = 32;

enum class Shape { Box, Sphere, Hull };

// Hull scenes: the hull of the twelve corners of an icosahedron of circumradius 0.6.
constexpr double kHullCircumradius = 0.6;

// The icosahedron's corners (0, ±1, ±phi), (±1, ±phi, 0), (±phi, 0, ±1) scaled to the
// circumradius.
HullData* BuildIcosahedron(Simulator& sim) {
  const double phi = 0.5 * (1.0 + std::sqrt(5.0));
  const float k = static_cast<float>(kHullCircumradius / std::sqrt(1.0 + phi * phi));
  const float kp = static_cast<float>(phi) * k;
  Vec3 corners[12];
  int n = 0;
  for (float a : {1.0f, -1.0f}) {
    for (float b : {1.0f, -1.0f}) {
      corners[n++] = Vec3(0.0f, a * k, b * kp);
      corners[n++] = Vec3(a * k, b * kp, 0.0f);
      corners[n++] = Vec3(a * kp, 0.0f, b * k);
    }
  }
  return sim.BuildHull(corners, n);
}

// A simulator sized for `rigid` bodies, one animated ground and `joints` joints.
Simulator* CreateSized(int32_t rigid, int32_t joints, Allocator* allocator) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigid;
  info.animatedBodiesCount = 1;
  info.rigidParticleCount = 0;
  info.overlapPairsCount = (rigid + 1) * kOverlapPairsPerBody;
  info.geometriesCount = rigid + 1;
  info.constraintsCount = joints > 0 ? joints : 1;
  info.constraintSetsCount = joints > 0 ? joints : 1;
  return Simulator::Create(info, allocator, &kGravity);
}

void AddGround(BuiltScene& scene) {
  AnimatedBody* ground = scene.simulator->CreateAnimatedBody();
  if (ground == nullptr) return;
  if (TConvex* g = ground->AttachGeometry())
    g->MakeBox(kGroundSize.x, kGroundSize.y, kGroundSize.z);
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, 0.0f, 0.0f));
  scene.bodies.push_back({ground, false, Vec3()});
}

// A rigid body of one primitive (box of full edge lengths `size`, or sphere of diameter
// size.x) with the primitive's own inertia, placed and turned.
RigidBody* AddBody(BuiltScene& scene, Shape shape, const Vec3& size, float mass,
                   const Vec3& position, const Quat& orientation = Quat()) {
  RigidBody* body = scene.simulator->CreateRigidBody();
  if (body == nullptr) return nullptr;
  TConvex* g = body->AttachGeometry();
  if (g != nullptr) {
    if (shape == Shape::Box) {
      g->MakeBox(size.x, size.y, size.z);
    } else if (shape == Shape::Hull) {
      g->MakeHull(scene.hull, scene.hull->byteSize);
    } else {
      g->MakeSphere(size.x);
    }
  }
  body->RecomputeBounds();
  body->SetMass(mass);
  if (shape == Shape::Box) {
    body->SetInertiaTensor(BoxInertiaTensor(size, mass));
  } else if (shape == Shape::Hull) {
    // The density that gives the hull the body's mass, and with it the solid's inertia.
    HullMassProperties props;
    if (g != nullptr && ComputeHullMass(*scene.hull, 1.0f, props)) {
      body->SetHullMass(*g, mass / props.volume);
    }
  } else {
    const float moment = 0.1f * mass * size.x * size.x;  // 2/5 m r^2 with r = d / 2
    body->SetInertiaTensor(Vec3(moment, moment, moment));
  }
  // No public operation turns a body: the orientation is written into its state and the
  // derived rotation refreshed before SetPosition takes the body's rest reference.
  body->state.orientation = orientation;
  body->UpdateDerived();
  body->SetPosition(position);
  scene.bodies.push_back({body, true, position});
  return body;
}

Joint* AddBallJoint(BuiltScene& scene, RigidBody* a, Body* b, const Vec3& anchor) {
  if (a == nullptr || b == nullptr) return nullptr;
  Joint* joint = scene.simulator->CreateJoint(a, b);
  if (joint == nullptr) return nullptr;
  joint->SetWorldFrame(Transform(Mat3::Identity(), anchor));
  joint->SetType(static_cast<int32_t>(JointType::Ball));
  joint->Enable(1);
  scene.joints.push_back(joint);
  return joint;
}

void BuildChain(int n, Allocator* allocator, BuiltScene& scene) {
  scene.defaultSteps = 1000;
  scene.reportJointError = true;
  scene.simulator = CreateSized(n, n - 1, allocator);
  if (scene.simulator == nullptr) return;
  AddGround(scene);
  RigidBody* previous = nullptr;
  Joint* last = nullptr;
  for (int i = 0; i < n; ++i) {
    const Vec3 centre(-(i + 1) * kChainBoxSize.x, kChainY, 0.0f);
    RigidBody* box = AddBody(scene, Shape::Box, kChainBoxSize, kChainBoxMass, centre);
    if (box == nullptr) continue;
    box->SetInertiaTensor(Vec3(kChainInertia, kChainInertia, kChainInertia));
    box->SetCollideInSet(1);
    if (previous != nullptr) {
      const Vec3 anchor(-(i + 0.5f) * kChainBoxSize.x, kChainY, 0.0f);
      last = AddBallJoint(scene, box, previous, anchor);
    }
    previous = box;
  }
  if (last != nullptr) {
    last->SetErrorTolerance(kLastJointTolerance);
    last->SetSolverIterations(kLastJointIterations);
  }
  if (scene.bodies.size() > 1)
    static_cast<RigidBody*>(scene.bodies[1].body)->SetVelocity(kChainKick);
}

void BuildStack(int n, Allocator* allocator, BuiltScene& scene) {
  scene.defaultSteps = 500;
  scene.reportDrift = true;
  scene.simulator = CreateSized(n, 0, allocator);
  if (scene.simulator == nullptr) return;
  AddGround(scene);
  const Vec3 cube(kUnit, kUnit, kUnit);
  for (int i = 0; i < n; ++i) {
    AddBody(scene, Shape::Box, cube, kUnitMass, Vec3(0.0f, kBottomRowY + i * kUnit, 0.0f));
  }
}

// slide: a unit cube resting on the ground is sent sliding at 5 m/s after 30 settling steps.
// Figures: the deceleration (least-squares slope of -v_x over the steps with v_x > 0.5), the
// distance travelled until v_x < 0.01, and the speed at the last step before the engine first
// put the cube to rest (near 0 when friction stopped it).
class SlideProbe : public SceneProbe {
 public:
  static constexpr int kKickStep = 30;
  static constexpr float kKickSpeed = 5.0f;

  void BeforeStep(BuiltScene& scene, int step) override {
    if (step == kKickStep) Cube(scene)->SetVelocity(Vec3(kKickSpeed, 0.0f, 0.0f));
  }

  void AfterStep(const BuiltScene& scene, int step) override {
    const RigidBody* cube = Cube(scene);
    if (step < kKickStep) {
      startX_ = cube->GetPosition().x;
      return;
    }
    const double vx = cube->velocity.x;
    if (vx > 0.5) {
      const double t = (step - kKickStep) * double(kStepSeconds);
      n_ += 1.0;
      st_ += t;
      sv_ += -vx;
      stt_ += t * t;
      stv_ += -vx * t;
    }
    if (!stopped_) {
      distance_ = cube->GetPosition().x - startX_;
      if (vx < 0.01) stopped_ = true;
    }
    if (!rested_) {
      if (cube->AtRest()) {
        rested_ = true;
      } else {
        speedBeforeRest_ = Length(cube->velocity);
      }
    }
  }

  void Print() const override {
    const double den = n_ * stt_ - st_ * st_;
    const double slope = den != 0.0 ? (n_ * stv_ - st_ * sv_) / den : 0.0;
    std::printf("\"slide_decel\":%.6g,\"slide_distance\":%.6g,\"slide_speed_before_rest\":%.6g,",
                slope, distance_, speedBeforeRest_);
  }

 private:
  static RigidBody* Cube(const BuiltScene& scene) {
    return static_cast<RigidBody*>(scene.bodies[1].body);
  }
  double startX_ = 0.0;
  double n_ = 0.0, st_ = 0.0, sv_ = 0.0, stt_ = 0.0, stv_ = 0.0;
  double distance_ = 0.0;
  double speedBeforeRest_ = 0.0;
  bool stopped_ = false;
  bool rested_ = false;
};

// drop5: figures at the end: the angle between the cube's face normal nearest world up and
// world up (degrees), and |y - 0.75|.
class DropProbe : public SceneProbe {
 public:
  void BeforeStep(BuiltScene&, int) override {}
  void AfterStep(const BuiltScene& scene, int) override {
    const RigidBody* cube = static_cast<RigidBody*>(scene.bodies[1].body);
    const Mat3& rot = cube->state.rot;
    double best = 0.0;
    for (int k = 0; k < 3; ++k) best = std::max(best, double(std::fabs(rot.col[k].y)));
    upright_ = std::acos(std::min(1.0, best)) * 180.0 / kPi;
    heightError_ = std::fabs(cube->GetPosition().y - double(kBottomRowY));
  }
  void Print() const override {
    std::printf("\"upright_end\":%.6g,\"height_error_end\":%.6g,", upright_, heightError_);
  }

 private:
  double upright_ = 0.0;
  double heightError_ = 0.0;
};

void BuildOneCube(Allocator* allocator, BuiltScene& scene, float height, int32_t steps) {
  scene.defaultSteps = steps;
  scene.simulator = CreateSized(1, 0, allocator);
  if (scene.simulator == nullptr) return;
  AddGround(scene);
  AddBody(scene, Shape::Box, Vec3(kUnit, kUnit, kUnit), kUnitMass, Vec3(0.0f, height, 0.0f));
}

void BuildSlide(Allocator* allocator, BuiltScene& scene) {
  BuildOneCube(allocator, scene, kBottomRowY, 200);
  scene.probe.reset(new SlideProbe());
}

void BuildDrop(Allocator* allocator, BuiltScene& scene) {
  BuildOneCube(allocator, scene, kBottomRowY + 5.0f, 300);
  scene.probe.reset(new DropProbe());
}

// Row r holds base - r touching cubes centred on x = 0, in the x-y plane.
void BuildPyramid(int base, Allocator* allocator, BuiltScene& scene) {
  scene.defaultSteps = 500;
  scene.reportDrift = true;
  scene.simulator = CreateSized(base * (base + 1) / 2, 0, allocator);
  if (scene.simulator == nullptr) return;
  AddGround(scene);
  const Vec3 cube(kUnit, kUnit, kUnit);
  for (int row = 0; row < base; ++row) {
    const int count = base - row;
    for (int j = 0; j < count; ++j) {
      const float x = (j - (count - 1) * 0.5f) * kUnit;
      AddBody(scene, Shape::Box, cube, kUnitMass, Vec3(x, kBottomRowY + row * kUnit, 0.0f));
    }
  }
}

// The turn of one pile body: angle 0.3 u3 about the axis of polar cosine 2 u1 - 1 and
// azimuth 2 pi u2.
Quat PileTurn(SplitMix64& rng) {
  const double u1 = rng.Uniform();
  const double u2 = rng.Uniform();
  const double u3 = rng.Uniform();
  const double c = 2.0 * u1 - 1.0;
  const double azimuth = 2.0 * kPi * u2;
  const double s = std::sqrt(std::fmax(0.0, 1.0 - c * c));
  const double half = 0.5 * kPileTurn * u3;
  const double sh = std::sin(half);
  return Quat(static_cast<float>(s * std::cos(azimuth) * sh),
              static_cast<float>(s * std::sin(azimuth) * sh), static_cast<float>(c * sh),
              static_cast<float>(std::cos(half)));
}

// Layer by layer (y outer, then x, then z): each centre moved a little in x and z from the
// offset stream, then turned from the rotation stream, and lifted by `lift`.
void AddPileBodies(BuiltScene& scene, int n, Shape shape, double lift) {
  SplitMix64 rotations(kRotationSeed);
  SplitMix64 offsets(kOffsetSeed);
  const Vec3 unit(kUnit, kUnit, kUnit);
  const int layers = (n + kPileSide * kPileSide - 1) / (kPileSide * kPileSide);
  int made = 0;
  for (int ly = 0; ly < layers && made < n; ++ly) {
    for (int ix = 0; ix < kPileSide && made < n; ++ix) {
      for (int iz = 0; iz < kPileSide && made < n; ++iz, ++made) {
        double x = (ix - kPileCellOffset) * kPileSpacing;
        double z = (iz - kPileCellOffset) * kPileSpacing;
        const double y = kPileSpacing + ly * kPileSpacing + lift;
        x += kPileJitter * (offsets.Uniform() - 0.5);
        z += kPileJitter * (offsets.Uniform() - 0.5);
        const Quat turn = PileTurn(rotations);
        AddBody(scene, shape, unit, kUnitMass,
                Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)), turn);
      }
    }
  }
}

void BuildPile(int n, Shape shape, Allocator* allocator, BuiltScene& scene) {
  scene.defaultSteps = 1000;
  scene.simulator = CreateSized(n, 0, allocator);
  if (scene.simulator == nullptr) return;
  if (shape == Shape::Hull) {
    scene.hull = BuildIcosahedron(*scene.simulator);
    if (scene.hull == nullptr) return;
  }
  AddGround(scene);
  AddPileBodies(scene, n, shape, 0.0);
}

// The pile's cubes 3 m higher over the height-field terrain instead of the slab.
void BuildTerrain(int n, Allocator* allocator, BuiltScene& scene) {
  scene.defaultSteps = 1000;
  scene.simulator = CreateSized(n, 0, allocator);
  if (scene.simulator == nullptr) return;
  scene.terrain = true;
  scene.groundHalfWidth = static_cast<float>(kTerrainHalfWidth);
  if (!AddTerrainGround(*scene.simulator)) return;
  AddPileBodies(scene, n, Shape::Box, kTerrainLift);
}

// The hinge demo's own scene, built by its own builder into a headless scene store.
void BuildHinge(BuiltScene& scene) {
  scene.defaultSteps = 1000;
  scene.reportJointError = true;
  scene.store = std::make_unique<SceneStore>();
  BuildHingeScene(*scene.store);
  scene.simulator = scene.store->simulator;
  if (scene.simulator == nullptr) return;
  // The slab is the store's first animated body; its top face is the ground top.
  if (scene.store->animatedCount > 0 && scene.store->animatedBodies[0] != nullptr) {
    AnimatedBody* slab = scene.store->animatedBodies[0];
    Vec3 size;
    if (slab->geometry.firstGeometry != nullptr && slab->geometry.firstGeometry->BoxLengths(size)) {
      scene.groundTop = slab->GetPosition().y + 0.5f * size.y;
      scene.groundHalfWidth = 0.5f * std::fmin(size.x, size.z);
    }
  }
  for (AnimatedBody* b = scene.simulator->animatedBodies.head; b != nullptr; b = b->next) {
    scene.bodies.push_back({b, false, b->GetPosition()});
  }
  for (RigidBody* b = scene.simulator->rigidBodies.head; b != nullptr; b = b->next) {
    scene.bodies.push_back({b, true, b->GetPosition()});
  }
  for (ConstraintSet* set = scene.simulator->constraintSets.head; set != nullptr; set = set->next) {
    for (Joint* j = set->firstJoint; j != nullptr; j = j->next) scene.joints.push_back(j);
  }
}

// The count after `prefix`, when `name` is the prefix and a positive decimal number.
bool CountAfter(const std::string& name, const char* prefix, int& count) {
  const size_t length = std::strlen(prefix);
  if (name.size() <= length || name.compare(0, length, prefix) != 0) return false;
  const std::string digits = name.substr(length);
  if (digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  count = std::atoi(digits.c_str());
  return count > 0;
}

}  // namespace

uint64_t SplitMix64::Next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SplitMix64::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

BuiltScene::BuiltScene() = default;

BuiltScene::~BuiltScene() {
  if (simulator != nullptr && hull != nullptr) simulator->DestroyHull(hull);
  if (store == nullptr) Simulator::Destroy(simulator);
}

int32_t BuiltScene::RigidCount() const {
  int32_t count = 0;
  for (const SceneBody& b : bodies) count += b.rigid ? 1 : 0;
  return count;
}

float BuiltScene::GroundTopAt(const Vec3& p) const {
  return terrain ? static_cast<float>(TerrainHeight(p.x, p.z)) : groundTop;
}

bool BuiltScene::OverGround(const Vec3& p) const {
  return std::fabs(p.x) <= groundHalfWidth && std::fabs(p.z) <= groundHalfWidth;
}

bool BuildScene(const std::string& name, Allocator* allocator, BuiltScene& scene) {
  scene.name = name;
  scene.groundTop = kGroundTop;
  int n = 0;
  if (name == "hinge") {
    BuildHinge(scene);
  } else if (CountAfter(name, "chain", n)) {
    BuildChain(n, allocator, scene);
  } else if (CountAfter(name, "stack", n)) {
    BuildStack(n, allocator, scene);
  } else if (name == "slide") {
    BuildSlide(allocator, scene);
  } else if (name == "drop5") {
    BuildDrop(allocator, scene);
  } else if (CountAfter(name, "pyramid", n)) {
    BuildPyramid(n, allocator, scene);
  } else if (CountAfter(name, "pile", n)) {
    BuildPile(n, Shape::Box, allocator, scene);
  } else if (CountAfter(name, "spheres", n)) {
    BuildPile(n, Shape::Sphere, allocator, scene);
  } else if (CountAfter(name, "terrain", n)) {
    BuildTerrain(n, allocator, scene);
  } else if (CountAfter(name, "hulls", n)) {
    BuildPile(n, Shape::Hull, allocator, scene);
  } else {
    return false;
  }
  return scene.simulator != nullptr;
}

}  // namespace bench
}  // namespace halvorn
