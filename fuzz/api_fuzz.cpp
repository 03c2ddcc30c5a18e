// Random call sequences through the public operations, with any values at all. Whatever the
// engine accepts must leave every body finite after every advance; a crash, a hang, a
// sanitizer report or a non-finite body stops the run.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "halvorn.h"

namespace halvorn {
namespace fuzz {
namespace {

// Capacities small enough that one input runs fast and every pool runs dry now and then.
SimulatorSizeInfo Sizes() {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 12;
  info.animatedBodiesCount = 4;
  info.rigidParticleCount = 0;
  info.controllersCount = 8;
  info.overlapPairsCount = 60;
  info.geometriesCount = 24;
  info.constraintsCount = 12;
  info.constraintSetsCount = 12;
  info.sensorsCount = 8;
  return info;
}

// Most sub-steps one advance of the fuzzer runs: accepted counts beyond are folded into it.
constexpr int32_t kFuzzSubSteps = 8;

// Installed together with log level 1, so messages are still delivered through a callback but
// nothing is printed.
void Quiet(const char*) {}

// One simulator and the handles drawn from it. No operation here removes an entry from the lists,
// so they only grow, and the pointers are used until the destructor destroys the simulator that
// owns their targets.
struct Session {
  explicit Session(FuzzInput& in) : in(in) {
    // Bytes 0 to 199 choose ordinary gravity, which an exhausted input also gets because it reads
    // as 0. Higher bytes draw each component through Value, which can also yield infinities and
    // NaN.
    const Vec3 gravity = in.Byte() < 200 ? Vec3(0.0f, -9.81f, 0.0f) : in.Vector(-2e3f, 2e3f);
    sim = Simulator::Create(Sizes(), nullptr, &gravity);
    sim->SetLogCallback(&Quiet);
    sim->SetLogLevel(1);
  }
  ~Session() { Simulator::Destroy(sim); }

  // One index spans both lists: with 3 rigid and 2 animated bodies, byte 9 gives k = 4, which is
  // animated[1]. The early return also keeps the modulo from dividing by zero.
  Body* AnyBody() {
    const size_t n = rigid.size() + animated.size();
    if (n == 0) return nullptr;
    const size_t k = in.Byte() % n;
    return k < rigid.size() ? static_cast<Body*>(rigid[k]) : animated[k - rigid.size()];
  }
  RigidBody* AnyRigid() { return rigid.empty() ? nullptr : rigid[in.Byte() % rigid.size()]; }
  Joint* AnyJoint() { return joints.empty() ? nullptr : joints[in.Byte() % joints.size()]; }
  // Follows 0 to 3 links of the body's list. A walk past the last geometry gives null, as does
  // having no body, so callers must accept null.
  TConvex* AnyGeometry() {
    Body* b = AnyBody();
    if (b == nullptr) return nullptr;
    TConvex* g = b->geometry.firstGeometry;
    for (int k = in.Pick(4); g != nullptr && k > 0; --k) g = g->next;
    return g;
  }

  // Null arrives here when AttachGeometry had nothing to give or AnyGeometry ran off its list; no
  // bytes are read then.
  void Shape(TConvex* g) {
    if (g == nullptr) return;
    switch (in.Pick(3)) {
      case 0:
        g->MakeBox(in.Value(0.0f, 4.0f), in.Value(0.0f, 4.0f), in.Value(0.0f, 4.0f));
        break;
      case 1:
        g->MakeSphere(in.Value(0.0f, 4.0f));
        break;
      default:
        g->MakeCylinder(in.Value(0.0f, 2.0f), in.Value(0.0f, 4.0f));
        break;
    }
    if (in.Pick(3) == 0) g->SetTransform(Transform(in.Rotation(), in.Vector(-2.0f, 2.0f)));
  }

  // A body is recorded only once the simulator has returned one, so a dry pool leaves the lists
  // unchanged. Three picks in four ask for a rigid body.
  void AddBody() {
    const bool isRigid = in.Pick(4) != 0;
    Body* b = nullptr;
    if (isRigid) {
      RigidBody* r = sim->CreateRigidBody();
      if (r == nullptr) return;
      rigid.push_back(r);
      b = r;
    } else {
      AnimatedBody* a = sim->CreateAnimatedBody();
      if (a == nullptr) return;
      animated.push_back(a);
      b = a;
    }
    // One or two geometries. Sixteen bodies with two each would need 32 and the pool holds 24, so
    // attaching can fail even while bodies are still available.
    for (int k = 1 + in.Pick(2); k > 0; --k) Shape(b->AttachGeometry());
    b->RecomputeBounds();
    const Vec3 p = in.Vector(-6.0f, 6.0f);
    // The flag that chose the concrete type also chooses the cast back from Body, so the two must
    // stay in step.
    if (isRigid) {
      static_cast<RigidBody*>(b)->SetPosition(p);
    } else {
      static_cast<AnimatedBody*>(b)->SetPosition(p);
    }
  }

  // The second body is drawn from both lists, so it can be animated or even the same body as the
  // first. CreateJoint may refuse, and then nothing is recorded.
  void AddJoint() {
    RigidBody* a = AnyRigid();
    Body* b = AnyBody();
    if (a == nullptr || b == nullptr) return;
    Joint* j = sim->CreateJoint(a, b);
    if (j == nullptr) return;
    joints.push_back(j);
    // Gives -1 to 3, so a negative type is tried as well.
    j->SetType(in.Pick(5) - 1);
    j->SetWorldFrame(Transform(in.Rotation(), in.Vector(-6.0f, 6.0f)));
    if (in.Pick(2)) j->SetLength(in.Value(0.0f, 3.0f));
    j->Enable(1);
  }

  // The upper and lower limits are drawn independently, so they can end up crossed, and several
  // ranges start below zero on purpose to reach the setters' handling of negative values.
  void SetJointValue() {
    Joint* j = AnyJoint();
    if (j == nullptr) return;
    switch (in.Pick(12)) {
      case 0:
        j->SetLength(in.Value(-1.0f, 3.0f));
        break;
      case 1:
        j->SetUpperLimit(in.Value(-4.0f, 4.0f));
        break;
      case 2:
        j->SetLowerLimit(in.Value(-4.0f, 4.0f));
        break;
      case 3:
        j->EnableLimit(in.Pick(2));
        break;
      case 4:
        j->SetMotorSpeed(in.Value(-50.0f, 50.0f));
        break;
      case 5:
        j->SetMotorMaximum(in.Value(-10.0f, 1e3f));
        break;
      case 6:
        j->EnableMotor(in.Pick(2));
        break;
      case 7:
        j->SetDamping(in.Value(-10.0f, 1e3f));
        break;
      case 8:
        j->SetTwistLimit(in.Value(-1.0f, 4.0f));
        j->EnableTwistLimit(in.Pick(2));
        break;
      case 9:
        j->SetErrorTolerance(in.Value(-1.0f, 1.0f));
        break;
      case 10:
        // Either a small count from -2 to 9 or any 32-bit value.
        j->SetSolverIterations(in.Pick(2) ? in.Pick(12) - 2 : in.Int32());
        break;
      default:
        j->Enable(in.Pick(2));
        break;
    }
  }

  void SetBodyValue() {
    RigidBody* b = AnyRigid();
    if (b == nullptr) return;
    switch (in.Pick(9)) {
      case 0:
        b->SetMass(in.Value(0.0f, 100.0f));
        break;
      case 1:
        b->SetInertiaTensor(in.Vector(0.0f, 50.0f));
        break;
      case 2:
        b->SetPosition(in.Vector(-6.0f, 6.0f));
        break;
      case 3:
        b->SetVelocity(in.Vector(-30.0f, 30.0f));
        break;
      case 4:
        b->SetAppliedForce(in.Vector(-1e3f, 1e3f));
        break;
      case 5:
        b->SetAppliedTorque(in.Vector(-1e2f, 1e2f));
        break;
      case 6:
        b->SetLinearDamping(in.Value(-0.5f, 1.5f));
        break;
      case 7:
        b->SetAngularDamping(in.Value(-0.5f, 1.5f));
        break;
      default:
        b->EnableGravity(in.Pick(2));
        break;
    }
  }

  // Reshaping a geometry and recomputing bounds are separate picks, so an advance can fall between
  // them.
  void SetOtherValue() {
    switch (in.Pick(8)) {
      case 0:
        Shape(AnyGeometry());
        break;
      case 1:
        if (Body* b = AnyBody()) b->RecomputeBounds();
        break;
      case 2:
        if (TConvex* g = AnyGeometry()) {
          g->SetBreakage(in.Pick(6) - 1, in.Vector(-1.5f, 1.5f), in.Value(-1.0f, 20.0f),
                         in.Value(-0.5f, 1.5f));
          g->SetBreakOffBody(in.Value(0.0f, 10.0f), in.Vector(0.0f, 10.0f));
        }
        break;
      case 3:
        if (RigidBody* b = AnyRigid()) {
          if (BodyController* c = b->AddController(nullptr, in.Pick(4))) {
            c->SetForce(in.Vector(-1e3f, 1e3f));
            c->SetTorque(in.Vector(-1e2f, 1e2f));
          }
        }
        break;
      case 4:
        if (Body* b = AnyBody()) b->AttachSensor(in.Vector(-2.0f, 2.0f), in.Vector(-4.0f, 4.0f));
        break;
      case 5:
        if (Body* b = AnyBody()) b->SetResponseClass(in.Pick(4) - 1);
        break;
      case 6:
        sim->SetCollisionResponse(in.Pick(3), in.Pick(3), in.Pick(4));
        break;
      default:
        if (RigidBody* b = AnyRigid()) b->SetCollideInSet(in.Pick(2));
        break;
    }
  }

  // Any time span and step count; accepted counts are folded to a few sub-steps so that one
  // input stays fast.
  void Advance() {
    // Three picks in four give 0.02, 0.04 or 0.06 s; the fourth can give a negative, zero, huge or
    // NaN span.
    const float span = in.Pick(4) == 0 ? in.Value(-1.0f, 2.0f) : 0.02f * (1 + in.Pick(3));
    int32_t steps = in.Pick(8) == 0 ? in.Int32() : 1 + in.Pick(kFuzzSubSteps);
    // Only counts within 1 to kMaxSubSteps are folded: 8 becomes 1 and 3 becomes 4. Zero, negative
    // and larger counts reach Simulate unchanged, so its handling of them is exercised too.
    if (steps >= 1 && steps <= kMaxSubSteps) steps = 1 + steps % kFuzzSubSteps;
    sim->Simulate(span, steps, nullptr);
    // Walks the simulator's own list rather than `rigid`, so a body that the session did not
    // create itself is checked as well.
    for (RigidBody* b = sim->rigidBodies.head; b != nullptr; b = b->next) {
      if (!BodyIsFinite(*b)) std::abort();
    }
  }

  // Held by reference, so the input must outlive the session; the entry point declares it first.
  FuzzInput& in;
  Simulator* sim;
  std::vector<RigidBody*> rigid;
  std::vector<AnimatedBody*> animated;
  std::vector<Joint*> joints;
};

}  // namespace
}  // namespace fuzz
}  // namespace halvorn

// Each input gets a fresh simulator, so nothing carries over between runs and a failing input can
// be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvorn::fuzz::FuzzInput;
  using halvorn::fuzz::Session;
  FuzzInput in(data, size);
  Session s(in);
  // A ground slab first, so that most scenes have something to rest on.
  if (halvorn::AnimatedBody* ground = s.sim->CreateAnimatedBody()) {
    // The slab is not added to the session's lists, so later operations never pick it and the
    // ground keeps its shape and place.
    ground->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
    ground->RecomputeBounds();
    ground->SetPosition(halvorn::Vec3(0.0f, -0.5f, 0.0f, 1.0f));
  }
  // Every pass reads at least the byte that picks the operation, so the loop ends. An operation
  // that runs out of bytes midway finishes on zeros.
  while (!in.Done()) {
    switch (in.Pick(6)) {
      case 0:
        s.AddBody();
        break;
      case 1:
        s.AddJoint();
        break;
      case 2:
        s.SetBodyValue();
        break;
      case 3:
        s.SetJointValue();
        break;
      case 4:
        s.SetOtherValue();
        break;
      default:
        s.Advance();
        break;
    }
  }
  // Steps once more so that changes made after the last advance are also checked.
  s.Advance();
  return 0;
}
