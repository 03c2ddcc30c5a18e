// An application includes only the umbrella header: everything its callbacks receive must be
// complete types there.
#include <gtest/gtest.h>

#include <vector>

#include "halvorn.h"

namespace halvorn {
namespace {

// The callbacks take no argument for user data, so they leave what they saw in these globals; each
// test clears the ones it reads before it simulates.
std::vector<CollisionInfo> g_reported;
std::vector<RigidBody*> g_customFirst;
std::vector<float> g_depthOnEntry;

// Copies the record by value, which compiles only if the umbrella header defines CollisionInfo in
// full.
void RecordContact(CollisionInfo* info) { g_reported.push_back(*info); }

// Reports a contact pushing the rigid body up out of the animated one.
int32_t PushUp(RigidBody* first, AnimatedBody* /*second*/, CustomCollisionRecord* record) {
  g_customFirst.push_back(first);
  // Must be read before the depth is overwritten below, since the test checks the value the record
  // arrives with.
  g_depthOnEntry.push_back(record->depth);
  record->normal = Vec3(0.0f, 1.0f, 0.0f);
  // Half a unit below the centre is the box's underside. For a box at height 0.45 that is y =
  // -0.05, and the second point, 0.05 higher, lies on the ground's top at y = 0.
  record->pointFirst = first->GetPosition() - Vec3(0.0f, 0.5f, 0.0f);
  record->pointSecond = record->pointFirst + Vec3(0.0f, 0.05f, 0.0f);
  record->depth = 0.05f;
  return 1;
}

struct Scene {
  Simulator* sim;
  AnimatedBody* ground;
  RigidBody* box;

  explicit Scene(float boxHeight) {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    sim = Simulator::Create(SimulatorSizeInfo(), nullptr, &gravity);
    ground = sim->CreateAnimatedBody();
    ground->AttachGeometry()->MakeBox(10.0f, 1.0f, 10.0f);
    ground->RecomputeBounds();
    // The slab is 1 high, so a centre at -0.5 puts its top at y = 0. A box at boxHeight then has
    // its underside at boxHeight - 0.5: -0.05 for 0.45, and 1.0 for 1.5.
    ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
    box = sim->CreateRigidBody();
    box->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    box->RecomputeBounds();
    box->SetPosition(Vec3(0.0f, boxHeight, 0.0f, 1.0f));
  }
  ~Scene() { Simulator::Destroy(sim); }
};

TEST(PublicHeader, CollisionCallbackReadsTheContact) {
  struct Case {
    const char* name;
    float boxHeight;
    bool reported;
  };
  const Case cases[] = {
      {"box sunk 0.05 into the ground", 0.45f, true},
      {"box a metre above the ground", 1.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_reported.clear();
    Scene scene(c.boxHeight);
    scene.sim->SetCollisionResponse(0, 0, 3);  // make the contact and report it
    scene.sim->SetCollisionCallback(RecordContact);
    scene.sim->Simulate(0.02f, 1, nullptr);
    // A wrong count has to stop the test here, because the first element is read below.
    ASSERT_EQ(g_reported.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    const CollisionInfo& info = g_reported[0];
    EXPECT_EQ(info.bodyA, scene.box);
    EXPECT_EQ(info.bodyB, scene.ground);
    EXPECT_EQ(info.kindA, kKindRigid);
    EXPECT_EQ(info.kindB, kKindAnimated);
    EXPECT_NEAR(info.normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(info.worldPointB.y - info.worldPointA.y, 0.05f, 1e-4f);
  }
}

TEST(PublicHeader, CustomCollisionFillsTheApplicationRecord) {
  g_customFirst.clear();
  g_depthOnEntry.clear();
  Scene scene(0.45f);
  scene.box->SetCustomCollision(1);
  scene.sim->SetCustomAnimatedCollision(PushUp);
  scene.sim->Simulate(0.02f, 1, nullptr);
  ASSERT_EQ(g_customFirst.size(), 1u);
  EXPECT_EQ(g_customFirst[0], scene.box) << "the rigid body comes first";
  EXPECT_EQ(g_depthOnEntry[0], 0.0f) << "the record is cleared before the call";
}

}  // namespace
}  // namespace halvorn
