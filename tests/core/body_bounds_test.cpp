// A body reshaped after its bounds were computed: the bounds stay as they were until
// RecomputeBounds, and the step reports the body once when its primitives reach outside them
// (such a body falls through the ground).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "halvorn.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::LogCapture;
using testing::World;

const char* const kOutside =
    "error: geometry reaches outside its bounds; call RecomputeBounds after shaping it\n";

TEST(BodyBounds, ReshapedBodiesAreReportedOnceWhenTheyReachOutsideTheirBounds) {
  struct Case {
    const char* name;
    std::function<void(World&, LogCapture&)> build;
    int reports;  // over 200 steps
  };
  const Case cases[] = {
      {"a 2 m box whose bounds were never recomputed",
       [](World& w, LogCapture&) {
         RigidBody* b = w.sim->CreateRigidBody();
         b->AttachGeometry()->MakeBox(2.0f, 2.0f, 2.0f);
         b->SetPosition(Vec3(0.0f, 3.0f, 0.0f, 1.0f));
       },
       1},
      {"the same box with its bounds recomputed",
       [](World& w, LogCapture&) { w.AddBox(Vec3(2.0f, 2.0f, 2.0f), Vec3(0.0f, 3.0f, 0.0f)); }, 0},
      {"a unit box left as attached fits the fresh unit bounds",
       [](World& w, LogCapture&) { w.sim->CreateRigidBody()->AttachGeometry(); }, 0},
      {"a box made smaller stays inside its bounds",
       [](World& w, LogCapture&) {
         RigidBody* b = w.AddBox(Vec3(2.0f, 2.0f, 2.0f), Vec3(0.0f, 3.0f, 0.0f));
         b->geometry.firstGeometry->MakeBox(1.0f, 1.0f, 1.0f);
       },
       0},
      {"a ground slab shaped after it was placed",
       [](World& w, LogCapture&) {
         AnimatedBody* slab = w.sim->CreateAnimatedBody();
         slab->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
         slab->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
       },
       1},
      {"moved off the origin, recomputed, then moved again",
       [](World& w, LogCapture& log) {
         RigidBody* b = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 3.0f, 0.0f));
         TConvex* g = b->geometry.firstGeometry;
         g->SetTransform(testing::Pose(Vec3(2.0f, 0.0f, 0.0f)));
         w.Step();
         EXPECT_EQ(log.messages().size(), 1u) << "reported at the first step";
         b->RecomputeBounds();
         g->SetTransform(testing::Pose(Vec3(-2.0f, 0.0f, 0.0f)));
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.AddGround();
    LogCapture log(world.sim);
    c.build(world, log);
    world.Step(200);
    ASSERT_EQ(static_cast<int>(log.messages().size()), c.reports);
    for (const std::string& m : log.messages()) {
      EXPECT_NE(m.find(kOutside), std::string::npos) << m;
    }
  }
}

// The report names the body and leaves its bounds alone: they change only through
// RecomputeBounds, after which the box stands on the ground.
TEST(BodyBounds, TheReportNamesTheBodyAndRecomputeBoundsMendsIt) {
  World world;
  world.AddGround();
  LogCapture log(world.sim);
  RigidBody* b = world.sim->CreateRigidBody();
  b->AttachGeometry()->MakeBox(2.0f, 2.0f, 2.0f);
  b->SetPosition(Vec3(0.0f, 3.0f, 0.0f, 1.0f));
  world.Step(100);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], std::string("Body ") + std::to_string(b->id) + " - " + kOutside);
  EXPECT_EQ(b->geometry.bound.HalfExtents().x, 0.5f) << "bounds wait for RecomputeBounds";

  b->RecomputeBounds();
  b->SetPosition(Vec3(0.0f, 3.0f, 0.0f, 1.0f));
  b->SetVelocity(Vec3());
  world.Step(200);
  EXPECT_NEAR(b->GetPosition().y, 1.0f, 0.05f) << "rests on the ground";
  EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace
}  // namespace halvorn
