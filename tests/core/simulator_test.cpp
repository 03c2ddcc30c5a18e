/*
 * Checks how a simulator is set up from its capacities, hands out records from fixed pools,
 * reports when a pool runs out, and gives its memory back. The capacities are set in a
 * SimulatorSizeInfo before creation, and a test then takes records until a pool is empty or looks
 * at what was allocated. A full pool shows as a null result plus a message, which is formatted
 * into a buffer shared by the simulators and passed on only if a callback and a log level allow
 * it. Tests about memory create the simulator directly on a counting allocator, so that they can
 * destroy it and then check that nothing is outstanding.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "collision/collision_result.h"
#include "support/allocators.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::CountingAllocator;
using testing::LogCapture;
using testing::World;

// Compared as whole strings, newline included. Particles are RigidBody records too, so their
// message differs from the first one only in the field to increase.
const char kRigidMessage[] = "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n";
const char kParticleMessage[] = "Run out of RigidBodies. Increase 'rigidParticleCount'.\n";
const char kGeometryMessage[] = "Run out of Geometries. Increase 'geometriesCount'.\n";

TEST(SizeInfo, DefaultsInFieldOrder) {
  const SimulatorSizeInfo info;
  const int32_t expected[12] = {50, 50, 50, 50, 1225, 50, 100, 100, 2000, 100, 200, -1};
  int32_t fields[12];
  // Reads the start of the struct as twelve int32 values in a row, so moving or inserting a field
  // shifts the values and shows up here.
  std::memcpy(fields, &info, sizeof(fields));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i + 1;
}

TEST(Simulator, CreateSetsGravityAndDefaults) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    bool given;
    Vec3 gravity;
    Vec3 direction;
    float magnitude;
  };
  // Gravity is stored as a unit direction and a length: (3, 0, 4) becomes (0.6, 0, 0.8) and 5. A
  // vector that is too short or not finite gives zero for both.
  const Case cases[] = {
      {"none", false, Vec3(), Vec3(), 0.0f},
      {"earth", true, Vec3(0, -9.81f, 0), Vec3(0, -1, 0), 9.81f},
      {"shorter than 0.001", true, Vec3(0.0005f, 0, 0), Vec3(), 0.0f},
      {"sideways", true, Vec3(3, 0, 4), Vec3(0.6f, 0, 0.8f), 5.0f},
      {"infinite: no gravity", true, Vec3(inf, 0, 0), Vec3(), 0.0f},
      {"NaN: no gravity", true, Vec3(std::nanf(""), -9.81f, 0), Vec3(), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator* sim =
        Simulator::Create(SimulatorSizeInfo(), nullptr, c.given ? &c.gravity : nullptr);
    ASSERT_NE(sim, nullptr);
    EXPECT_NEAR(sim->gravityDirection.x, c.direction.x, 1e-6f);
    EXPECT_NEAR(sim->gravityDirection.y, c.direction.y, 1e-6f);
    EXPECT_NEAR(sim->gravityDirection.z, c.direction.z, 1e-6f);
    EXPECT_FLOAT_EQ(sim->gravityMagnitude, c.magnitude);
    EXPECT_EQ(sim->stepCount, 0);
    EXPECT_EQ(sim->logLevel, 0);
    EXPECT_EQ(sim->logCallback, nullptr);
    EXPECT_EQ(sim->perfReport, nullptr);
    // The threshold is kept squared, here 0.0025, as it is compared with 0.05 * 0.05.
    EXPECT_FLOAT_EQ(sim->restSpeedThreshold, 0.05f * 0.05f) << "a rest speed of 0.05";
    EXPECT_EQ(sim->responseTable[0][0], 1);
    EXPECT_EQ(sim->responseTable[63][63], 1);
    EXPECT_EQ(sim->terrainResponse[63], 1);
    Simulator::Destroy(sim);
  }
}

TEST(Simulator, NonFiniteGravityLeavesBodiesFinite) {
  // A NaN that got into the velocity would spread to the position. With working gravity the box
  // would have dropped towards the slab in 50 steps, so an unchanged height of 2 shows that the
  // whole vector was ignored.
  World world(SimulatorSizeInfo(), Vec3(0.0f, std::nanf(""), 0.0f));
  world.AddGround();
  RigidBody* box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 2, 0, 1));
  world.Step(50);
  EXPECT_TRUE(IsFinite(box->GetPosition()));
  EXPECT_FLOAT_EQ(box->GetPosition().y, 2.0f) << "no gravity acts";
}

TEST(Simulator, DestroyOfNoneDoesNothing) { Simulator::Destroy(nullptr); }

TEST(Simulator, GetMaterialBounds) {
  World world;
  struct Case {
    int32_t index;
    bool found;
  };
  const Case cases[] = {{0, true},    {255, true}, {128, true},
                        {256, false}, {-1, false}, {INT32_MIN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // No material has the value -1, so a failed lookup that wrote to its outputs would be noticed.
    // Valid indices run from 0 to 255.
    float f = -1.0f, r = -1.0f, t = -1.0f;
    EXPECT_EQ(world.sim->GetMaterial(c.index, f, r, t), c.found);
    EXPECT_EQ(f, c.found ? 0.5f : -1.0f);
    EXPECT_EQ(r, c.found ? 0.4f : -1.0f);
    EXPECT_EQ(t, c.found ? 1.0f : -1.0f);
  }
}

TEST(Simulator, RigidBodiesComeInPoolOrderWithIdsThenRunOut) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 100;
  World world(info);
  LogCapture log(world.sim);
  for (int i = 0; i < 100; ++i) {
    RigidBody* b = world.sim->CreateRigidBody();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, &world.sim->rigidPool.records[i]);
    EXPECT_EQ(b->id, i);
    EXPECT_EQ(b->isRigid, 1);
    EXPECT_EQ(b->isParticle, 0);
    EXPECT_EQ(b->simulator, world.sim);
  }
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(world.sim->CreateRigidBody(), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], kRigidMessage);
  EXPECT_EQ(world.sim->rigidBodies.count, 100);
  EXPECT_EQ(world.sim->rigidBodies.head->id, 0);
  EXPECT_EQ(world.sim->rigidBodies.tail->id, 99);

  AnimatedBody* a = world.sim->CreateAnimatedBody();
  ASSERT_NE(a, nullptr);
  // The refused rigid body used up no id: the hundred bodies have 0 to 99 and the next kind goes
  // on at 100.
  EXPECT_EQ(a->id, 100);
  EXPECT_EQ(a->isRigid, 0);
}

TEST(Simulator, IdsAreUniqueAcrossKinds) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 3;
  info.animatedBodiesCount = 4;
  info.rigidParticleCount = 2;
  World world(info);
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(world.sim->CreateRigidBody()->id);
  for (int i = 0; i < 4; ++i) ids.push_back(world.sim->CreateAnimatedBody()->id);
  for (int i = 0; i < 2; ++i) {
    RigidBody* p = world.sim->CreateRigidBody(true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->isParticle, 1);
    ids.push_back(p->id);
  }
  // Rigid bodies take 0 to 2, animated bodies 3 to 6 and particles 7 and 8. Particles come from a
  // pool and a list of their own, which is why the rigid body count stays at 3.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(world.sim->rigidParticles.count, 2);
  EXPECT_EQ(world.sim->rigidBodies.count, 3);
  EXPECT_EQ(world.sim->CreateAnimatedBody(), nullptr);
}

TEST(Simulator, ExhaustionMessagesAreFormattedEvenWhenNotDelivered) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 1;
  info.rigidParticleCount = 0;
  info.geometriesCount = 0;
  World world(info);
  struct Case {
    const char* name;
    bool (*exhaust)(Simulator*);
    const char* message;
  };
  const Case cases[] = {
      {"particles", [](Simulator* s) { return s->CreateRigidBody(true) == nullptr; },
       kParticleMessage},
      {"geometries",
       [](Simulator* s) { return s->CreateAnimatedBody()->AttachGeometry() == nullptr; },
       kGeometryMessage},
      {"rigid bodies",
       [](Simulator* s) {
         // The pool holds one record: this call takes it and the next one finds the pool empty.
         s->CreateRigidBody();
         return s->CreateRigidBody() == nullptr;
       },
       kRigidMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.exhaust(world.sim));
    // The buffer is static and keeps the last message, so each case has to be checked before the
    // next one runs out.
    EXPECT_STREQ(Simulator::MessageBuffer(), c.message);
  }
}

// The log callback is a plain function that gets only the text, so the place to collect into has
// to be reachable from outside the test.
std::vector<std::string>* g_received = nullptr;
void Collect(const char* text) { g_received->emplace_back(text); }

TEST(Simulator, MessagesAreDeliveredOnlyWithACallbackAndLevelAtLeastOne) {
  struct Case {
    const char* name;
    bool callback;
    int32_t level;
    bool delivered;
  };
  const Case cases[] = {
      {"after creation", true, 0, false}, {"level 1", true, 1, true},
      {"level 5", true, 5, true},         {"negative level", true, -1, false},
      {"no callback", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorSizeInfo info;
    // With no rigid bodies at all, the first creation fails and produces exactly one message per
    // case.
    info.rigidBodiesCount = 0;
    World world(info);
    std::vector<std::string> received;
    g_received = &received;
    if (c.callback) world.sim->SetLogCallback(&Collect);
    world.sim->SetLogLevel(c.level);
    EXPECT_EQ(world.sim->CreateRigidBody(), nullptr);
    EXPECT_EQ(received.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(received[0], kRigidMessage);
    }
    // `received` ends with this pass of the loop, so the pointer must not outlive it.
    g_received = nullptr;
  }
}

TEST(Simulator, MessagesLongerThanTheBufferAreCut) {
  World world;
  const std::string longText(400, 'x');
  world.sim->Format("%s", longText.c_str());
  // One place is left for the terminating zero. The 400 characters must be at least as many as the
  // buffer holds, or nothing would be cut.
  EXPECT_EQ(std::strlen(Simulator::MessageBuffer()), static_cast<size_t>(kMessageBufferSize - 1));
}

TEST(Simulator, BadCapacitiesGiveEmptyPools) {
  struct Case {
    const char* name;
    int32_t rigid;
    int32_t particles;
  };
  const Case cases[] = {
      {"negative", -5, -1},
      {"overflowing 32-bit sizes", INT32_MAX, INT32_MAX / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorSizeInfo info;
    info.rigidBodiesCount = c.rigid;
    info.rigidParticleCount = c.particles;
    info.geometriesCount = -7;
    World world(info);
    ASSERT_NE(world.sim, nullptr);
    EXPECT_EQ(world.sim->CreateRigidBody(), nullptr);
    EXPECT_EQ(world.sim->CreateRigidBody(true), nullptr);
    // This pool is sized from the rigid and particle counts together. Their sums here are -6 and
    // 3221225470; the second is beyond int32, and both must end as an empty pool.
    EXPECT_EQ(world.sim->stackNodePool.capacity, 0);
    AnimatedBody* a = world.sim->CreateAnimatedBody();
    ASSERT_NE(a, nullptr) << "other pools are unaffected";
    EXPECT_EQ(a->AttachGeometry(), nullptr);
    world.Step(2);
  }
}

TEST(Simulator, EveryPoolGoesThroughTheGivenAllocatorAndIsGivenBack) {
  CountingAllocator alloc;
  SimulatorSizeInfo info;
  Simulator* sim = Simulator::Create(info, &alloc, nullptr);
  ASSERT_NE(sim, nullptr);
  EXPECT_GT(alloc.allocations, 0);
  EXPECT_EQ(sim->allocator, &alloc);
  EXPECT_EQ(sim->defaultAllocator.totalBytes, 0u);
  for (int i = 0; i < 5; ++i) sim->CreateRigidBody()->AttachGeometry();
  sim->Simulate(0.02f, 1, nullptr);
  // Taken after a first step, so what that step may allocate is not held against the later ones.
  const int afterCreate = alloc.allocations;
  sim->Simulate(0.02f, 3, nullptr);
  EXPECT_EQ(alloc.allocations, afterCreate) << "stepping allocates nothing";
  Simulator::Destroy(sim);
  EXPECT_EQ(alloc.outstanding, 0);
}

// Pools and tables are allocated in a fixed order: the body pools, then (after the broadphase)
// the terrain work arrays, the joint, constraint set, stacking, controller and geometry pools,
// the solver's row arrays, and last the solver's lists. Each capacity is distinct so that
// every allocation can be found by its size.
TEST(Simulator, CreateAllocatesThePoolsInOrder) {
  CountingAllocator alloc;
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 3;
  info.animatedBodiesCount = 5;
  info.rigidParticleCount = 7;
  info.constraintsCount = 11;
  info.constraintSetsCount = 13;
  info.controllersCount = 17;
  info.geometriesCount = 19;
  Simulator* sim = Simulator::Create(info, &alloc, nullptr);
  ASSERT_NE(sim, nullptr);
  struct Step {
    const char* name;
    size_t bytes;
  };
  const Step order[] = {
      {"rigid body pool", 3 * sizeof(RigidBody)},
      {"animated body pool", 5 * sizeof(AnimatedBody)},
      {"rigid particle pool", 7 * sizeof(RigidBody)},
      {"terrain nodes", 100 * sizeof(TreeNode*)},
      {"terrain triangles", 200 * sizeof(int32_t)},
      {"joint pool", 11 * sizeof(Joint)},
      {"constraint set pool", 13 * sizeof(ConstraintSet)},
      {"stack node pool", 10 * sizeof(StackNode)},
      {"stack pool", 110 * sizeof(Stack)},
      {"controller pool", 17 * sizeof(BodyController)},
      {"geometry pool", 19 * sizeof(TConvex)},
      {"joint rows", 100 * sizeof(ConstraintRow)},
      {"contact rows", 100 * sizeof(ConstraintRow)},
      {"solve list", 1000 * sizeof(ConstraintSet*)},
      {"stack list", 1000 * sizeof(Stack*)},
  };
  size_t from = 0;
  for (const Step& step : order) {
    SCOPED_TRACE(step.name);
    // The search goes on just past the previous match and skips allocations not listed, such as
    // the broadphase's. Joint rows and contact rows have the same size, so the second needs a
    // block of its own and cannot match the first one's again.
    size_t at = from;
    while (at < alloc.requested.size() && alloc.requested[at] != step.bytes) ++at;
    ASSERT_LT(at, alloc.requested.size()) << "not allocated after the previous step";
    from = at + 1;
  }
  Simulator::Destroy(sim);
}

TEST(Simulator, AFailingAllocatorLeavesAWorkingEmptySimulator) {
  // None of the pools gets memory, yet Create returns a simulator, so the object itself does not
  // depend on this allocator. Empty pools make each creation return null, while Simulate still
  // runs and counts its call.
  CountingAllocator alloc(0);
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), &alloc, nullptr);
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->CreateRigidBody(), nullptr);
  EXPECT_EQ(sim->CreateAnimatedBody(), nullptr);
  EXPECT_EQ(sim->Simulate(0.02f, 1, nullptr), 1);
  Simulator::Destroy(sim);
  EXPECT_EQ(alloc.outstanding, 0);
}

TEST(DefaultAllocator, CountsEveryRequestedByte) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 2;
  World world(info);
  const uint64_t atCreate = world.sim->defaultAllocator.totalBytes;
  // A lower bound, since other pools are counted too: two rigid bodies and the default 50
  // geometries.
  EXPECT_GE(atCreate, 2 * sizeof(RigidBody) + sizeof(TConvex) * 50);
  DefaultAllocator a;
  void* p = a.Alloc(100, 0);
  void* q = a.Alloc(28, 0);
  a.Free(p);
  a.Free(q);
  // 100 + 28 bytes remain counted although both blocks have been freed.
  EXPECT_EQ(a.totalBytes, 128u) << "the total never decreases";
}

TEST(Simulator, DestroyReturnsEveryBodyAndGeometry) {
  CountingAllocator alloc;
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 4;
  info.geometriesCount = 8;
  Simulator* sim = Simulator::Create(info, &alloc, nullptr);
  for (int i = 0; i < 4; ++i) {
    RigidBody* b = sim->CreateRigidBody();
    b->AttachGeometry();
    b->AttachGeometry();
  }
  // Four bodies with two geometries each use up all eight, so the count of 8 below can only come
  // from destroying the bodies.
  EXPECT_EQ(sim->geometryPool.freeCount, 0);
  while (sim->rigidBodies.head != nullptr) sim->DestroyRigidBody(sim->rigidBodies.head);
  EXPECT_EQ(sim->geometryPool.freeCount, 8);
  EXPECT_EQ(sim->rigidPool.freeCount, 4);
  // Released records come back most recent first: the last body released is taken first.
  RigidBody* again = sim->CreateRigidBody();
  // Destroying from the head releases ids 0, 1, 2 and 3 in that order, so record 3 is on top, and
  // it comes back with the id it had.
  EXPECT_EQ(again->id, 3);
  Simulator::Destroy(sim);
  EXPECT_EQ(alloc.outstanding, 0);
}

}  // namespace
}  // namespace halvorn
