// Seeded random worlds that push every subsystem at once: mixed primitives of extreme sizes
// and masses, overlapping and coincident starts, large speeds, joints of every kind with
// limits, motors and damping (also on animated bodies), and capacities small enough that
// pools, the overlap buffer and the constraint sets run out. Every body must stay finite.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "halvorn.h"
#include "support/fp_traps.h"

namespace halvorn {
namespace {

constexpr float kPi = 3.14159265f;

// Sizes, masses and speeds drawn from fixed menus so that the extremes come up often.
const float kSizes[] = {1e-4f, 0.01f, 0.2f, 0.5f, 1.0f, 2.0f, 8.0f, 50.0f};
const float kMasses[] = {1e-3f, 0.01f, 0.1f, 1.0f, 10.0f, 100.0f, 1e3f, 1e4f};
const float kSpeeds[] = {0.0f, 1.0f, 20.0f, 300.0f};
const float kSpreads[] = {0.0f, 0.5f, 3.0f};
constexpr float kSmallestJointed = 0.01f;
// Worlds built from each setup, each from its own seed.
constexpr uint32_t kWorldsPerSetup = 12;

template <typename T, size_t N>
T Pick(std::mt19937& rng, const T (&menu)[N]) {
  return menu[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

float Uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

Vec3 RandomVector(std::mt19937& rng, float extent) {
  return Vec3(Uniform(rng, -extent, extent), Uniform(rng, -extent, extent),
              Uniform(rng, -extent, extent));
}

Vec3 RandomPoint(std::mt19937& rng, float extent) {
  Vec3 p = RandomVector(rng, extent);
  p.w = 1.0f;
  return p;
}

Mat3 RandomRotation(std::mt19937& rng) {
  Quat q(Uniform(rng, -1, 1), Uniform(rng, -1, 1), Uniform(rng, -1, 1), Uniform(rng, -1, 1));
  q.Normalize();
  return RotationFromQuat(q);
}

// Shapes a fresh geometry as a box, sphere or capsule of random size and local pose.
void ShapeRandomly(std::mt19937& rng, TConvex* g) {
  const float a = Pick(rng, kSizes);
  const float b = Pick(rng, kSizes);
  switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0:
      g->MakeBox(a, b, Pick(rng, kSizes));
      break;
    case 1:
      g->MakeSphere(a);
      break;
    default:
      g->MakeCylinder(a, b);
      break;
  }
  if (std::bernoulli_distribution(0.5)(rng)) {
    g->SetTransform(Transform(RandomRotation(rng), RandomPoint(rng, 0.5f * a)));
  }
}

// Edge lengths of a body's bounding box in its own frame; a unit cube without geometry.
Vec3 BoundSize(const Body& b) {
  if (b.GetGeometryCount() == 0) return Vec3(1.0f, 1.0f, 1.0f);
  return b.geometry.bound.HalfExtents() * 2.0f;
}

struct StressSetup {
  const char* name;
  uint32_t seed;
  SimulatorSizeInfo info;
  int bodies;    // rigid creations attempted (more than the pool holds)
  int animated;  // animated creations attempted
  int joints;    // joint creations attempted
  int calls;
  int steps;  // sub-steps per call
};

SimulatorSizeInfo SmallInfo(int32_t rigid, int32_t geometries, int32_t pairs, int32_t joints,
                            int32_t sets) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigid;
  info.animatedBodiesCount = 4;
  info.rigidParticleCount = 2;
  info.geometriesCount = geometries;
  info.overlapPairsCount = pairs;
  info.constraintsCount = joints;
  info.constraintSetsCount = sets;
  return info;
}

// A random world built only through the public operations, kept for one run.
class StressWorld {
 public:
  explicit StressWorld(const StressSetup& s) : rng_(s.seed) {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    sim_ = Simulator::Create(s.info, nullptr, &gravity);
    for (int i = 0; i < s.animated; ++i) AddAnimated();
    for (int i = 0; i < s.bodies; ++i) AddRigid(i % 7 == 6);
    for (int i = 0; i < s.joints; ++i) AddJoint();
  }
  ~StressWorld() { Simulator::Destroy(sim_); }
  StressWorld(const StressWorld&) = delete;
  StressWorld& operator=(const StressWorld&) = delete;

  Simulator* sim() { return sim_; }
  const std::vector<RigidBody*>& rigid() const { return rigid_; }

  // Between calls: now and then kick a body, move an animated body or switch a joint.
  void Disturb() {
    std::bernoulli_distribution often(0.2);
    if (often(rng_) && !rigid_.empty()) {
      RigidBody* b = rigid_[Index(rigid_.size())];
      b->SetVelocity(RandomVector(rng_, Pick(rng_, kSpeeds)));
    }
    if (often(rng_) && !animated_.empty()) {
      AnimatedBody* a = animated_[Index(animated_.size())];
      a->SetPosition(a->GetPosition() + RandomVector(rng_, 0.2f));
    }
    if (often(rng_) && !joints_.empty()) {
      Joint* j = joints_[Index(joints_.size())];
      j->Enable(j->enabled ? 0 : 1);
    }
  }

 private:
  size_t Index(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void AddGeometries(Body* body) {
    const int count = std::uniform_int_distribution<int>(1, 3)(rng_);
    for (int i = 0; i < count; ++i) {
      TConvex* g = body->AttachGeometry();
      if (g == nullptr) break;  // pool exhausted: the body keeps what it has
      ShapeRandomly(rng_, g);
    }
    body->RecomputeBounds();
  }

  void AddAnimated() {
    AnimatedBody* a = sim_->CreateAnimatedBody();
    if (a == nullptr) return;
    AddGeometries(a);
    a->SetPosition(RandomPoint(rng_, 4.0f));
    animated_.push_back(a);
  }

  void AddRigid(bool particle) {
    RigidBody* b = sim_->CreateRigidBody(particle);
    if (b == nullptr) return;
    if (std::bernoulli_distribution(0.9)(rng_)) AddGeometries(b);
    const float m = Pick(rng_, kMasses);
    b->SetMass(m);
    // The inertia of the body's bounding box, so that mass and inertia belong together.
    b->SetInertiaTensor(BoxInertiaTensor(BoundSize(*b), m));
    // Some bodies start exactly where the previous one is.
    const bool coincident = !rigid_.empty() && std::bernoulli_distribution(0.25)(rng_);
    b->SetPosition(coincident ? rigid_.back()->GetPosition()
                              : RandomPoint(rng_, Pick(rng_, kSpreads)));
    b->SetVelocity(RandomVector(rng_, Pick(rng_, kSpeeds)));
    rigid_.push_back(b);
  }

  Body* AnyBody() {
    const size_t n = rigid_.size() + animated_.size();
    const size_t i = Index(n);
    if (i < rigid_.size()) return rigid_[i];
    return animated_[i - rigid_.size()];
  }

  // Joints hold bodies of at least kSmallestJointed across: on an anchor far outside a body of
  // far smaller inertia the joint's effective mass is beyond single precision and the joint
  // holds nothing.
  static bool Joinable(const Body* b) {
    if (!b->isRigid) return true;
    const Vec3 s = BoundSize(*b);
    return std::fmin(s.x, std::fmin(s.y, s.z)) >= kSmallestJointed;
  }

  void AddJoint() {
    if (rigid_.empty()) return;
    RigidBody* a = rigid_[Index(rigid_.size())];
    Body* b = AnyBody();
    if (!Joinable(a) || !Joinable(b)) return;
    Joint* j = sim_->CreateJoint(a, b);
    if (j == nullptr) return;
    const int32_t types[] = {0, 2, 3};
    j->SetType(Pick(rng_, types));
    // The frame lies between the two bodies, somewhat off the line joining them.
    const Vec3 between = (a->GetPosition() + b->WorldTransform().pos) * 0.5f;
    j->SetWorldFrame(Transform(RandomRotation(rng_), between + RandomVector(rng_, 0.5f)));
    j->SetLength(Pick(rng_, kSizes));
    if (std::bernoulli_distribution(0.5)(rng_)) {
      j->SetLowerLimit(Uniform(rng_, -kPi, 0.0f));
      j->SetUpperLimit(Uniform(rng_, 0.0f, kPi));
      j->EnableLimit(1);
    }
    if (std::bernoulli_distribution(0.3)(rng_)) {
      j->SetTwistLimit(Uniform(rng_, 0.0f, kPi));
      j->EnableTwistLimit(1);
    }
    if (std::bernoulli_distribution(0.4)(rng_)) {
      j->SetMotorSpeed(Uniform(rng_, -20.0f, 20.0f));
      j->SetMotorMaximum(Pick(rng_, kMasses));
      j->EnableMotor(1);
    }
    if (std::bernoulli_distribution(0.4)(rng_)) j->SetDamping(Uniform(rng_, 0.0f, 5.0f));
    if (std::bernoulli_distribution(0.3)(rng_)) {
      j->SetErrorTolerance(Uniform(rng_, 0.0f, 0.5f));
      j->SetSolverIterations(std::uniform_int_distribution<int32_t>(1, 8)(rng_));
    }
    j->Enable(1);
    joints_.push_back(j);
  }

  std::mt19937 rng_;
  Simulator* sim_ = nullptr;
  std::vector<RigidBody*> rigid_;
  std::vector<AnimatedBody*> animated_;
  std::vector<Joint*> joints_;
};

::testing::AssertionResult StaysFinite(const RigidBody* b) {
  const Mat3& r = b->state.rot;
  const Quat& q = b->state.orientation;
  const bool finite = IsFinite(b->state.pos) && IsFinite(b->velocity) &&
                      IsFinite(b->angularVelocity) && IsFinite(b->state.angularMomentum) &&
                      IsFinite(r.col[0]) && IsFinite(r.col[1]) && IsFinite(r.col[2]) &&
                      std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                      std::isfinite(q.w);
  if (finite) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "body " << b->id << " at (" << b->state.pos.x << ", " << b->state.pos.y << ", "
         << b->state.pos.z << ") velocity (" << b->velocity.x << ", " << b->velocity.y << ", "
         << b->velocity.z << ") orientation w " << q.w;
}

// Runs one world for its calls; every rigid body must stay finite after every call.
void RunStressWorld(const StressSetup& s) {
  StressWorld world(s);
  ASSERT_NE(world.sim(), nullptr);
  int32_t calls = 0;
  for (int call = 0; call < s.calls; ++call) {
    world.Disturb();
    calls = world.sim()->Simulate(0.02f, s.steps, nullptr);
    bool finite = true;
    for (const RigidBody* b : world.rigid()) {
      EXPECT_TRUE(StaysFinite(b)) << "after call " << call + 1;
      finite = finite && StaysFinite(b);
    }
    if (!finite) break;
  }
  EXPECT_EQ(calls, s.calls);
}

TEST(Stress, RandomWorldsStayFinite) {
  const testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  const StressSetup setups[] = {
      {"roomy", 1, SmallInfo(24, 60, 300, 20, 20), 24, 3, 20, 300, 1},
      {"crowded pools", 2, SmallInfo(10, 12, 6, 6, 2), 16, 6, 14, 300, 1},
      {"coincident pile", 3, SmallInfo(16, 40, 40, 10, 3), 16, 2, 10, 250, 2},
      {"joint heavy", 4, SmallInfo(12, 30, 100, 30, 4), 12, 4, 40, 250, 1},
      {"no sets", 5, SmallInfo(12, 30, 100, 12, 0), 12, 2, 12, 200, 1},
      {"sub-stepped", 6, SmallInfo(20, 40, 20, 15, 5), 20, 3, 15, 150, 4},
      {"empty pools", 7, SmallInfo(0, 0, 0, 0, 0), 4, 2, 3, 20, 1},
  };
  for (const StressSetup& setup : setups) {
    for (uint32_t world = 0; world < kWorldsPerSetup; ++world) {
      StressSetup s = setup;
      s.seed += 1000 * world;
      SCOPED_TRACE(::testing::Message() << s.name << ", seed " << s.seed);
      RunStressWorld(s);
    }
  }
}

}  // namespace
}  // namespace halvorn
