#include "halvorn.h"
#include "scene_store.h"
#include "scenes/scene_parts.h"
#include "scenes/scenes.h"

namespace halvorn {

namespace {

constexpr int32_t kRigidBodies = 100;
constexpr int32_t kAnimatedBodies = 10;
const Vec3 kGravity(0.0f, -9.81f, 0.0f);

constexpr int kChainLength = 30;
// Full edge lengths and mass of one chain box; the boxes lie end to end along -x.
const Vec3 kBoxSize(1.2f, 0.5f, 0.5f);
constexpr float kBoxMass = 0.1f;
// The joint between the last two boxes is asked to be solved more tightly.
constexpr float kLastJointTolerance = 0.1f;
constexpr int32_t kLastJointIterations = 5;

// The ground slab, its top a quarter unit above the chain's axis.
const Vec3 kSlabSize(100.0f, 0.5f, 100.0f);
const Vec3 kSlabPosition(0.0f, 0.0f, 0.0f);
const Vec3 kKickVelocity(0.0f, 20.0f, 0.0f);

// Centre of box i: box 0 at x = -1.2, each next box one length further along -x.
Vec3 BoxCentre(int i) { return Vec3(-(i + 1) * kBoxSize.x, 0.0f, 0.0f); }

// Where box i meets box i - 1.
Vec3 JointPoint(int i) { return Vec3(-(i + 0.5f) * kBoxSize.x, 0.0f, 0.0f); }

RigidBody* AddChainBox(SceneStore& store, int i) {
  RigidBody* box = store.AddRigidBody();
  if (box == nullptr) {
    return nullptr;
  }
  box->SetCollideInSet(1);
  if (TConvex* geometry = box->AttachGeometry()) {
    geometry->MakeBox(kBoxSize.x, kBoxSize.y, kBoxSize.z);
  }
  box->RecomputeBounds();
  box->SetInertiaTensor(BoxInertiaTensor(kBoxSize, kBoxMass));
  box->SetMass(kBoxMass);
  box->SetPosition(BoxCentre(i));
  return box;
}

Joint* LinkBoxes(SceneStore& store, RigidBody* box, RigidBody* previous, int i) {
  if (store.simulator == nullptr || box == nullptr || previous == nullptr) {
    return nullptr;
  }
  Joint* joint = store.simulator->CreateJoint(box, previous);
  if (joint == nullptr) {
    return nullptr;
  }
  joint->SetWorldFrame(Transform(Mat3::Identity(), JointPoint(i)));
  joint->SetType(static_cast<int32_t>(JointType::Ball));
  joint->Enable(1);
  return joint;
}

}  // namespace

void BuildChainScene(SceneStore& store) {
  store.CreateSimulator(kRigidBodies, kAnimatedBodies, kGravity);
  RigidBody* previous = nullptr;
  Joint* lastJoint = nullptr;
  for (int i = 0; i < kChainLength; ++i) {
    RigidBody* box = AddChainBox(store, i);
    if (i > 0) {
      lastJoint = LinkBoxes(store, box, previous, i);
    }
    previous = box;
  }
  if (lastJoint != nullptr) {
    lastJoint->SetErrorTolerance(kLastJointTolerance);
    lastJoint->SetSolverIterations(kLastJointIterations);
  }
  AddFixedBox(store, kSlabSize, kSlabPosition);
}

void OnChainSceneKey(SceneStore& store, unsigned char key) {
  if (key == 'i' && store.rigidBodies[0] != nullptr) {
    store.rigidBodies[0]->SetVelocity(kKickVelocity);
  }
}

}  // namespace halvorn
