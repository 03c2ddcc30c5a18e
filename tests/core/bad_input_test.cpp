// Bad input through the public operations: every case builds a small scene, feeds it one
// unreasonable value and runs it. Nothing may crash, and every rigid body must stay finite.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "halvorn.h"
#include "support/joint_world.h"
#include "support/jointed_scene.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::FrameAt;
using testing::LogCapture;
using testing::World;

// NaN compares false with everything, so a test such as x < min || x > max lets it pass; that is
// why it is fed in separately from infinity.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Scene = testing::JointedScene;

// One row of a case table. apply is a plain function pointer, so the lambdas in the tables cannot
// capture anything: they reach the bodies and joints through the Scene they are given, and the
// constants at namespace scope.
struct BadInput {
  const char* name;
  void (*apply)(Scene& s);
};

// Runs the half-open range [begin, end). Each case gets a new Scene, so damage done by one value
// cannot hide or cause a failure in the next. The value is applied once, before the first step,
// and then has 100 steps of 0.02 s, or 2 s of simulated time, to spread through contacts and
// joints before the bodies are checked.
void RunCases(const BadInput* begin, const BadInput* end) {
  for (const BadInput* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    Scene s;
    // Declared after the scene, so it is destroyed before the scene whose simulator it was given.
    LogCapture log(s.world.sim);
    c->apply(s);
    for (int i = 0; i < 100; ++i) s.world.sim->Simulate(0.02f, 1, nullptr);
    EXPECT_TRUE(s.Finite());
  }
}

// The cases ignore what the setters return: a value may be refused or taken, as long as the scene
// ends up finite. Exact refusals are checked in NonFiniteShapesAndMomentsAreRefused.
TEST(BadInput, BodyValuesLeaveTheSceneFinite) {
  const BadInput cases[] = {
      {"mass 0", [](Scene& s) { s.box->SetMass(0.0f); }},
      {"mass -1", [](Scene& s) { s.box->SetMass(-1.0f); }},
      {"mass NaN", [](Scene& s) { s.box->SetMass(kNaN); }},
      {"mass inf", [](Scene& s) { s.box->SetMass(kInf); }},
      {"mass 1e-6", [](Scene& s) { s.sphere->SetMass(1e-6f); }},
      {"mass 1e30", [](Scene& s) { s.sphere->SetMass(1e30f); }},
      {"inertia 0", [](Scene& s) { s.box->SetInertiaTensor(Vec3()); }},
      {"inertia NaN", [](Scene& s) { s.box->SetInertiaTensor(Vec3(kNaN, 1, 1)); }},
      {"inertia inf", [](Scene& s) { s.sphere->SetInertiaTensor(Vec3(kInf, kInf, kInf)); }},
      {"inertia negative", [](Scene& s) { s.box->SetInertiaTensor(Vec3(-1, -1, -1)); }},
      {"inertia mixed sign", [](Scene& s) { s.capsule->SetInertiaTensor(Vec3(1, -1, 1)); }},
      {"position NaN", [](Scene& s) { s.box->SetPosition(Vec3(kNaN, 0, 0, 1)); }},
      {"position inf", [](Scene& s) { s.sphere->SetPosition(Vec3(0, kInf, 0, 1)); }},
      {"position 1e30", [](Scene& s) { s.sphere->SetPosition(Vec3(1e30f, 0, 0, 1)); }},
      {"coincident bodies",
       [](Scene& s) {
         // Puts three centres on one point. The offset between any two of them is zero, so a
         // direction found by dividing it by its length would be 0 / 0, which is NaN.
         s.sphere->SetPosition(s.box->GetPosition());
         s.capsule->SetPosition(s.box->GetPosition());
       }},
      {"velocity NaN", [](Scene& s) { s.box->SetVelocity(Vec3(0, kNaN, 0)); }},
      {"velocity inf", [](Scene& s) { s.box->SetVelocity(Vec3(kInf, 0, 0)); }},
      {"velocity 1e6", [](Scene& s) { s.box->SetVelocity(Vec3(1e6f, -1e6f, 0)); }},
      {"velocity 1e20", [](Scene& s) { s.sphere->SetVelocity(Vec3(0, -1e20f, 0)); }},
      {"applied force NaN", [](Scene& s) { s.box->SetAppliedForce(Vec3(kNaN, 0, 0)); }},
      {"applied torque inf", [](Scene& s) { s.box->SetAppliedTorque(Vec3(0, kInf, 0)); }},
      {"linear damping NaN", [](Scene& s) { s.box->SetLinearDamping(kNaN); }},
      {"linear damping 3", [](Scene& s) { s.sphere->SetLinearDamping(3.0f); }},
      {"linear damping -1", [](Scene& s) { s.sphere->SetLinearDamping(-1.0f); }},
      {"angular damping 3", [](Scene& s) { s.capsule->SetAngularDamping(3.0f); }},
      {"angular damping -1", [](Scene& s) { s.capsule->SetAngularDamping(-1.0f); }},
      {"animated position NaN", [](Scene& s) { s.ground->SetPosition(Vec3(kNaN, 0, 0, 1)); }},
      {"animated position inf", [](Scene& s) { s.anchor->SetPosition(Vec3(0, -kInf, 0, 1)); }},
  };
  // The array length comes from its initialiser, so a new row is run without changing a count.
  RunCases(std::begin(cases), std::end(cases));
}

// Has its own loop instead of RunCases because the bounds must be recomputed between applying the
// case and the first step.
TEST(BadInput, GeometryValuesLeaveTheSceneFinite) {
  const BadInput cases[] = {
      {"box 0", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(0, 0, 0); }},
      {"box negative", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(-1, -1, -1); }},
      {"box NaN", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(kNaN, 1, 1); }},
      {"box inf", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(kInf, 1, 1); }},
      {"box 1e-6", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(1e-6f, 1e-6f, 1e-6f); }},
      {"box 1e6", [](Scene& s) { s.box->geometry.firstGeometry->MakeBox(1e6f, 1, 1e6f); }},
      {"sphere 0", [](Scene& s) { s.sphere->geometry.firstGeometry->MakeSphere(0.0f); }},
      {"sphere negative", [](Scene& s) { s.sphere->geometry.firstGeometry->MakeSphere(-2.0f); }},
      {"sphere NaN", [](Scene& s) { s.sphere->geometry.firstGeometry->MakeSphere(kNaN); }},
      {"capsule 0", [](Scene& s) { s.capsule->geometry.firstGeometry->MakeCylinder(0, 0); }},
      {"capsule negative",
       [](Scene& s) { s.capsule->geometry.firstGeometry->MakeCylinder(-1, -1); }},
      {"capsule NaN", [](Scene& s) { s.capsule->geometry.firstGeometry->MakeCylinder(1, kNaN); }},
      {"local transform NaN",
       [](Scene& s) { s.box->geometry.firstGeometry->SetTransform(FrameAt(Vec3(kNaN, 0, 0))); }},
      {"local rotation zero",
       [](Scene& s) {
         // A zero matrix sends every local point to the same place and has no axis of non-zero
         // length.
         s.sphere->geometry.firstGeometry->SetTransform(Transform(Mat3::Zero(), Vec3(0, 0, 0, 1)));
       }},
  };
  // The new shape reaches the bounds only through RecomputeBounds, as an application does.
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.apply(s);
    // Walks the simulator's whole list of rigid bodies, so the loop need not know which body the
    // case has reshaped.
    for (RigidBody* b = s.world.sim->rigidBodies.head; b != nullptr; b = b->next) {
      b->RecomputeBounds();
    }
    for (int i = 0; i < 100; ++i) s.world.sim->Simulate(0.02f, 1, nullptr);
    EXPECT_TRUE(s.Finite());
  }
}

TEST(BadInput, JointValuesLeaveTheSceneFinite) {
  const BadInput cases[] = {
      {"frame NaN", [](Scene& s) { s.ball->SetWorldFrame(FrameAt(Vec3(kNaN, 0, 0))); }},
      {"frame rotation zero",
       [](Scene& s) {
         Joint* j = s.world.sim->CreateJoint(s.box, s.ground);
         j->SetType(static_cast<int32_t>(JointType::Hinge));
         j->SetWorldFrame(Transform(Mat3::Zero(), Vec3(0, 0, 0, 1)));
         j->EnableLimit(1);
         j->Enable(1);
       }},
      {"frame rotation scaled",
       [](Scene& s) {
         Joint* j = s.world.sim->CreateJoint(s.box, s.ground);
         j->SetType(static_cast<int32_t>(JointType::Slide));
         // Squared lengths leave the normal float range at both ends here: 1e20 squared is 1e40,
         // above the float maximum of about 3.4e38, so it becomes infinity, while 1e-20 squared is
         // 1e-40, below the smallest normal float. The third axis has length zero.
         j->SetWorldFrame(Transform(Mat3::Diagonal(Vec3(1e20f, 1e-20f, 0)), Vec3(0, 0, 0, 1)));
         j->EnableLimit(1);
         j->EnableMotor(1);
         j->Enable(1);
       }},
      {"joint to itself",
       [](Scene& s) {
         for (int32_t type : {0, 2, 3}) {
           // Adds three joints to those the scene already has, so the default pool must have room
           // for them: CreateJoint gives nullptr when it is full, and j is used unchecked.
           Joint* j = s.world.sim->CreateJoint(s.box, s.box);
           j->SetType(type);
           j->SetWorldFrame(FrameAt(Vec3(0, 1, 0)));
           j->EnableLimit(1);
           j->SetDamping(10.0f);
           j->Enable(1);
         }
       }},
      {"joint without bodies",
       [](Scene& s) {
         // Either body missing must give no joint. The scene then still runs its 100 steps, which
         // shows that the failed calls left it usable.
         EXPECT_EQ(s.world.sim->CreateJoint(nullptr, s.box), nullptr);
         EXPECT_EQ(s.world.sim->CreateJoint(s.box, nullptr), nullptr);
       }},
      {"length 0",
       [](Scene& s) {
         Joint* j = s.world.sim->CreateJoint(s.box, s.ground);
         j->SetType(static_cast<int32_t>(JointType::Hinge));
         j->SetLength(0.0f);
         j->Enable(1);
       }},
      {"length -5",
       [](Scene& s) {
         Joint* j = s.world.sim->CreateJoint(s.box, s.ground);
         j->SetType(static_cast<int32_t>(JointType::Slide));
         j->SetLength(-5.0f);
         j->Enable(1);
       }},
      {"length 1e3",
       [](Scene& s) {
         Joint* k = s.world.sim->CreateJoint(s.capsule, s.sphere);
         k->SetType(static_cast<int32_t>(JointType::Hinge));
         k->SetLength(1e3f);
         k->Enable(1);
       }},
      {"limits crossed",
       [](Scene& s) {
         // With the lower limit at 1 and the upper at -1 no value can meet both, so a solver that
         // corrected each side in turn would push back and forth. The ball joint gets the same
         // conflict, three times as wide.
         s.hinge->SetLowerLimit(1.0f);
         s.hinge->SetUpperLimit(-1.0f);
         s.hinge->EnableLimit(1);
         s.ball->SetLowerLimit(3.0f);
         s.ball->SetUpperLimit(-3.0f);
         s.ball->EnableLimit(1);
       }},
      {"limits infinite",
       [](Scene& s) {
         s.hinge->SetLowerLimit(-kInf);
         s.hinge->SetUpperLimit(kInf);
         s.hinge->EnableLimit(1);
       }},
      {"twist limit negative",
       [](Scene& s) {
         s.ball->SetTwistLimit(-1.0f);
         s.ball->EnableTwistLimit(1);
       }},
      {"motor without bound",
       [](Scene& s) {
         s.hinge->SetMotorSpeed(50.0f);
         // An infinite bound never clamps anything, and infinity multiplied by zero is NaN.
         s.hinge->SetMotorMaximum(kInf);
         s.hinge->EnableMotor(1);
       }},
      {"motor maximum negative",
       [](Scene& s) {
         s.hinge->SetMotorSpeed(5.0f);
         // A clamp to -maximum..maximum turns into 10..-10 here, a range that holds no value.
         s.hinge->SetMotorMaximum(-10.0f);
         s.hinge->EnableMotor(1);
       }},
      {"damping negative", [](Scene& s) { s.ball->SetDamping(-100.0f); }},
      {"damping huge", [](Scene& s) { s.hinge->SetDamping(1e30f); }},
      {"error tolerance NaN", [](Scene& s) { s.ball->SetErrorTolerance(kNaN); }},
      {"iterations negative", [](Scene& s) { s.ball->SetSolverIterations(-7); }},
      {"type 1 and 99",
       [](Scene& s) {
         // SetType takes a plain integer, so the compiler cannot keep odd numbers out. Both joints
         // already belong to the scene and change type in place.
         s.ball->SetType(1);
         s.hinge->SetType(99);
       }},
      {"enable twice, disable twice",
       [](Scene& s) {
         // The second Enable(0) meets a joint that is already disabled, and the final call leaves
         // the hinge enabled for the run.
         s.hinge->Enable(1);
         s.hinge->Enable(0);
         s.hinge->Enable(0);
         s.hinge->Enable(1);
       }},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(BadInput, TimeStepsLeaveTheSceneFinite) {
  struct Case {
    const char* name;
    float timeSpan;
    int32_t steps;
  };
  const Case cases[] = {
      {"dt 0", 0.0f, 1},     {"dt negative", -0.02f, 1},    {"dt NaN", kNaN, 1},
      {"dt inf", kInf, 1},   {"dt -inf", -kInf, 2},         {"dt 10 s", 10.0f, 1},
      {"0 steps", 0.02f, 0}, {"negative steps", 0.02f, -3}, {"NaN over 0 steps", kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // The box starts out moving, so a bad time span that got as far as velocity times time would
    // show up in its position.
    s.box->SetVelocity(Vec3(1, 2, 3));
    for (int i = 0; i < 20; ++i) s.world.sim->Simulate(c.timeSpan, c.steps, nullptr);
    EXPECT_TRUE(s.Finite());
    // A bad call leaves the simulation able to go on with a good one.
    for (int i = 0; i < 20; ++i) s.world.sim->Simulate(0.02f, 1, nullptr);
    EXPECT_TRUE(s.Finite());
  }
}

TEST(BadInput, NonFiniteShapesAndMomentsAreRefused) {
  World world;
  LogCapture log(world.sim);
  RigidBody* b = world.sim->CreateRigidBody();
  // The valid baseline: a moment of 2 has the inverse 1 / 2 = 0.5. Both are read after each
  // refusal, since a call that changed one but not the other would leave them out of step.
  ASSERT_TRUE(b->SetInertiaTensor(Vec3(2, 2, 2)));
  // Each vector spoils a different component, so a check that skipped one of the three would be
  // caught.
  for (const Vec3& moments : {Vec3(kNaN, 1, 1), Vec3(1, kInf, 1), Vec3(1, 1, -kInf)}) {
    EXPECT_FALSE(b->SetInertiaTensor(moments));
    EXPECT_EQ(b->inertia.At(0, 0), 2.0f);
    EXPECT_EQ(b->invInertia.At(1, 1), 0.5f);
  }
  // One message for each refused call and none for the valid one before the loop.
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages()[0],
            "RigidBody::SetInertiaTensor - error: each moment must be finite and within "
            "1e-12..1e+15\n");

  TConvex* g = b->AttachGeometry();
  ASSERT_TRUE(g->MakeSphere(2.0f));
  EXPECT_FALSE(g->MakeSphere(kNaN));
  EXPECT_FALSE(g->MakeBox(1, kInf, 1));
  EXPECT_FALSE(g->MakeCylinder(kNaN, 1));
  EXPECT_FALSE(g->MakeCylinder(1, -kInf));
  // Starts at 0 so that the 2 below must come from SphereDiameter. It equals the argument of
  // MakeSphere, which therefore takes a diameter, not a radius.
  float diameter = 0.0f;
  ASSERT_TRUE(g->SphereDiameter(diameter)) << "still the sphere";
  EXPECT_EQ(diameter, 2.0f);
  const Transform placed = FrameAt(Vec3(1, 0, 0));
  ASSERT_TRUE(g->SetTransform(placed));
  EXPECT_FALSE(g->SetTransform(FrameAt(Vec3(0, kNaN, 0))));
  Mat3 rot = Mat3::Identity();
  // Spoils a single element of a valid rotation and leaves the position finite, so the refusal has
  // to come from looking at the matrix itself.
  rot.col[2].z = kInf;
  EXPECT_FALSE(g->SetTransform(Transform(rot, Vec3(0, 0, 0, 1))));
  // The position and rotation of the last accepted transform are both still there, so neither
  // refused call stored part of its argument.
  EXPECT_EQ(g->GetTransform().pos.x, 1.0f);
  EXPECT_EQ(g->GetTransform().rot.At(2, 2), 1.0f);
}

TEST(BadInput, NonFiniteTimeSpanAdvancesNothing) {
  World world;
  RigidBody* box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 5, 0));
  box->SetVelocity(Vec3(1, 0, 0));
  world.sim->Simulate(0.02f, 1, nullptr);
  const Vec3 before = box->GetPosition();
  for (float span : {kNaN, kInf, -kInf}) {
    // Read again for each span, because even a refused call raises the counter. It goes up by one
    // for the call, not by the three steps asked for.
    const int32_t calls = world.sim->stepCount;
    EXPECT_EQ(world.sim->Simulate(span, 3, nullptr), calls + 1) << "the call still counts";
    // The exact comparison also fails on NaN, which equals nothing, not even itself.
    EXPECT_EQ(box->GetPosition().x, before.x);
    EXPECT_EQ(box->GetPosition().y, before.y);
  }
}

TEST(BadInput, ExhaustedPoolsGiveNoneAndTheSceneRuns) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = 4;
  info.geometriesCount = 4;
  info.constraintsCount = 2;
  info.constraintSetsCount = 1;
  info.overlapPairsCount = 2;
  // Built before the log capture, so the messages checked at the end come from the failed requests
  // and the run, not from setting up the scene.
  Scene s(info);
  LogCapture log(s.world.sim);
  EXPECT_EQ(s.sphere->AttachGeometry(), nullptr) << "the four geometries are taken";
  EXPECT_EQ(s.world.sim->CreateJoint(s.box, s.ground), nullptr);
  // Takes the last of the four rigid body slots, so the next CreateRigidBody gives nullptr. Bodies
  // and geometries have separate pools: this body can be made although no geometry is left for it.
  RigidBody* extra = s.world.sim->CreateRigidBody();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->AttachGeometry(), nullptr);
  EXPECT_EQ(s.world.sim->CreateRigidBody(), nullptr);
  // The run includes the extra body, which has no geometry, and lasts 200 steps of 0.02 s, or 4 s.
  for (int i = 0; i < 200; ++i) s.world.sim->Simulate(0.02f, 1, nullptr);
  EXPECT_TRUE(s.Finite());
  EXPECT_FALSE(log.messages().empty());
}

}  // namespace
}  // namespace halvorn
