/*
 * Fills one world with a ground, a box and two bodies held by joints, then lets a test scan the
 * rigid bodies for NaN or infinity. Bodies are made before the joints that link them. They all
 * live in the simulator owned by world, so the pointers kept here end with it.
 */
#include "support/jointed_scene.h"

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "support/joint_world.h"

namespace halvorn {
namespace testing {

namespace {

// A rigid body with one primitive shaped by `shape`, inertia 0.4 about every axis.
template <typename Shape>
RigidBody* Shaped(Simulator* sim, const Vec3& p, Shape shape) {
  RigidBody* b = sim->CreateRigidBody();
  shape(b->AttachGeometry());
  b->RecomputeBounds();
  b->SetInertiaTensor(Vec3(0.4f, 0.4f, 0.4f));
  b->SetPosition(p);
  return b;
}

}  // namespace

JointedScene::JointedScene(const SimulatorSizeInfo& info) : world(info) {
  ground = world.AddGround();
  // A centre at half the edge length puts the box's bottom face at y = 0, on the ground's top.
  box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 0.5f, 0));
  sphere = Shaped(world.sim, Vec3(0, 3, 0, 1), [](TConvex* g) { g->MakeSphere(1.0f); });
  capsule = Shaped(world.sim, Vec3(2, 1, 0, 1), [](TConvex* g) { g->MakeCylinder(0.5f, 1.0f); });
  anchor = world.sim->CreateAnimatedBody();
  anchor->SetPosition(Vec3(0, 5, 0, 1));
  ball = world.sim->CreateJoint(sphere, anchor);
  // The joint frame coincides with the anchor, which leaves the sphere hanging 2 units below it.
  ball->SetWorldFrame(FrameAt(Vec3(0, 5, 0)));
  ball->Enable(1);
  hinge = world.sim->CreateJoint(capsule, box);
  hinge->SetType(static_cast<int32_t>(JointType::Hinge));
  hinge->SetWorldFrame(FrameAt(Vec3(1, 1, 0)));
  hinge->Enable(1);
}

::testing::AssertionResult JointedScene::Finite() const {
  for (RigidBody* b = world.sim->rigidBodies.head; b != nullptr; b = b->next) {
    if (!BodyIsFinite(b)) return ::testing::AssertionFailure() << "body " << b->id;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing
}  // namespace halvorn
