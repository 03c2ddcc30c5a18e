#include "dynamics/sweep_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/rigid_body.h"
#include "core/simulator.h"
#include "support/allocators.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::CountingAllocator;
using testing::RoomFor;

// A column of boxes set a little off each other, its top box pushed sideways, a ball lying on the
// top box (its row has a round side and is visited through its full record), a box sliding into
// the column's foot and two boxes joined by a ball joint standing beside it (a jointed set's
// solve, which copies its full rows): support rows with friction, warm starts and rolling
// resistance.
struct Scene {
  explicit Scene(CountingAllocator* allocator) {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    SimulatorSizeInfo room = RoomFor(12, 1);
    room.constraintsCount = 1;
    sim = Simulator::Create(room, allocator, &gravity);
    AnimatedBody* ground = sim->CreateAnimatedBody();
    ground->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
    ground->RecomputeBounds();
    ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
    for (int i = 0; i < 4; ++i) {
      const float f = static_cast<float>(i);
      AddBody(Vec3(0.03f * f, 0.5f + f, -0.02f * f))->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    }
    bodies[3]->SetVelocity(Vec3(0.0f, 0.0f, 0.6f));
    AddBody(Vec3(0.1f, 4.4f, 0.05f))->AttachGeometry()->MakeSphere(0.8f);
    RigidBody* slider = AddBody(Vec3(-3.0f, 0.5f, 0.2f));
    slider->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    slider->SetVelocity(Vec3(4.0f, 0.0f, 0.0f));
    RigidBody* foot = AddBody(Vec3(1.6f, 0.5f, 0.1f));
    foot->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    RigidBody* head = AddBody(Vec3(1.65f, 1.52f, 0.1f));
    head->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    head->SetVelocity(Vec3(-0.5f, 0.0f, 0.0f));
    for (RigidBody* body : bodies) {
      body->RecomputeBounds();
      body->SetMassFromShapes(1.0f);
    }
    testing::AddJoint(sim, head, foot, JointType::Ball, testing::FrameAt(Vec3(1.6f, 1.0f, 0.1f)));
  }
  ~Scene() { Simulator::Destroy(sim); }

  RigidBody* AddBody(const Vec3& position) {
    RigidBody* body = sim->CreateRigidBody();
    body->SetPosition(Vec3(position.x, position.y, position.z, 1.0f));
    bodies.push_back(body);
    return body;
  }

  Simulator* sim;
  std::vector<RigidBody*> bodies;
};

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, 3 * sizeof(float)) == 0; }

// The compact rows are for speed and memory only: a solve that builds its rows straight into
// them, or copies them from the full rows, moves every body exactly as a solve that sweeps the
// full rows does. The second world's sweep array is taken away and cannot be had again, so its
// solves build, warm-start and sweep full rows.
TEST(SweepRows, CompactSweepsMoveTheBodiesAsTheFullRowsDo) {
  CountingAllocator compactAllocator;
  CountingAllocator fullAllocator;
  Scene compact(&compactAllocator);
  Scene full(&fullAllocator);
  for (int step = 0; step < 5; ++step) {
    compact.sim->Simulate(0.02f, 1, nullptr);
    full.sim->Simulate(0.02f, 1, nullptr);
  }
  ASSERT_GT(compact.sim->sweepRows.capacity, 0);
  full.sim->sweepRows.Destroy();
  // Neither world may grow anything from here on, so that they differ only in that array.
  compactAllocator.failing = true;
  fullAllocator.failing = true;

  for (int step = 0; step < 80; ++step) {
    compact.sim->Simulate(0.02f, 1, nullptr);
    full.sim->Simulate(0.02f, 1, nullptr);
    for (size_t i = 0; i < compact.bodies.size(); ++i) {
      const RigidBody& a = *compact.bodies[i];
      const RigidBody& b = *full.bodies[i];
      ASSERT_TRUE(SameBits(a.state.pos, b.state.pos)) << "body " << i << ", step " << step;
      ASSERT_TRUE(SameBits(a.velocity, b.velocity)) << "body " << i << ", step " << step;
      ASSERT_TRUE(SameBits(a.angularVelocity, b.angularVelocity))
          << "body " << i << ", step " << step;
    }
  }
  EXPECT_EQ(full.sim->sweepRows.capacity, 0);
  // The column stood and the slider reached it: the rows had work to do.
  EXPECT_GT(compact.bodies[3]->state.pos.y, 3.4f);
  EXPECT_LT(compact.bodies[5]->velocity.x, 3.0f);
}

// A column of 40 boxes needs about 160 support rows, more than the arrays start with. While the
// allocator refuses, the solve keeps the rows that fit and drops the rest, and the bodies stay
// finite; once it gives again, one reservation makes room for every row of the stack, so that
// the rows fit from then on even when the allocator refuses again.
TEST(SweepRows, AStackThatOutgrowsTheArraysDropsRowsUntilItGetsRoom) {
  CountingAllocator allocator;
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  Simulator* sim = Simulator::Create(RoomFor(40, 1), &allocator, &gravity);
  AnimatedBody* ground = sim->CreateAnimatedBody();
  ground->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
  std::vector<RigidBody*> column;
  for (int i = 0; i < 40; ++i) {
    RigidBody* box = sim->CreateRigidBody();
    box->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    box->RecomputeBounds();
    box->SetMassFromShapes(1.0f);
    box->SetPosition(
        Vec3(0.01f * static_cast<float>(i % 3), 0.5f + static_cast<float>(i), 0.0f, 1.0f));
    column.push_back(box);
  }
  const int32_t rowRoom = sim->sweepRows.capacity;
  allocator.failing = true;
  for (int step = 0; step < 30; ++step) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_TRUE(testing::AllFinite(column));
  EXPECT_EQ(sim->sweepRows.capacity, rowRoom);
  EXPECT_GT(allocator.refused, 0) << "the stack should want more rows than fit";

  allocator.failing = false;
  const int before = allocator.allocations;
  sim->Simulate(0.02f, 1, nullptr);
  EXPECT_GE(sim->sweepRows.capacity, 4 * 39) << "room for four rows per face contact";
  EXPECT_LE(allocator.allocations - before, 3) << "the sweep rows, their sides, maybe slots";
  allocator.failing = true;
  const int refused = allocator.refused;
  for (int step = 0; step < 100; ++step) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_EQ(allocator.refused, refused) << "no row found the arrays full";
  EXPECT_TRUE(testing::AllFinite(column));
  Simulator::Destroy(sim);
}

// A column that has its rows, struck by more boxes while the allocator refuses: its stack then
// needs more rows than were reserved, and keeps as many as the arrays it already holds can
// take, so the boxes landing on it stay on top of it.
TEST(SweepRows, AStackGrowingWhileTheAllocatorRefusesKeepsTheRowsItHasRoomFor) {
  CountingAllocator allocator;
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  constexpr int kColumn = 45;
  constexpr int kLanding = 11;
  Simulator* sim = Simulator::Create(RoomFor(kColumn + kLanding, 1), &allocator, &gravity);
  AnimatedBody* ground = sim->CreateAnimatedBody();
  ground->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
  auto addBox = [&](float y) {
    RigidBody* box = sim->CreateRigidBody();
    box->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
    box->RecomputeBounds();
    box->SetMassFromShapes(1.0f);
    box->SetPosition(Vec3(0.0f, y, 0.0f, 1.0f));
    return box;
  };
  std::vector<RigidBody*> bodies;
  for (int i = 0; i < kColumn; ++i) bodies.push_back(addBox(0.5f + static_cast<float>(i)));
  for (int step = 0; step < 50; ++step) sim->Simulate(0.02f, 1, nullptr);
  allocator.failing = true;
  for (int i = 0; i < kLanding; ++i) {
    bodies.push_back(addBox(kColumn + 1.0f + 1.2f * static_cast<float>(i)));
  }
  for (int step = 0; step < 150; ++step) sim->Simulate(0.02f, 1, nullptr);
  ASSERT_TRUE(testing::AllFinite(bodies));
  float lowestLanded = INFINITY;
  for (int i = kColumn; i < kColumn + kLanding; ++i) {
    lowestLanded = std::min(lowestLanded, bodies[i]->GetPosition().y);
  }
  EXPECT_GT(lowestLanded, kColumn - 0.5f) << "a landed box went into the column";
  EXPECT_GT(bodies.back()->GetPosition().y, kColumn + 0.5f * kLanding) << "the column gave way";
  Simulator::Destroy(sim);
}

}  // namespace
}  // namespace halvorn
