#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "support/joint_world.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What one run gives: a hash of every body's state after every step, and whether every
// message read back from the calling thread's buffer was the one just formatted there.
struct RunResult {
  uint64_t hash = 1469598103934665603u;
  bool ownMessages = true;

  void Fold(const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211u;
  }
};

// Contacts reported on this thread; the callback folds each one's points.
thread_local RunResult* t_reports = nullptr;

void FoldContact(CollisionInfo* info) {
  if (t_reports == nullptr) return;
  t_reports->Fold(&info->worldPointA, sizeof(float) * 3);
  t_reports->Fold(&info->worldPointB, sizeof(float) * 3);
}

// A pile of boxes on a slab with every third pair of neighbours joined and a chain hanging
// from an animated post, and two-box bodies dropped on it; `variant` changes the pile's size
// so the two runs differ. Every contact is reported to the collision callback; each step also
// casts a ray and makes a refused call whose message must come back unchanged.
RunResult RunScene(int variant, int steps) {
  SimulatorSizeInfo info = RoomFor(80, 2);
  info.geometriesCount = 100;
  info.constraintsCount = 60;
  World world(info);
  world.AddGround(30.0f);
  AnimatedBody* post = world.sim->CreateAnimatedBody();
  post->AttachGeometry()->MakeBox(0.3f, 0.3f, 0.3f);
  post->RecomputeBounds();
  post->SetPosition(Vec3(9.0f, 6.0f, 0.0f, 1.0f));
  std::vector<RigidBody*> boxes;
  const int columns = 6 + 3 * variant;
  for (int c = 0; c < columns; ++c) {
    for (int level = 0; level < 4; ++level) {
      boxes.push_back(world.AddBox(Vec3(1.0f, 1.0f, 1.0f),
                                   Vec3(-6.0f + 1.1f * c, 0.5f + 1.02f * level, 0.1f * c)));
    }
  }
  for (size_t i = 1; i < boxes.size(); i += 3) {
    Joint* j = world.sim->CreateJoint(boxes[i - 1], boxes[i]);
    const Vec3 mid = (boxes[i - 1]->GetPosition() + boxes[i]->GetPosition()) * 0.5f;
    j->SetWorldFrame(FrameAt(Vec3(mid.x, mid.y, mid.z, 1.0f)));
    j->Enable(1);
  }
  Body* above = post;
  for (int i = 0; i < 4; ++i) {
    RigidBody* link = world.AddBox(Vec3(0.4f, 0.9f, 0.4f), Vec3(9.0f, 5.0f - i, 0.0f));
    Joint* j = world.sim->CreateJoint(link, above);
    j->SetWorldFrame(FrameAt(Vec3(9.0f, 5.5f - i, 0.0f, 1.0f)));
    j->Enable(1);
    link->SetVelocity(Vec3(1.0f, 0.0f, 0.5f));
    boxes.push_back(link);
    above = link;
  }

  for (int i = 0; i < 3; ++i) {
    RigidBody* pair =
        world.AddBox(Vec3(0.5f, 0.5f, 0.5f), Vec3(-4.0f + 0.2f * i, 7.0f + 0.8f * i, 0.0f));
    pair->geometry.firstGeometry->SetTransform(
        Transform(Mat3::Identity(), Vec3(-0.4f, 0.0f, 0.0f, 1.0f)));
    TConvex* second = pair->AttachGeometry();
    second->MakeBox(0.5f, 0.5f, 0.5f);
    second->SetTransform(Transform(Mat3::Identity(), Vec3(0.4f, 0.0f, 0.0f, 1.0f)));
    pair->RecomputeBounds();
    boxes.push_back(pair);
  }
  // Hulls dropped beside the pile meet it and each other through the convex tests.
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; ++i) {
    corners.push_back(Vec3(i & 1 ? 0.4f : -0.4f, i & 2 ? 0.3f : -0.3f, i & 4 ? 0.35f : -0.35f));
  }
  corners.push_back(Vec3(0.0f, 0.55f, 0.1f));
  HullData* hull = world.sim->BuildHull(corners.data(), static_cast<int32_t>(corners.size()));
  for (int i = 0; i < 3; ++i) {
    RigidBody* h = world.sim->CreateRigidBody();
    h->AttachGeometry()->MakeHull(hull, hull->byteSize);
    h->RecomputeBounds();
    h->SetPosition(Vec3(-6.3f + 0.3f * i, 6.0f + 0.9f * i, 0.2f * i, 1.0f));
    h->state.rot = RotationAbout(Vec3(1.0f, 0.5f, 0.2f), 0.7f * i);
    h->state.orientation.SetFromMat3(h->state.rot);
    boxes.push_back(h);
  }
  world.sim->SetCollisionResponse(0, 0, 3);
  world.sim->SetCollisionCallback(FoldContact);

  RunResult result;
  t_reports = &result;
  const std::string expected = variant == 0 ? "RigidBody::SetPosition - error: each coordinate "
                                              "must be finite and within -1e+06..1e+06\n"
                                            : "AnimatedBody::SetPosition - error: each coordinate "
                                              "must be finite and within -1e+06..1e+06\n";
  for (int step = 0; step < steps; ++step) {
    world.Step();
    for (const RigidBody* b : boxes) {
      result.Fold(&b->state.pos, sizeof(float) * 3);
      result.Fold(&b->state.orientation, sizeof(Quat));
      result.Fold(&b->velocity, sizeof(float) * 3);
    }
    RayHit hit;
    if (world.sim->RayCast(Vec3(-5.0f, 10.0f, 0.0f), Vec3(0.1f, -1.0f, 0.0f),
                           std::numeric_limits<float>::infinity(), QueryFilter(), hit)) {
      result.Fold(&hit.distance, sizeof(float));
    }
    if (variant == 0) {
      boxes[0]->SetPosition(Vec3(kNaN, 0.0f, 0.0f));
    } else {
      post->SetPosition(Vec3(kNaN, 0.0f, 0.0f));
    }
    if (expected != Simulator::MessageBuffer()) result.ownMessages = false;
  }
  t_reports = nullptr;
  for (RigidBody* b : boxes) {
    if (b->geometry.firstGeometry->type == ConvexHull) world.sim->DestroyRigidBody(b);
  }
  world.sim->DestroyHull(hull);
  return result;
}

TEST(Threads, TwoSimulatorsOnTwoThreadsMatchOneAfterTheOther) {
  constexpr int kSteps = 250;
  const RunResult first = RunScene(0, kSteps);
  const RunResult second = RunScene(1, kSteps);
  ASSERT_NE(first.hash, second.hash) << "the two scenes must differ to show anything";

  RunResult onA, onB;
  std::thread a([&] { onA = RunScene(0, kSteps); });
  std::thread b([&] { onB = RunScene(1, kSteps); });
  a.join();
  b.join();
  EXPECT_EQ(onA.hash, first.hash);
  EXPECT_EQ(onB.hash, second.hash);
  EXPECT_TRUE(onA.ownMessages);
  EXPECT_TRUE(onB.ownMessages);
}

// A simulator made on one thread and stepped on another: the buffer that thread reads is the
// one its calls wrote.
TEST(Threads, MessageBufferBelongsToTheCallingThread) {
  World world;
  RigidBody* body = world.sim->CreateRigidBody();
  world.sim->ReportFailure("made on the first thread\n");
  std::string seenThere;
  std::thread other([&] {
    body->SetPosition(Vec3(kNaN, 0.0f, 0.0f));
    seenThere = Simulator::MessageBuffer();
  });
  other.join();
  EXPECT_EQ(
      seenThere,
      "RigidBody::SetPosition - error: each coordinate must be finite and within -1e+06..1e+06\n");
  EXPECT_STREQ(Simulator::MessageBuffer(), "made on the first thread\n");
}

}  // namespace
}  // namespace testing
}  // namespace halvorn
