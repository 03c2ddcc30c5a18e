/*
 * Builds bodies without geometry, links them with joints, and measures how well a joint holds them
 * together. BuildChain poses both bodies before it joins them, since a joint's frame is given in
 * world space. The functions that add a body, anchor or joint return null when the simulator
 * yields none.
 */
#include "support/joint_world.h"

#include <cmath>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "math/quat.h"

namespace halvorn {
namespace testing {

Simulator* MakeWorld(int32_t rigid, int32_t joints, int32_t sets, Allocator* allocator) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigid;
  info.constraintsCount = joints;
  info.constraintSetsCount = sets;
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  return Simulator::Create(info, allocator, &gravity);
}

RigidBody* AddBody(Simulator* sim, const Vec3& p, float mass, const Vec3& inertia) {
  RigidBody* body = sim->CreateRigidBody();
  if (body == nullptr) return nullptr;
  body->SetInertiaTensor(inertia);
  body->SetMass(mass);
  body->SetPosition(Vec3(p.x, p.y, p.z, 1.0f));
  return body;
}

AnimatedBody* AddAnchor(Simulator* sim, const Vec3& p) {
  AnimatedBody* body = sim->CreateAnimatedBody();
  if (body != nullptr) body->SetPosition(Vec3(p.x, p.y, p.z, 1.0f));
  return body;
}

Transform FrameAt(const Vec3& p, const Mat3& rot) {
  return Transform(rot, Vec3(p.x, p.y, p.z, 1.0f));
}

Joint* AddJoint(Simulator* sim, RigidBody* a, Body* b, JointType type, const Transform& world,
                float length) {
  Joint* joint = sim->CreateJoint(a, b);
  if (joint == nullptr) return nullptr;
  joint->SetType(static_cast<int32_t>(type));
  joint->SetWorldFrame(world);
  joint->SetLength(length);
  joint->Enable(1);
  return joint;
}

std::vector<RigidBody*> BuildChain(Simulator* sim, int count, const Vec3& origin) {
  std::vector<RigidBody*> boxes;
  Joint* last = nullptr;
  for (int i = 0; i < count; ++i) {
    const float x = -(static_cast<float>(i) + 1.0f) * 1.2f;
    RigidBody* box = AddBody(sim, origin + Vec3(x, 0.0f, 0.0f), 0.1f, Vec3(0.096f, 0.096f, 0.096f));
    if (i > 0) {
      // Box i sits at -(i + 1) * 1.2 and the one before it at -i * 1.2, so the joint lies halfway:
      // for i = 1, boxes at -2.4 and -1.2 and the joint at -1.8.
      const float jx = -(static_cast<float>(i) + 0.5f) * 1.2f;
      last =
          AddJoint(sim, box, boxes.back(), JointType::Ball, FrameAt(origin + Vec3(jx, 0.0f, 0.0f)));
    }
    boxes.push_back(box);
  }
  // A chain of fewer than two boxes has no joint to tune.
  if (last != nullptr) {
    last->SetErrorTolerance(0.1f);
    last->SetSolverIterations(5);
  }
  return boxes;
}

float AnchorError(Joint* joint, int anchor) {
  joint->UpdateWorldFrames();
  joint->UpdateWorldAnchors();
  const Vec3 p = joint->anchorsA[anchor].world;
  if (joint->type != JointType::Slide) return Length(p - joint->anchorsB[anchor].world);
  // A slide joint may move along column 1 of B's frame, so only the offset across that axis
  // counts: p - o = (3, 4, 0) with d = (0, 1, 0) gives q = o + (0, 4, 0) and an error of 3.
  const Vec3 o = joint->worldFrameB.pos;
  const Vec3 d = joint->worldFrameB.rot.col[1];
  const Vec3 q = o + d * Dot(p - o, d);
  return Length(p - q);
}

bool BodyIsFinite(const RigidBody* body) {
  return IsFinite(body->state.pos) && IsFinite(body->velocity) && IsFinite(body->angularVelocity) &&
         IsFinite(body->state.angularMomentum) && std::isfinite(body->state.orientation.w);
}

}  // namespace testing
}  // namespace halvorn
