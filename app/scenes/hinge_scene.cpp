/*
 * Builds a scene of two hinged plates above an upright post, and a ball hanging from a fixed
 * sphere. The build creates the simulator, then the bodies, and adds each joint only after the two
 * bodies it connects. Helpers return null when a body cannot be had, and the joint helpers accept
 * null, so a failed part is left out while the rest is still built. Creation order also fixes the
 * store's slots: rigid slots hold plate A, plate B and the ball, animated slots the slab, the post
 * and the anchor.
 */
#include "halvorn.h"
#include "scene_store.h"
#include "scenes/scene_parts.h"
#include "scenes/scenes.h"

namespace halvorn {

namespace {

// These also set how many slots are drawn; the scene fills three of each kind, so additions must
// stay within them to be visible.
constexpr int32_t kRigidBodies = 100;
constexpr int32_t kAnimatedBodies = 10;
const Vec3 kGravity(0.0f, -9.81f, 0.0f);

const Vec3 kSlabSize(100.0f, 0.5f, 100.0f);
const Vec3 kSlabPosition(0.0f, -3.0f, 0.0f);

// The post: an upright capsule reaching from y = -7.5 to y = 7.5.
constexpr float kPostDiameter = 10.0f;
constexpr float kPostHeight = 5.0f;
const Vec3 kPostPosition(0.0f, 0.0f, 3.0f);

// Two plates side by side along z, their shared edge at z = 5.
const Vec3 kPlateSize(10.0f, 1.0f, 10.0f);
constexpr float kPlateMass = 0.05f;
// The centres lie 10 apart, one plate length, so plate A spans z from -5 to 5 and plate B from 5
// to 15. Their undersides, at y = 14.5, start 7 units above the post's top.
const Vec3 kPlateAPosition(0.0f, 15.0f, 0.0f);
const Vec3 kPlateBPosition(0.0f, 15.0f, 10.0f);
// Must move with the plates: it is the midpoint of their centres.
const Vec3 kHingePosition(0.0f, 15.0f, 5.0f);
// Relative angle limit of the plates: 0.9 pi either way.
constexpr float kHingeLimit = 2.8274333f;
// Distance between the hinge's two anchors.
constexpr float kHingeLength = 10.0f;

// The pendulum: a ball on a 10-unit arm from a fixed anchor sphere.
constexpr float kAnchorDiameter = 3.0f;
const Vec3 kAnchorPosition(0.0f, 30.0f, 0.0f);
constexpr float kBallDiameter = 2.0f;
const Vec3 kBallPosition(10.0f, 30.0f, 0.0f);
constexpr float kPendulumDamping = 50.0f;

// Hinge frame: its columns put the joint's axes across the plates' shared edge.
Mat3 HingeRotation() {
  // The columns are the world z, x and y axes. This cyclic order keeps the frame right-handed (z
  // cross x is y), so the matrix is a pure rotation; swapping two columns would make it a mirror
  // image.
  Mat3 m;
  m.col[0] = Vec3(0.0f, 0.0f, 1.0f);
  m.col[1] = Vec3(1.0f, 0.0f, 0.0f);
  m.col[2] = Vec3(0.0f, 1.0f, 0.0f);
  return m;
}

void AddPost(SceneStore& store) {
  AnimatedBody* post = store.AddAnimatedBody();
  if (post == nullptr) {
    return;
  }
  if (TConvex* geometry = post->AttachGeometry()) {
    geometry->MakeCylinder(kPostDiameter, kPostHeight);
  }
  post->SetPosition(kPostPosition);
  post->RecomputeBounds();
}

RigidBody* AddPlate(SceneStore& store, const Vec3& position) {
  RigidBody* plate = store.AddRigidBody();
  if (plate == nullptr) {
    return nullptr;
  }
  if (TConvex* geometry = plate->AttachGeometry()) {
    geometry->MakeBox(kPlateSize.x, kPlateSize.y, kPlateSize.z);
  }
  plate->RecomputeBounds();
  plate->SetMass(kPlateMass);
  plate->SetPosition(position);
  return plate;
}

void AddHinge(SceneStore& store, RigidBody* plateA, RigidBody* plateB) {
  if (store.simulator == nullptr || plateA == nullptr || plateB == nullptr) {
    return;
  }
  Joint* hinge = store.simulator->CreateJoint(plateA, plateB);
  if (hinge == nullptr) {
    return;
  }
  // The frame is given in world coordinates, so it relies on the plates already being at their
  // start positions.
  hinge->SetWorldFrame(Transform(HingeRotation(), kHingePosition));
  hinge->SetType(static_cast<int32_t>(JointType::Hinge));
  hinge->SetLowerLimit(-kHingeLimit);
  hinge->SetUpperLimit(kHingeLimit);
  hinge->EnableLimit(1);
  hinge->SetLength(kHingeLength);
  hinge->Enable(1);
}

AnimatedBody* AddAnchor(SceneStore& store) {
  AnimatedBody* anchor = store.AddAnimatedBody();
  if (anchor == nullptr) {
    return nullptr;
  }
  if (TConvex* geometry = anchor->AttachGeometry()) {
    geometry->MakeSphere(kAnchorDiameter);
  }
  anchor->RecomputeBounds();
  anchor->SetPosition(kAnchorPosition);
  return anchor;
}

RigidBody* AddBall(SceneStore& store) {
  RigidBody* ball = store.AddRigidBody();
  if (ball == nullptr) {
    return nullptr;
  }
  if (TConvex* geometry = ball->AttachGeometry()) {
    geometry->MakeSphere(kBallDiameter);
  }
  ball->RecomputeBounds();
  ball->SetPosition(kBallPosition);
  return ball;
}

void AddPendulumJoint(SceneStore& store, RigidBody* ball, AnimatedBody* anchor) {
  if (store.simulator == nullptr || ball == nullptr || anchor == nullptr) {
    return;
  }
  Joint* joint = store.simulator->CreateJoint(ball, anchor);
  if (joint == nullptr) {
    return;
  }
  // The pivot is read from the anchor, so it follows a change of kAnchorPosition. The ball starts
  // level with it, at x = 10, and swings down from a horizontal arm; moving the anchor alone would
  // change the arm's length.
  joint->SetWorldFrame(Transform(Mat3::Identity(), anchor->GetPosition()));
  joint->SetType(static_cast<int32_t>(JointType::Ball));
  joint->SetDamping(kPendulumDamping);
  joint->Enable(1);
}

}  // namespace

void BuildHingeScene(SceneStore& store) {
  // Has to precede every add call, which would otherwise store null handles.
  store.CreateSimulator(kRigidBodies, kAnimatedBodies, kGravity);
  AddFixedBox(store, kSlabSize, kSlabPosition);
  AddPost(store);
  RigidBody* plateA = AddPlate(store, kPlateAPosition);
  RigidBody* plateB = AddPlate(store, kPlateBPosition);
  AddHinge(store, plateA, plateB);
  if (plateA != nullptr) {
    plateA->SetCollideInSet(1);
  }
  if (plateB != nullptr) {
    plateB->SetCollideInSet(1);
  }
  AnimatedBody* anchor = AddAnchor(store);
  RigidBody* ball = AddBall(store);
  AddPendulumJoint(store, ball, anchor);
}

void OnHingeSceneKey(SceneStore& /*store*/, unsigned char /*key*/) {}

}  // namespace halvorn
