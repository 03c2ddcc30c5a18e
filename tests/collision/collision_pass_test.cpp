#include "collision/collision_pass.h"

#include <gtest/gtest.h>

#include <cmath>

#include "collision/broadphase.h"
#include "dynamics/stacking.h"
#include "support/joint_world.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::Near;
using testing::World;

constexpr float kTight = 1e-4f;
constexpr float kRestitution = 0.4f;  // default material

// Every report the collision callback received since the last Reset.
struct Reports {
  static int count;
  static CollisionInfo last;
  static void Receive(CollisionInfo* info) {
    ++count;
    last = *info;
  }
  static void Reset() { count = 0; }
};
int Reports::count = 0;
CollisionInfo Reports::last;

SimulatorSizeInfo SmallWorld() {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 8;
  info.animatedBodiesCount = 4;
  info.geometriesCount = 16;
  info.overlapPairsCount = 64;
  return info;
}

// A world under gravity in which the collision pass is run on its own, after the bounds
// and the broadphase are brought up to date, as the sub-step does.
struct PassWorld {
  World world{SmallWorld()};
  Simulator* sim = world.sim;

  PassWorld() {
    world.SetStepLength();
    Reports::Reset();
    sim->SetCollisionCallback(&Reports::Receive);
  }
  RigidBody* Cube(const Vec3& centre) {
    RigidBody* box = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), centre);
    box->UpdateDerived();
    return box;
  }
  AnimatedBody* Slab(const Vec3& centre) {
    AnimatedBody* slab = sim->CreateAnimatedBody();
    slab->AttachGeometry()->MakeBox(10.0f, 1.0f, 10.0f);
    slab->RecomputeBounds();
    slab->SetPosition(Vec3(centre.x, centre.y, centre.z, 1.0f));
    return slab;
  }
  // Bounds and broadphase of a sub-step; every animated body keeps `animatedMoved` as its
  // moved flag for the pass.
  void UpdatePairs(bool animatedMoved) {
    for (RigidBody* b = sim->rigidBodies.head; b != nullptr; b = b->next) b->UpdateWorldBounds();
    for (AnimatedBody* b = sim->animatedBodies.head; b != nullptr; b = b->next) {
      b->UpdateWorldBounds();
      b->moved = animatedMoved ? 1 : 0;
    }
    sim->broadphase->Update();
  }
  void Run(bool animatedMoved = true) {
    UpdatePairs(animatedMoved);
    CollisionPass(sim);
  }
  int PairCount() const {
    int n = 0;
    for (OverlapPair* p = sim->broadphase->firstPair; p != nullptr; p = p->next) ++n;
    return n;
  }
};

// Joins a and b into one constraint set without a joint between them: each is jointed to a
// bodiless hub far away.
void JoinThroughHub(Simulator* sim, RigidBody* a, RigidBody* b) {
  RigidBody* hub = testing::AddBody(sim, Vec3(50.0f, 50.0f, 50.0f));
  const Transform frame = testing::FrameAt(Vec3(50.0f, 50.0f, 50.0f));
  testing::AddJoint(sim, a, hub, JointType::Ball, frame);
  testing::AddJoint(sim, b, hub, JointType::Ball, frame);
  ASSERT_NE(a->constraintSet, nullptr);
  ASSERT_EQ(a->constraintSet, b->constraintSet);
}

TEST(CollisionPass, KindAndRestFiltersDecideWhichPairsAreTested) {
  // Every response is "report only", so a tested pair shows up as one callback and nothing
  // else changes.
  struct Case {
    const char* name;
    void (*build)(PassWorld&);
    bool animatedMoved;
    int reports;
  };
  const Case cases[] = {
      {"two animated bodies",
       [](PassWorld& w) {
         w.Slab(Vec3(0.0f, 0.0f, 0.0f));
         w.Slab(Vec3(0.0f, 0.5f, 0.0f));
       },
       true, 0},
      {"classes -1 and -1",
       [](PassWorld& w) {
         w.Cube(Vec3(0.0f, 0.0f, 0.0f))->SetResponseClass(-1);
         w.Cube(Vec3(0.0f, 0.9f, 0.0f))->SetResponseClass(-1);
       },
       true, 0},
      {"class -1 against class 0 reads the terrain row",
       [](PassWorld& w) {
         w.Cube(Vec3(0.0f, 0.0f, 0.0f))->SetResponseClass(-1);
         w.Cube(Vec3(0.0f, 0.9f, 0.0f));
       },
       true, 1},
      {"moving rigid on an animated slab",
       [](PassWorld& w) {
         w.Slab(Vec3(0.0f, 0.0f, 0.0f));
         w.Cube(Vec3(0.0f, 0.9f, 0.0f));
       },
       false, 1},
      {"resting rigid on an unmoved slab",
       [](PassWorld& w) {
         w.Slab(Vec3(0.0f, 0.0f, 0.0f));
         w.Cube(Vec3(0.0f, 0.9f, 0.0f))->PutToRest();
       },
       false, 0},
      {"resting rigid on a moved slab",
       [](PassWorld& w) {
         w.Slab(Vec3(0.0f, 0.0f, 0.0f));
         w.Cube(Vec3(0.0f, 0.9f, 0.0f))->PutToRest();
       },
       true, 1},
      {"resting rigid pushed in the last sub-step",
       [](PassWorld& w) {
         w.Slab(Vec3(0.0f, 0.0f, 0.0f));
         RigidBody* box = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         box->PutToRest();
         box->projectedMark = 1;
       },
       false, 1},
      {"two resting rigid bodies, neither pushed",
       [](PassWorld& w) {
         w.Cube(Vec3(0.0f, 0.0f, 0.0f))->PutToRest();
         w.Cube(Vec3(0.0f, 0.9f, 0.0f))->PutToRest();
       },
       true, 0},
      {"two resting rigid bodies, one pushed",
       [](PassWorld& w) {
         w.Cube(Vec3(0.0f, 0.0f, 0.0f))->PutToRest();
         RigidBody* upper = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         upper->PutToRest();
         upper->projectedMark = 1;
       },
       true, 1},
      {"one set, both collide in the set",
       [](PassWorld& w) {
         RigidBody* a = w.Cube(Vec3(0.0f, 0.0f, 0.0f));
         RigidBody* b = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         JoinThroughHub(w.sim, a, b);
         a->SetCollideInSet(1);
         b->SetCollideInSet(1);
       },
       true, 1},
      {"one set, only one collides in the set",
       [](PassWorld& w) {
         RigidBody* a = w.Cube(Vec3(0.0f, 0.0f, 0.0f));
         RigidBody* b = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         JoinThroughHub(w.sim, a, b);
         a->SetCollideInSet(1);
       },
       true, 0},
      {"one set, both collide in the set but both rest (one pushed)",
       [](PassWorld& w) {
         RigidBody* a = w.Cube(Vec3(0.0f, 0.0f, 0.0f));
         RigidBody* b = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         JoinThroughHub(w.sim, a, b);
         a->SetCollideInSet(1);
         b->SetCollideInSet(1);
         a->PutToRest();
         b->PutToRest();
         b->projectedMark = 1;
       },
       true, 0},
      {"one set, both collide in the set, one rests",
       [](PassWorld& w) {
         RigidBody* a = w.Cube(Vec3(0.0f, 0.0f, 0.0f));
         RigidBody* b = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
         JoinThroughHub(w.sim, a, b);
         a->SetCollideInSet(1);
         b->SetCollideInSet(1);
         a->PutToRest();
       },
       true, 1},
  };
  for (const Case& c : cases) {
    PassWorld w;
    w.sim->SetCollisionResponse(0, 0, kResponseReport);
    w.sim->SetTerrainResponse(0, kResponseReport);
    c.build(w);
    w.UpdatePairs(c.animatedMoved);
    CollisionPass(w.sim);
    EXPECT_EQ(Reports::count, c.reports) << c.name;
  }
}

// Jointed bodies never get contacts from each other; their pair is still tested whenever
// something else sees the test: the collision callback (when the response asks for a report)
// or a sensor of either body. Without either the pair changes nothing.
TEST(CollisionPass, JointedPairIsTestedOnlyWhenSomethingSeesIt) {
  struct Case {
    const char* name;
    int32_t response;
    bool callback;
    bool sensor;
    int reports;
  };
  const Case cases[] = {
      {"contact and report", kResponseContact | kResponseReport, true, false, 1},
      {"report only", kResponseReport, true, false, 1},
      {"report asked, no callback", kResponseContact | kResponseReport, false, false, 0},
      {"contact only", kResponseContact, true, false, 0},
      {"contact only, sensor on A", kResponseContact, true, true, 0},
  };
  for (const Case& c : cases) {
    PassWorld w;
    w.sim->SetCollisionResponse(0, 0, c.response);
    if (!c.callback) w.sim->SetCollisionCallback(nullptr);
    RigidBody* a = w.Cube(Vec3(0.0f, 0.0f, 0.0f));
    RigidBody* b = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
    a->SetCollideInSet(1);
    b->SetCollideInSet(1);
    testing::AddJoint(w.sim, a, b, JointType::Ball, testing::FrameAt(Vec3(0.0f, 0.45f, 0.0f)));
    Sensor* sensor =
        c.sensor ? a->AttachSensor(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)) : nullptr;
    a->velocity = Vec3(0.0f, 1.0f, 0.0f);
    b->velocity = Vec3(0.0f, -1.0f, 0.0f);
    w.Run();
    EXPECT_EQ(Reports::count, c.reports) << c.name;
    EXPECT_FLOAT_EQ(a->velocity.y, 1.0f) << c.name;
    EXPECT_FLOAT_EQ(b->velocity.y, -1.0f) << c.name;
    EXPECT_EQ(b->supportLink, nullptr) << c.name;
    if (sensor != nullptr) {
      EXPECT_EQ(sensor->hitBody, b) << c.name;
      EXPECT_GT(sensor->hitDepth, 0.0f) << c.name;
    }
  }
}

TEST(CollisionPass, ResponseBitsChooseContactAndReport) {
  struct Case {
    int32_t response;
    bool contact;
    bool report;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const Case& c : cases) {
    PassWorld w;
    w.sim->SetCollisionResponse(0, 0, c.response);
    AnimatedBody* slab = w.Slab(Vec3(0.0f, 0.0f, 0.0f));
    RigidBody* box = w.Cube(Vec3(0.0f, 0.99f, 0.0f));
    box->velocity = Vec3(0.0f, -1.0f, 0.0f);
    w.Run();
    EXPECT_EQ(box->velocity.y > -1.0f + kTight, c.contact) << "response " << c.response;
    EXPECT_EQ(box->supportLink != nullptr, c.contact) << "response " << c.response;
    ASSERT_EQ(Reports::count, c.report ? 1 : 0) << "response " << c.response;
    if (!c.report) continue;
    const CollisionInfo& info = Reports::last;
    const bool boxIsA = info.bodyA == box;
    EXPECT_EQ(boxIsA ? info.bodyB : info.bodyA, slab) << "response " << c.response;
    EXPECT_EQ(info.kindA, boxIsA ? kKindRigid : kKindAnimated) << "response " << c.response;
    EXPECT_EQ(info.kindB, boxIsA ? kKindAnimated : kKindRigid) << "response " << c.response;
    EXPECT_TRUE(Near(info.normal, Vec3(0.0f, boxIsA ? 1.0f : -1.0f, 0.0f), kTight))
        << "response " << c.response;
    EXPECT_NE(info.geometryA, nullptr) << "response " << c.response;
    EXPECT_NE(info.geometryB, nullptr) << "response " << c.response;
  }
}

// A cube landing flat on the slab makes one contact per point of its face (four supports,
// answered together within a few sweeps so that it leaves nearly straight up, with next to
// no spin), a cube landing on an edge one per end of the edge; either way the callback hears
// of the pair once, with the deepest point and the arrival velocity.
TEST(CollisionPass, FaceContactMakesAContactPerPointAndOneReport) {
  struct Case {
    const char* name;
    float tilt;  // about z
    int32_t supports;
  };
  const Case cases[] = {{"flat", 0.0f, 4}, {"on an edge", 0.25f * 3.14159265f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
    w.Slab(Vec3(0.0f, 0.0f, 0.0f));
    const float height = c.tilt == 0.0f ? 0.5f : std::sqrt(0.5f);  // centre over the lowest part
    RigidBody* cube = w.Cube(Vec3(0.0f, 0.5f + height - 0.01f, 0.0f));
    if (c.tilt != 0.0f) {
      cube->state.orientation = Quat(0.0f, 0.0f, std::sin(0.5f * c.tilt), std::cos(0.5f * c.tilt));
      cube->UpdateDerived();
    }
    cube->velocity = Vec3(0.0f, -2.0f, 0.0f);
    w.Run();
    EXPECT_EQ(cube->stackData.SlotsInUse(), c.supports);
    ASSERT_EQ(Reports::count, 1);
    EXPECT_NEAR(Reports::last.relativeVelocity.y, -2.0f, kTight) << "velocity at arrival";
    EXPECT_NEAR(Dot(Reports::last.worldPointB - Reports::last.worldPointA, Reports::last.normal),
                0.01f, kTight)
        << "the deepest point";
    if (c.tilt == 0.0f) {
      EXPECT_NEAR(cube->velocity.y, 2.0f * kRestitution, 0.02f * 2.0f * kRestitution);
      EXPECT_LT(Length(cube->angularVelocity), 0.1f) << "no tip onto a corner";
    }
  }
}

// The custom callbacks report, for the pair in the order they are called, a contact 0.01
// deep under the cube: the cube (centre `cubeCentre`) lies on whatever is below it.
struct CustomContact {
  static RigidBody* cube;
  static int calls;
  static bool cubeCalledFirst;
  static constexpr int32_t kCubeMaterial = 5;
  static constexpr int32_t kOtherMaterial = 9;

  static void Fill(bool cubeFirst, CustomCollisionRecord* rec) {
    const Vec3 c = cube->state.pos;
    const Vec3 onCube(c.x, c.y - 0.5f, c.z);
    const Vec3 onOther(c.x, c.y - 0.49f, c.z);
    rec->normal = Vec3(0.0f, cubeFirst ? 1.0f : -1.0f, 0.0f);
    rec->pointFirst = cubeFirst ? onCube : onOther;
    rec->pointSecond = cubeFirst ? onOther : onCube;
    rec->depth = 0.01f;
    rec->materialFirst = cubeFirst ? kCubeMaterial : kOtherMaterial;
    rec->materialSecond = cubeFirst ? kOtherMaterial : kCubeMaterial;
  }
  static int32_t Rigid(RigidBody* first, RigidBody*, CustomCollisionRecord* rec) {
    ++calls;
    cubeCalledFirst = first == cube;
    Fill(cubeCalledFirst, rec);
    return 1;
  }
  static int32_t Animated(RigidBody* first, AnimatedBody*, CustomCollisionRecord* rec) {
    ++calls;
    cubeCalledFirst = first == cube;
    Fill(cubeCalledFirst, rec);
    return 1;
  }
};
RigidBody* CustomContact::cube = nullptr;
int CustomContact::calls = 0;
bool CustomContact::cubeCalledFirst = false;

// Exchanges the two bodies of every overlap pair, so that both orders of the pass are met.
void SwapPairOrder(Simulator* sim) {
  for (OverlapPair* p = sim->broadphase->firstPair; p != nullptr; p = p->next) {
    Body* a = p->bodyA;
    p->bodyA = p->bodyB;
    p->bodyB = a;
  }
}

TEST(CollisionPass, CustomContactIsMirroredIntoThePairOrder) {
  struct Case {
    const char* name;
    bool lowerIsAnimated;
    bool swapPair;
  };
  const Case cases[] = {{"rigid on animated, pair as listed", true, false},
                        {"rigid on animated, pair reversed", true, true},
                        {"rigid on rigid, pair as listed", false, false},
                        {"rigid on rigid, pair reversed", false, true}};
  for (const Case& c : cases) {
    PassWorld w;
    w.sim->SetCustomRigidCollision(&CustomContact::Rigid);
    w.sim->SetCustomAnimatedCollision(&CustomContact::Animated);
    Body* lower = c.lowerIsAnimated ? static_cast<Body*>(w.Slab(Vec3(0.0f, 0.0f, 0.0f)))
                                    : static_cast<Body*>(w.Cube(Vec3(0.0f, 0.0f, 0.0f)));
    RigidBody* cube = w.Cube(Vec3(0.0f, 0.99f, 0.0f));
    cube->velocity = Vec3(0.0f, -1.0f, 0.0f);
    cube->SetCustomCollision(1);
    CustomContact::cube = cube;
    CustomContact::calls = 0;
    w.UpdatePairs(true);
    ASSERT_EQ(w.PairCount(), 1) << c.name;
    if (c.swapPair) SwapPairOrder(w.sim);
    CollisionPass(w.sim);

    ASSERT_EQ(CustomContact::calls, 1) << c.name;
    if (c.lowerIsAnimated) {
      EXPECT_TRUE(CustomContact::cubeCalledFirst) << c.name << ": the rigid body comes first";
    }
    EXPECT_EQ(Reports::count, 0) << c.name << ": application contacts are not reported back";
    // Whatever the order, the cube lies on the lower body: it bounces (off a fixed slab, or
    // off a free cube of equal mass that takes half the change) and records the support from
    // its own point, with its own material first.
    const float bounced = c.lowerIsAnimated ? kRestitution : -1.0f + 0.5f * (1.0f + kRestitution);
    EXPECT_NEAR(cube->velocity.y, bounced, kTight) << c.name;
    ASSERT_NE(cube->supportLink, nullptr) << c.name;
    const SupportSlot* slot = nullptr;
    ForEachSupport(cube->stackData, [&](const SupportSlot& s) { slot = &s; });
    ASSERT_NE(slot, nullptr) << c.name;
    EXPECT_EQ(slot->other, lower) << c.name;
    EXPECT_TRUE(Near(slot->localPoint, Vec3(0.0f, -0.5f, 0.0f), kTight)) << c.name;
    const Vec3 otherPoint = Vec3(0.0f, 0.5f, 0.0f) - lower->WorldTransform().pos;
    EXPECT_TRUE(Near(slot->otherLocalPoint, Vec3(0.0f, otherPoint.y, 0.0f), kTight)) << c.name;
    EXPECT_TRUE(Near(slot->localNormal, Vec3(0.0f, 1.0f, 0.0f), kTight)) << c.name;
    EXPECT_EQ(slot->ownMaterial, CustomContact::kCubeMaterial) << c.name;
    EXPECT_EQ(slot->otherMaterial, CustomContact::kOtherMaterial) << c.name;
  }
}

TEST(CollisionPass, CustomFlagWithoutCallbackMakesNothing) {
  PassWorld w;
  w.Slab(Vec3(0.0f, 0.0f, 0.0f));
  RigidBody* cube = w.Cube(Vec3(0.0f, 0.9f, 0.0f));
  cube->velocity = Vec3(0.0f, -1.0f, 0.0f);
  cube->SetCustomCollision(1);
  w.sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
  w.Run();
  EXPECT_NEAR(cube->velocity.y, -1.0f, kTight);
  EXPECT_EQ(cube->supportLink, nullptr);
  EXPECT_EQ(Reports::count, 0);
}

struct Breaks {
  static int count;
  static void Receive(Body*, int32_t, TConvex*, RigidBody*) { ++count; }
};
int Breaks::count = 0;

TEST(CollisionPass, CustomContactWithABreakCallbackSkipsBreakage) {
  // The cube carries two primitives, the first of which breaks off under any impulse across
  // its break direction; a contact the application supplied names neither primitive, so
  // nothing breaks and the impulse is applied in full.
  PassWorld w;
  w.sim->SetCustomAnimatedCollision(&CustomContact::Animated);
  Breaks::count = 0;
  w.sim->SetBreakCallback(&Breaks::Receive);
  w.Slab(Vec3(0.0f, 0.0f, 0.0f));
  RigidBody* cube = w.Cube(Vec3(0.0f, 0.99f, 0.0f));
  TConvex* piece = cube->geometry.firstGeometry;
  piece->SetBreakage(1, Vec3(1.0f, 0.0f, 0.0f), 0.0f, 0.5f);
  piece->SetBreakOffBody(0.5f, Vec3(0.1f, 0.1f, 0.1f));
  cube->AttachGeometry()->MakeSphere(0.2f);
  cube->RecomputeBounds();
  cube->velocity = Vec3(0.0f, -1.0f, 0.0f);
  cube->SetCustomCollision(1);
  CustomContact::cube = cube;
  const int32_t bodies = w.sim->rigidBodies.count;
  w.Run();
  EXPECT_EQ(Breaks::count, 0);
  EXPECT_EQ(w.sim->rigidBodies.count, bodies);
  EXPECT_EQ(piece->breakMode, 1);
  EXPECT_NEAR(cube->velocity.y, kRestitution, 0.02f);
}

TEST(CollisionPass, PushedRestingPairIsTestedInTheNextSubStepOnly) {
  // Two resting cubes overlap, with responses that only report. A contact correction in one
  // sub-step (`projected`) becomes the mark the next sub-step's pass reads, then clears.
  World world(SmallWorld(), Vec3());
  Reports::Reset();
  world.sim->SetCollisionCallback(&Reports::Receive);
  world.sim->SetCollisionResponse(0, 0, kResponseReport);
  RigidBody* lower = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.0f, 0.0f));
  RigidBody* upper = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.9f, 0.0f));
  world.Step(1);
  ASSERT_EQ(Reports::count, 1) << "moving bodies are tested";
  lower->PutToRest();
  upper->PutToRest();
  world.Step(1);
  EXPECT_EQ(Reports::count, 1) << "a resting pair is not";

  upper->projected = 1;
  world.Step(1);
  EXPECT_EQ(Reports::count, 1) << "the flag is read only after the collision phases";
  EXPECT_EQ(upper->projected, 0);
  EXPECT_EQ(upper->projectedMark, 1);
  world.Step(1);
  EXPECT_EQ(Reports::count, 2) << "the mark makes the pass test the pair";
  EXPECT_EQ(upper->projectedMark, 0);
  world.Step(1);
  EXPECT_EQ(Reports::count, 2);
  EXPECT_TRUE(upper->AtRest());
  EXPECT_TRUE(lower->AtRest());
}

}  // namespace
}  // namespace halvorn
