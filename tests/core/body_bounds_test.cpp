// A body reshaped after its bounds were computed: the bounds stay as they were until
// RecomputeBounds, and the step reports the body once when its primitives reach outside them
// (such a body falls through the ground).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "collision/contact_manifold.h"
#include "halvorn.h"
#include "support/rotation.h"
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

// The world box of a turned body: a ball's stays square about its sphere's centre, the box of
// any other body's bound is turned with the body (a unit cube turned 45 degrees about y is
// 1.41 wide). Sensors widen a bound beyond the sphere, so a ball with one keeps the turned box.
TEST(BodyBounds, ABallsWorldBoxDoesNotGrowAsItTurns) {
  enum class Shape { Ball, OffsetBall, TwoBalls, Cube, BallWithSensor };
  struct Case {
    const char* name;
    Shape shape;
    Vec3 centre;  // of the world box, body at the origin
    Vec3 half;    // of the world box, less the contact margin
  };
  const float r45 = 0.70710678f;
  const Case cases[] = {
      {"ball", Shape::Ball, Vec3(), Vec3(0.5f, 0.5f, 0.5f)},
      {"ball off the origin", Shape::OffsetBall, Vec3(0.3f * r45, 0.0f, -0.3f * r45),
       Vec3(0.5f, 0.5f, 0.5f)},
      {"two balls", Shape::TwoBalls, Vec3(), Vec3(1.5f * r45, 0.5f, 1.5f * r45)},
      {"cube", Shape::Cube, Vec3(), Vec3(2.0f * 0.5f * r45, 0.5f, 2.0f * 0.5f * r45)},
      {"ball with a sensor", Shape::BallWithSensor, Vec3(),
       Vec3(2.0f * 0.5f * r45, 0.5f, 2.0f * 0.5f * r45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* b = world.sim->CreateRigidBody();
    TConvex* g = b->AttachGeometry();
    switch (c.shape) {
      case Shape::Ball:
      case Shape::BallWithSensor:
        g->MakeSphere(1.0f);
        break;
      case Shape::OffsetBall:
        g->MakeSphere(1.0f);
        g->SetTransform(testing::Pose(Vec3(0.3f, 0.0f, 0.0f)));
        break;
      case Shape::TwoBalls:
        g->MakeSphere(1.0f);
        g->SetTransform(testing::Pose(Vec3(0.5f, 0.0f, 0.0f)));
        b->AttachGeometry()->MakeSphere(1.0f);
        b->geometry.firstGeometry->next->SetTransform(testing::Pose(Vec3(-0.5f, 0.0f, 0.0f)));
        break;
      case Shape::Cube:
        g->MakeBox(1.0f, 1.0f, 1.0f);
        break;
    }
    if (c.shape == Shape::BallWithSensor) {
      b->AttachSensor(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, -0.5f, 0.0f));
    }
    b->RecomputeBounds();
    b->contactMargin = kContactMargin;
    b->UpdateWorldBoundsWith(testing::RotationAbout(Vec3(0.0f, 1.0f, 0.0f), 0.25f * 3.14159265f),
                             Vec3());
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(0.5f * (b->worldMax[i] + b->worldMin[i]), c.centre[i], 1e-5f) << "axis " << i;
      EXPECT_NEAR(0.5f * (b->worldMax[i] - b->worldMin[i]), c.half[i] + kContactMargin, 1e-5f)
          << "axis " << i;
    }
  }
}

// A body spinning in place looks ahead by the turn of its bound's farthest corner; a ball
// centred on its origin turns within its own surface and looks ahead by the resting margin.
TEST(BodyBounds, ASpinningBallLooksAheadByTheRestingMargin) {
  struct Case {
    const char* name;
    bool ball;
    float margin;
  };
  const float spin = 10.0f, dt = 0.02f;
  const Case cases[] = {
      {"ball", true, kContactMargin},
      {"cube", false, kContactMargin + spin * std::sqrt(0.75f) * dt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(testing::RoomFor(1, 0), Vec3());
    RigidBody* b = world.sim->CreateRigidBody();
    if (c.ball) {
      b->AttachGeometry()->MakeSphere(1.0f);
    } else {
      b->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    }
    b->RecomputeBounds();
    b->SetMass(1.0f);
    b->SetInertiaTensor(Vec3(0.1f, 0.1f, 0.1f));
    b->UpdateDerived();
    b->SetAngularMomentum(Vec3(0.0f, 0.1f * spin, 0.0f));
    world.Step(1, dt);
    EXPECT_NEAR(b->contactMargin, c.margin, 1e-5f);
  }
}

}  // namespace
}  // namespace halvorn
