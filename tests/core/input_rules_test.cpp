// The validation rule of every public input: a value that is not finite or lies outside its
// range is refused with one message, the old value stays, and no accepted value makes the
// world non-finite. Each table holds values that were once accepted and broke a scene.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cfloat>

#include <csignal>
#include <cstdint>
#include <limits>

#include "halvorn.h"
#include "support/allocators.h"
#include "support/fp_traps.h"
#include "support/joint_world.h"
#include "support/jointed_scene.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::CountingAllocator;
using testing::FrameAt;
using testing::LogCapture;

// NaN fails every ordered comparison, so a range check written as two rejections would let it
// through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// At 0.02 s a call this is 2 s of simulated time, enough for a bad value to spread through the
// scene.
constexpr int kRunCalls = 100;

// The mixed scene of the bad-input tests with a body controller on the box.
struct Scene : testing::JointedScene {
  // The controller is added with no callback, so its force and torque change only through the
  // setters the tests call.
  Scene() { controller = box->AddController(nullptr, 0); }

  // Steps the simulator directly with a null third argument and ignores the results; callers check
  // Finite() or the log afterwards.
  void Run() {
    for (int i = 0; i < kRunCalls; ++i) world.sim->Simulate(0.02f, 1, nullptr);
  }

  BodyController* controller = nullptr;
};

// Applies one value and reports whether it was accepted; `kept` checks the old value.
struct SetterCase {
  const char* name;
  // A plain function pointer, so the lambdas in the tables cannot capture and must reach
  // everything through the scene.
  bool (*apply)(Scene& s);
  // Reads the stored field and compares it exactly, because a refused setter must not have touched
  // it.
  bool (*kept)(const Scene& s);
};

// Each case gets a fresh scene, so one bad value cannot hide behind another. The message count is
// checked before the run, which keeps it to the setter's own message. The run then shows that the
// refusal left nothing behind that turns the world non-finite.
void ExpectRefusedAndKept(const SetterCase* begin, const SetterCase* end) {
  for (const SetterCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    Scene s;
    LogCapture log(s.world.sim);
    EXPECT_FALSE(c->apply(s));
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(c->kept(s));
    s.Run();
    EXPECT_TRUE(s.Finite());
  }
}

// Most of these values are finite, so a finiteness check alone would pass them; trouble comes from
// what is derived from them. The inverse of the denormal mass 1e-40 would be 1e40, past the float
// maximum of about 3.4e38, and so would the square of 1e20. Some cases look at the inverse as well
// as the value: an inertia of 0.4 must keep its inverse of 2.5.
TEST(InputRules, FiniteValuesThatBrokeBodiesAreRefused) {
  const SetterCase cases[] = {
      {"denormal mass", [](Scene& s) { return s.box->SetMass(1e-40f); },
       [](const Scene& s) { return s.box->invMass == 1.0f; }},
      {"mass FLT_MAX", [](Scene& s) { return s.box->SetMass(FLT_MAX); },
       [](const Scene& s) { return s.box->mass == 1.0f; }},
      {"inertia 1e20",
       [](Scene& s) { return s.sphere->SetInertiaTensor(Vec3(1e20f, 1e20f, 1e20f)); },
       [](const Scene& s) { return s.sphere->invInertia.At(0, 0) == 2.5f; }},
      {"inertia FLT_MAX", [](Scene& s) { return s.sphere->SetInertiaTensor(Vec3(FLT_MAX, 1, 1)); },
       [](const Scene& s) { return s.sphere->inertia.At(0, 0) == 0.4f; }},
      {"zero inertia", [](Scene& s) { return s.sphere->SetInertiaTensor(Vec3(0, 0, 0)); },
       [](const Scene& s) { return s.sphere->inertia.At(1, 1) == 0.4f; }},
      {"negative inertia", [](Scene& s) { return s.sphere->SetInertiaTensor(Vec3(-1, 1, 1)); },
       [](const Scene& s) { return s.sphere->inertia.At(0, 0) == 0.4f; }},
      {"velocity FLT_MAX", [](Scene& s) { return s.box->SetVelocity(Vec3(FLT_MAX, 0, 0)); },
       [](const Scene& s) { return s.box->velocity.x == 0.0f; }},
      {"force FLT_MAX", [](Scene& s) { return s.box->SetAppliedForce(Vec3(0, FLT_MAX, 0)); },
       [](const Scene& s) { return s.box->appliedForce.y == 0.0f; }},
      {"torque FLT_MAX", [](Scene& s) { return s.box->SetAppliedTorque(Vec3(0, 0, -FLT_MAX)); },
       [](const Scene& s) { return s.box->appliedTorque.z == 0.0f; }},
      {"linear damping -1", [](Scene& s) { return s.sphere->SetLinearDamping(-1.0f); },
       [](const Scene& s) { return s.sphere->linearDamping == 0.0f; }},
      {"angular damping -1", [](Scene& s) { return s.capsule->SetAngularDamping(-1.0f); },
       [](const Scene& s) { return s.capsule->angularDamping == 0.0f; }},
      {"linear damping 1e20", [](Scene& s) { return s.sphere->SetLinearDamping(1e20f); },
       [](const Scene& s) { return s.sphere->linearDamping == 0.0f; }},
      {"angular damping 1e20", [](Scene& s) { return s.capsule->SetAngularDamping(1e20f); },
       [](const Scene& s) { return s.capsule->angularDamping == 0.0f; }},
      {"position 1e30", [](Scene& s) { return s.sphere->SetPosition(Vec3(1e30f, 0, 0, 1)); },
       [](const Scene& s) { return s.sphere->state.pos.x == 0.0f; }},
      {"animated position 1e30",
       [](Scene& s) { return s.anchor->SetPosition(Vec3(0, -1e30f, 0, 1)); },
       [](const Scene& s) { return s.anchor->transform.pos.y == 5.0f; }},
  };
  ExpectRefusedAndKept(std::begin(cases), std::end(cases));
}

// Zero, negative and huge sizes are tried on each shape's own maker. The readers below check the
// getter's return value as well as the size, so the test also fails if the geometry has stopped
// being that kind of shape.
TEST(InputRules, ShapeSizesOutsideTheirRangeAreRefused) {
  auto sphereDiameter = [](const Scene& s) {
    float d = 0.0f;
    return s.sphere->geometry.firstGeometry->SphereDiameter(d) && d == 1.0f;
  };
  auto boxEdge = [](const Scene& s) {
    Vec3 size;
    return s.box->geometry.firstGeometry->BoxLengths(size) && size.x == 1.0f;
  };
  // Both numbers must survive, as a maker that stored the good one before refusing the bad one
  // would leave a mixed shape.
  auto capsuleSize = [](const Scene& s) {
    float d = 0.0f, h = 0.0f;
    return s.capsule->geometry.firstGeometry->CylinderSize(d, h) && d == 0.5f && h == 1.0f;
  };
  const SetterCase cases[] = {
      {"box 1e30", [](Scene& s) { return s.box->geometry.firstGeometry->MakeBox(1e30f, 1, 1); },
       boxEdge},
      {"box 0", [](Scene& s) { return s.box->geometry.firstGeometry->MakeBox(0, 1, 1); }, boxEdge},
      {"box negative", [](Scene& s) { return s.box->geometry.firstGeometry->MakeBox(1, -1, 1); },
       boxEdge},
      {"sphere 1e20", [](Scene& s) { return s.sphere->geometry.firstGeometry->MakeSphere(1e20f); },
       sphereDiameter},
      {"sphere 0", [](Scene& s) { return s.sphere->geometry.firstGeometry->MakeSphere(0.0f); },
       sphereDiameter},
      {"negative capsule radius",
       [](Scene& s) { return s.capsule->geometry.firstGeometry->MakeCylinder(-0.5f, 1.0f); },
       capsuleSize},
      {"negative capsule height",
       [](Scene& s) { return s.capsule->geometry.firstGeometry->MakeCylinder(0.5f, -1.0f); },
       capsuleSize},
      {"sheared local rotation",
       [](Scene& s) {
         // Diagonal(2, 1, 1) stretches x to twice its length, so it is no rotation even though
         // each entry is finite.
         return s.box->geometry.firstGeometry->SetTransform(
             Transform(Mat3::Diagonal(Vec3(2, 1, 1)), Vec3(0, 0, 0, 1)));
       },
       [](const Scene& s) {
         return s.box->geometry.firstGeometry->localTransform.rot.At(0, 0) == 1.0f;
       }},
  };
  // Written out here instead of calling ExpectRefusedAndKept because of the extra step below,
  // which that helper lacks.
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    LogCapture log(s.world.sim);
    EXPECT_FALSE(c.apply(s));
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(c.kept(s));
    // Bounds are derived from shapes only on request. Recomputing them for each rigid body before
    // the run brings any leftover of a refused size into the bounds, where the run would show it.
    for (RigidBody* b = s.world.sim->rigidBodies.head; b != nullptr; b = b->next) {
      b->RecomputeBounds();
    }
    s.Run();
    EXPECT_TRUE(s.Finite());
  }
}

// The solver iteration cases show that the untouched value is -1, yet other negatives such as -7
// are refused. A range check for this setter therefore has to leave -1 alone as the starting
// value.
TEST(InputRules, JointValuesOutsideTheirRangeAreRefused) {
  const SetterCase cases[] = {
      {"length FLT_MAX", [](Scene& s) { return s.hinge->SetLength(FLT_MAX); },
       [](const Scene& s) { return s.hinge->length == 1.0f; }},
      {"upper limit FLT_MAX", [](Scene& s) { return s.hinge->SetUpperLimit(FLT_MAX); },
       [](const Scene& s) { return s.hinge->limit.upper == 0.0f; }},
      {"lower limit -FLT_MAX", [](Scene& s) { return s.hinge->SetLowerLimit(-FLT_MAX); },
       [](const Scene& s) { return s.hinge->limit.lower == 0.0f; }},
      {"motor speed FLT_MAX", [](Scene& s) { return s.hinge->SetMotorSpeed(FLT_MAX); },
       [](const Scene& s) { return s.hinge->motor.desiredSpeed == 0.0f; }},
      {"damping 1e20", [](Scene& s) { return s.ball->SetDamping(1e20f); },
       [](const Scene& s) { return s.ball->damping == 0.0f; }},
      {"negative damping", [](Scene& s) { return s.ball->SetDamping(-100.0f); },
       [](const Scene& s) { return s.ball->damping == 0.0f; }},
      {"iterations INT32_MAX", [](Scene& s) { return s.ball->SetSolverIterations(INT32_MAX); },
       [](const Scene& s) { return s.ball->solverIterations == -1; }},
      {"iterations -7", [](Scene& s) { return s.ball->SetSolverIterations(-7); },
       [](const Scene& s) { return s.ball->solverIterations == -1; }},
      {"type 99",
       [](Scene& s) {
         // This lambda supplies the false itself, so for the type case the refusal is proved by
         // the single message and the unchanged type, not by a return value.
         s.hinge->SetType(99);
         return false;
       },
       [](const Scene& s) { return s.hinge->type == JointType::Hinge; }},
      {"scaled frame",
       [](Scene& s) {
         // The axes have lengths 1e20, 1e-20 and 0, so the matrix is neither of unit scale nor
         // invertible. The kept check expects the 1 that frameA had on its diagonal.
         return s.ball->SetWorldFrame(
             Transform(Mat3::Diagonal(Vec3(1e20f, 1e-20f, 0)), Vec3(0, 5, 0, 1)));
       },
       [](const Scene& s) { return s.ball->frameA.rot.At(0, 0) == 1.0f; }},
  };
  ExpectRefusedAndKept(std::begin(cases), std::end(cases));
}

// Each breakage case spoils one argument and keeps the rest valid, so a refusal can be traced to
// that argument. The first case also passes mode 2 and expects breakMode to stay 0, which means
// the call must check everything before storing anything.
TEST(InputRules, ControllersBreakageAndCustomRecordsRefuseNonFiniteValues) {
  const SetterCase cases[] = {
      {"controller force NaN", [](Scene& s) { return s.controller->SetForce(Vec3(kNaN, 0, 0)); },
       [](const Scene& s) { return s.controller->force.x == 0.0f; }},
      {"controller torque inf", [](Scene& s) { return s.controller->SetTorque(Vec3(0, kInf, 0)); },
       [](const Scene& s) { return s.controller->torque.y == 0.0f; }},
      {"breakage direction NaN",
       [](Scene& s) {
         return s.box->geometry.firstGeometry->SetBreakage(2, Vec3(kNaN, 0, 0), 1.0f, 0.5f);
       },
       [](const Scene& s) { return s.box->geometry.firstGeometry->breakMode == 0; }},
      {"breakage threshold inf",
       [](Scene& s) {
         return s.box->geometry.firstGeometry->SetBreakage(2, Vec3(0, 1, 0), kInf, 0.5f);
       },
       [](const Scene& s) { return s.box->geometry.firstGeometry->breakThreshold == 0.0f; }},
      {"breakage fraction NaN",
       [](Scene& s) {
         // The stored fraction is 0.5 before the call, so a NaN written here would fail the
         // comparison.
         return s.box->geometry.firstGeometry->SetBreakage(2, Vec3(0, 1, 0), 1.0f, kNaN);
       },
       [](const Scene& s) { return s.box->geometry.firstGeometry->breakFraction == 0.5f; }},
  };
  ExpectRefusedAndKept(std::begin(cases), std::end(cases));
}

// An application controller that writes the given force on every call.
struct ForceWriter : JointControllerCallback {
  explicit ForceWriter(Vec3 f) : force(f) {}
  // Writes the field directly, past any setter, so the value can be checked only when the step
  // reads it back after the callback.
  void Update(JointController* c, float) override { c->forceA = force; }
  Vec3 force;
};

// Class numbers index response settings, so both negative and too large ones must be turned away
// before use. Where the refused call names a bad class, the check reads a valid pair instead and
// expects its response to be still 1. The terrain case reads back through class -1.
TEST(InputRules, ClassesAndTriangleListsOutsideTheRulesAreRefused) {
  const SetterCase cases[] = {
      {"response class 64", [](Scene& s) { return s.box->SetResponseClass(64); },
       [](const Scene& s) { return s.box->responseClass == 0; }},
      {"response of class -5", [](Scene& s) { return s.world.sim->SetCollisionResponse(-5, 0, 0); },
       [](const Scene& s) { return s.world.sim->CollisionResponse(0, 0) == 1; }},
      {"terrain response of class 99",
       [](Scene& s) { return s.world.sim->SetTerrainResponse(99, 0); },
       [](const Scene& s) { return s.world.sim->CollisionResponse(-1, 0) == 1; }},
      {"triangle list of -3 indices",
       [](Scene& s) {
         // A negative count must be refused on its own, before any of the null arrays would be
         // read.
         return s.box->geometry.firstGeometry->SetTriangleList(nullptr, -3, nullptr, nullptr);
       },
       [](const Scene& s) { return s.box->geometry.firstGeometry->type == Box; }},
      {"triangle list without its arrays",
       [](Scene& s) {
         // The index array is real and the count positive, so only the missing triangles and
         // vertices can cause the refusal.
         static const int32_t indices[1] = {0};
         return s.box->geometry.firstGeometry->SetTriangleList(indices, 1, nullptr, nullptr);
       },
       [](const Scene& s) { return s.box->geometry.firstGeometry->type == Box; }},
  };
  ExpectRefusedAndKept(std::begin(cases), std::end(cases));
}

TEST(InputRules, JointControllerForcesOutsideTheRangeAddNothing) {
  // FLT_MAX is finite but far beyond the 1e9 limit, so it exercises the range half of the rule
  // while the other two exercise the finiteness half.
  for (const float bad : {kNaN, kInf, FLT_MAX}) {
    SCOPED_TRACE(bad);
    Scene s;
    LogCapture log(s.world.sim);
    // The writer and the controller are locals that the hinge reaches through pointers, so they
    // must outlive the run.
    ForceWriter writer(Vec3(bad, 0, 0));
    JointController controller;
    controller.callback = &writer;
    s.hinge->AddController(&controller);
    s.Run();
    EXPECT_TRUE(s.Finite());
    // The force is written anew on each call, so the log may hold more than one message; only the
    // first is compared.
    EXPECT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0],
              "JointController - error: each force and torque component must be finite and "
              "within -1e+09..1e+09\n");
  }
}

// The collision callback is a plain function pointer without user data, so the record for the
// current case reaches it through this global.
CustomCollisionRecord g_record;
// Reports a hit for any pair, handing over the record unchecked; the simulator must validate it.
int32_t CopyRecord(RigidBody*, AnimatedBody*, CustomCollisionRecord* record) {
  *record = g_record;
  return 1;
}

// Three of the four cases spoil a single field of an otherwise valid record. The normal (0, 5, 0)
// is finite and points the right way but has length 5, which would scale whatever is computed from
// it.
TEST(InputRules, CustomRecordsOutsideTheRulesMakeNoContact) {
  struct Case {
    const char* name;
    Vec3 normal;
    Vec3 point;
    float depth;
  };
  const Case cases[] = {
      {"point NaN", Vec3(0, 1, 0), Vec3(kNaN, 0, 0), 0.1f},
      {"point inf", Vec3(0, 1, 0), Vec3(0, kInf, 0), 0.1f},
      {"normal not unit", Vec3(0, 5, 0), Vec3(0, 0, 0), 0.1f},
      {"depth FLT_MAX", Vec3(0, 1, 0), Vec3(0, 0, 0), FLT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    LogCapture log(s.world.sim);
    // Starts from a cleared record so that fields the case does not set carry nothing over from
    // the one before.
    g_record = CustomCollisionRecord{};
    g_record.normal = c.normal;
    g_record.pointFirst = c.point;
    g_record.depth = c.depth;
    s.world.sim->SetCustomAnimatedCollision(&CopyRecord);
    // The box must opt in as well; the callback set on the simulator is exercised through this
    // body.
    s.box->SetCustomCollision(1);
    s.Run();
    EXPECT_TRUE(s.Finite());
    ASSERT_FALSE(log.messages().empty());
    // rfind with position 0 matches only at the start of the message, so this checks the prefix
    // and leaves the rest of the wording free.
    EXPECT_EQ(log.messages()[0].rfind("CustomCollisionRecord - error:", 0), 0u);
  }
}

// The limits apply to the sub-step, the span divided by the step count. A span of 4 s in 2 steps
// gives 2 s each and is refused, and 1e-7 s in one step is a tenth of a microsecond. Step counts
// of zero or less have to be refused before that division.
TEST(InputRules, TimeSpansAndStepCountsOutsideTheirRangeAdvanceNothing) {
  struct Case {
    const char* name;
    float timeSpan;
    int32_t steps;
  };
  const Case cases[] = {
      {"zero span", 0.0f, 1},        {"negative span", -0.02f, 1},
      {"span 2e19", 2e19f, 1},       {"sub-step below a microsecond", 1e-7f, 1},
      {"sub-step of 2 s", 4.0f, 2},  {"zero steps", 0.02f, 0},
      {"negative steps", 0.02f, -3}, {"INT32_MAX steps", 0.02f, INT32_MAX},
      {"NaN span", kNaN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    LogCapture log(s.world.sim);
    // The good run first gives dt a valid value to preserve and sets the bodies moving, so an
    // accidental advance would show in the position. Clearing the log then leaves only the refused
    // call's message to count.
    s.Run();
    log.Clear();
    const Vec3 before = s.sphere->GetPosition();
    const float dt = s.world.sim->dt;
    const int32_t calls = s.world.sim->stepCount;
    // A refused call still counts: the returned number goes up by one although nothing moves.
    EXPECT_EQ(s.world.sim->Simulate(c.timeSpan, c.steps, nullptr), calls + 1);
    EXPECT_EQ(log.messages().size(), 1u) << "one message for the call";
    EXPECT_EQ(s.sphere->GetPosition().y, before.y);
    EXPECT_EQ(s.world.sim->dt, dt) << "the last good sub-step stays";
    s.Run();
    EXPECT_TRUE(s.Finite());
  }
}

// A bad capacity does not make Create fail. The simulator comes back with that pool empty, and
// creating from the pool returns null. Both ends of the int32_t range are tried, then a count that
// is within the range but cannot be allocated.
TEST(InputRules, CapacitiesOutsideTheirRangeGiveEmptyPoolsAndOneMessage) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop spoil a different capacity in each case while the others
    // keep their defaults.
    int32_t SimulatorSizeInfo::*field;
    int32_t count;
    const char* message;
  };
  const Case cases[] = {
      {"rigid INT32_MAX", &SimulatorSizeInfo::rigidBodiesCount, INT32_MAX,
       "Simulator::Create - error: 'rigidBodiesCount' must be within 0..16777216\n"},
      {"rigid INT32_MIN", &SimulatorSizeInfo::rigidBodiesCount, INT32_MIN,
       "Simulator::Create - error: 'rigidBodiesCount' must be within 0..16777216\n"},
      {"animated INT32_MAX", &SimulatorSizeInfo::animatedBodiesCount, INT32_MAX,
       "Simulator::Create - error: 'animatedBodiesCount' must be within 0..16777216\n"},
      {"negative geometries", &SimulatorSizeInfo::geometriesCount, -1,
       "Simulator::Create - error: 'geometriesCount' must be within 0..16777216\n"},
      {"unallocatable rigid pool", &SimulatorSizeInfo::rigidBodiesCount, 1 << 24,
       "Simulator::Create - error: cannot allocate 'rigidBodiesCount'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorSizeInfo info;
    info.*c.field = c.count;
    // Room for the ordinary pools only: a pool of 2^24 bodies is refused.
    struct Limited : CountingAllocator {
      // The limit is 256 MiB. Shared among 2^24 bodies that is 16 bytes each, less than one body
      // needs, so the big pool is refused while ordinary requests go to the counting base class.
      void* Alloc(size_t size, uint32_t flags) override {
        return size > (size_t{256} << 20) ? nullptr : CountingAllocator::Alloc(size, flags);
      }
    } allocator;
    Simulator* sim = Simulator::Create(info, &allocator, nullptr);
    ASSERT_NE(sim, nullptr);
    // Capturing starts only after Create has returned, so the error must have been held until
    // there was somewhere to send it.
    LogCapture log(sim);
    ASSERT_EQ(log.messages().size(), 1u) << "delivered once logging is on";
    EXPECT_EQ(log.messages()[0], c.message);
    // Setting the level again must not deliver the held message a second time.
    sim->SetLogLevel(1);
    EXPECT_EQ(log.messages().size(), 1u) << "and only once";
    if (c.field == &SimulatorSizeInfo::rigidBodiesCount) {
      EXPECT_EQ(sim->CreateRigidBody(), nullptr);
    }
    // Works with whatever pools are left: each result is either null or a record with a valid id.
    // One step then has to cope with an empty pool.
    AnimatedBody* a = sim->CreateAnimatedBody();
    RigidBody* r = sim->CreateRigidBody();
    EXPECT_TRUE(r == nullptr || r->id >= 0);
    EXPECT_TRUE(a == nullptr || a->id >= 0);
    sim->Simulate(0.02f, 1, nullptr);
    Simulator::Destroy(sim);
    // After Destroy, each block handed out must have been returned, including on the path where
    // one allocation failed.
    EXPECT_EQ(allocator.outstanding, 0);
  }
}

// Create takes gravity by pointer and returns no status for it, so the error shows up as a held
// message and a magnitude of 0. The simulator itself is still usable and has to be destroyed.
TEST(InputRules, GravityOutsideItsRangeIsTakenAsNone) {
  const Vec3 gravity(0.0f, -1e20f, 0.0f);
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), nullptr, &gravity);
  LogCapture log(sim);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "Simulator::Create - error: gravity must be finite and within -1000..1000\n");
  EXPECT_EQ(sim->gravityMagnitude, 0.0f);
  Simulator::Destroy(sim);
}

// Calls that create or release records, made from inside the application's callbacks.
Simulator* g_sim = nullptr;
// Set by the test just before the run to the box, which must survive the attempt to destroy it.
Body* g_victim = nullptr;
// Counts only the four creating calls, which show their refusal by returning null; the two
// destroying calls show theirs in the log.
int g_refusedCalls = 0;

// Takes the simulator from g_sim and clears it first, so later callbacks in the same run return at
// once. The cleared pointer also tells the test that the callback was reached. Destroying the
// simulator comes last, and if it were not refused, the step that called this would go on with
// freed memory.
void MisbehaveInCallback() {
  Simulator* sim = g_sim;
  g_sim = nullptr;  // once per test
  if (sim == nullptr) return;
  sim->DestroyRigidBody(static_cast<RigidBody*>(g_victim));
  g_refusedCalls += sim->CreateRigidBody() == nullptr;
  g_refusedCalls += sim->CreateAnimatedBody() == nullptr;
  g_refusedCalls += sim->CreateJoint(static_cast<RigidBody*>(g_victim), g_victim) == nullptr;
  g_refusedCalls += g_victim->AttachGeometry() == nullptr;
  Simulator::Destroy(sim);
}
void OnCollision(CollisionInfo*) { MisbehaveInCallback(); }
// Returns 0 to report no hit, so the record is left unfilled.
int32_t OnCustom(RigidBody*, AnimatedBody*, CustomCollisionRecord*) {
  MisbehaveInCallback();
  return 0;
}
void OnBreak(Body*, int32_t, TConvex*, RigidBody*) { MisbehaveInCallback(); }

// One misbehaving routine is reached through three kinds of callback, each installed by its own
// case. The simulator has to refuse all six calls in each of them and still finish the run with
// finite state.
TEST(InputRules, RecordsAreNeitherCreatedNorReleasedFromCallbacks) {
  struct Case {
    const char* name;
    void (*install)(Scene& s);
  };
  const Case cases[] = {
      {"collision callback",
       [](Scene& s) {
         // The report flag is added to the contact flag for both body and terrain pairs, so
         // contact still happens and the callback hears of it.
         s.world.sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
         s.world.sim->SetTerrainResponse(0, kResponseContact | kResponseReport);
         s.world.sim->SetCollisionCallback(&OnCollision);
       }},
      {"custom-collision callback",
       [](Scene& s) {
         s.world.sim->SetCustomAnimatedCollision(&OnCustom);
         s.box->SetCustomCollision(1);
       }},
      {"break callback",
       [](Scene& s) {
         // The extra piece is a 0.5 cube centred 0.3 below the body's origin, so it reaches down
         // 0.3 + 0.25 = 0.55. With the body moved to y = 0.4, its underside starts at y = -0.15. A
         // threshold of 0 leaves no strength to overcome before it breaks.
         TConvex* piece = s.box->AttachGeometry();
         piece->MakeBox(0.5f, 0.5f, 0.5f);
         piece->SetTransform(FrameAt(Vec3(0, -0.3f, 0)));
         piece->SetBreakage(1, Vec3(1, 0, 0), 0.0f, 0.5f);
         s.box->RecomputeBounds();
         s.box->SetPosition(Vec3(0, 0.4f, 0, 1));
         s.world.sim->SetBreakCallback(&OnBreak);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.install(s);
    // Capturing starts after the install step, so the first message checked below comes from the
    // run.
    LogCapture log(s.world.sim);
    g_sim = s.world.sim;
    g_victim = s.box;
    g_refusedCalls = 0;
    s.Run();
    // Must hold before the other checks mean anything: if the callback never ran, no call was
    // refused.
    ASSERT_EQ(g_sim, nullptr) << "the callback ran";
    EXPECT_EQ(g_refusedCalls, 4);
    EXPECT_EQ(s.box->inUse, 1) << "still there";
    // Six is one message for each refused call, four creating and two destroying. More are
    // allowed, since the run may log others.
    ASSERT_GE(log.messages().size(), 6u);
    EXPECT_EQ(log.messages()[0],
              "Simulator::DestroyRigidBody - error: not allowed inside a collision, break or "
              "custom-collision callback\n");
    EXPECT_TRUE(s.Finite());
  }
}

// The pointer still refers to pool storage owned by the simulator, so the second call can
// recognise a released record and report it. The first release must be silent, which pins the
// message to the second.
TEST(InputRules, ASecondReleaseOfABodyIsRefused) {
  Scene s;
  LogCapture log(s.world.sim);
  RigidBody* extra = s.world.sim->CreateRigidBody();
  s.world.sim->DestroyRigidBody(extra);
  EXPECT_TRUE(log.messages().empty());
  s.world.sim->DestroyRigidBody(extra);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "Simulator::DestroyRigidBody - error: the object was already destroyed\n");
  // The scene's box, sphere and capsule make three. The extra body raised the count to four and
  // its release brought it back; a second decrement would leave two.
  EXPECT_EQ(s.world.sim->rigidPool.usedCount, 3);
  s.Run();
  EXPECT_TRUE(s.Finite());
}

// The behaviour and scene tests run under these traps: the first invalid operation stops the
// process at the instruction that performs it.
TEST(InputRulesDeathTest, FloatingPointTrapsStopAtTheFirstInvalidOperation) {
#if defined(__GLIBC__)
  // Runs in the child process that EXPECT_EXIT starts, so the signal ends that process and not the
  // test run.
  auto divide = [](float numerator) {
    const testing::FloatingPointTraps traps;
    // Volatile keeps the compiler from folding the division or dropping its unused result, so the
    // instruction really executes while the traps are on.
    volatile float zero = 0.0f;
    volatile float quotient = numerator / zero;
    (void)quotient;
    // Reached only if nothing trapped; status 0 matches neither accepted outcome, so the test
    // fails.
    std::exit(0);
  };
  // The sanitizer build catches the signal itself, reports the FPE and exits with status 1.
  auto trapped = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 1);
  };
  // 0/0 raises the invalid-operation exception and 1/0 the divide-by-zero one, so the two lines
  // cover separate traps. The empty pattern accepts any error output.
  EXPECT_EXIT(divide(0.0f), trapped, "");
  EXPECT_EXIT(divide(1.0f), trapped, "");
#else
  GTEST_SKIP() << "no floating-point traps on this platform";
#endif
}

}  // namespace
}  // namespace halvorn
