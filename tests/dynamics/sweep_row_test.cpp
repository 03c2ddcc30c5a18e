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

// A simulator on its own allocator with a ground slab (and room for a joint), and the bodies a
// scene adds to it.
struct Scene {
  explicit Scene(CountingAllocator* allocator) {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    SimulatorSizeInfo room = RoomFor(24, 1);
    room.constraintsCount = 1;
    sim = Simulator::Create(room, allocator, &gravity);
    AnimatedBody* ground = sim->CreateAnimatedBody();
    ground->AttachGeometry()->MakeBox(20.0f, 1.0f, 20.0f);
    ground->RecomputeBounds();
    ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));
  }
  ~Scene() { Simulator::Destroy(sim); }

  RigidBody* AddBody(const Vec3& position) {
    RigidBody* body = sim->CreateRigidBody();
    body->SetPosition(Vec3(position.x, position.y, position.z, 1.0f));
    bodies.push_back(body);
    return body;
  }

  void FinishBodies() {
    for (RigidBody* body : bodies) {
      body->RecomputeBounds();
      body->SetMassFromShapes(1.0f);
    }
  }

  Simulator* sim;
  std::vector<RigidBody*> bodies;
};

// A column of boxes set a little off each other, its top box pushed sideways, a ball lying on
// the top box, a box sliding into the column's foot and two boxes joined by a ball joint
// standing beside it (a jointed set's solve, which copies its full rows): support rows with
// friction, warm starts and rolling resistance under a box.
void BuildColumn(Scene& scene) {
  for (int i = 0; i < 4; ++i) {
    const float f = static_cast<float>(i);
    scene.AddBody(Vec3(0.03f * f, 0.5f + f, -0.02f * f))
        ->AttachGeometry()
        ->MakeBox(1.0f, 1.0f, 1.0f);
  }
  scene.bodies[3]->SetVelocity(Vec3(0.0f, 0.0f, 0.6f));
  scene.AddBody(Vec3(0.1f, 4.4f, 0.05f))->AttachGeometry()->MakeSphere(0.8f);
  RigidBody* slider = scene.AddBody(Vec3(-3.0f, 0.5f, 0.2f));
  slider->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
  slider->SetVelocity(Vec3(4.0f, 0.0f, 0.0f));
  RigidBody* foot = scene.AddBody(Vec3(1.6f, 0.5f, 0.1f));
  foot->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
  RigidBody* head = scene.AddBody(Vec3(1.65f, 1.52f, 0.1f));
  head->AttachGeometry()->MakeBox(1.0f, 1.0f, 1.0f);
  head->SetVelocity(Vec3(-0.5f, 0.0f, 0.0f));
  scene.FinishBodies();
  testing::AddJoint(scene.sim, head, foot, JointType::Ball,
                    testing::FrameAt(Vec3(1.6f, 1.0f, 0.1f)));
}

// A heap of balls (a 3 x 3 layer, a 2 x 2 layer in its hollows, one ball on top) struck by a
// rolling ball, with a capsule lying against the heap: every row has a round side, between two
// balls, a ball and the ground or the capsule and the ground.
void BuildBallHeap(Scene& scene) {
  for (int x = 0; x < 3; ++x) {
    for (int z = 0; z < 3; ++z) {
      scene.AddBody(Vec3(1.01f * static_cast<float>(x), 0.5f, 1.01f * static_cast<float>(z)))
          ->AttachGeometry()
          ->MakeSphere(1.0f);
    }
  }
  for (int x = 0; x < 2; ++x) {
    for (int z = 0; z < 2; ++z) {
      scene.AddBody(Vec3(0.5f + static_cast<float>(x), 1.25f, 0.52f + static_cast<float>(z)))
          ->AttachGeometry()
          ->MakeSphere(1.0f);
    }
  }
  scene.AddBody(Vec3(1.0f, 2.0f, 1.0f))->AttachGeometry()->MakeSphere(1.0f);
  RigidBody* striker = scene.AddBody(Vec3(-3.0f, 0.5f, 1.2f));
  striker->AttachGeometry()->MakeSphere(1.0f);
  scene.AddBody(Vec3(1.0f, 1.0f, 3.2f))->AttachGeometry()->MakeCylinder(0.6f, 1.5f);
  scene.FinishBodies();
  // Rolling towards the heap.
  striker->SetVelocity(Vec3(5.0f, 0.0f, 0.0f));
  striker->SetAngularMomentum(Vec3(0.0f, 0.0f, -1.0f));
}

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, 3 * sizeof(float)) == 0; }

// The compact rows and rolling records are for speed and memory only: a solve that builds its
// rows straight into them, or copies them from the full rows, moves every body exactly as a
// solve that sweeps the full rows does. In the second world the named work array is taken away
// and cannot be had again: without sweep rows its solves build, warm-start and sweep full
// rows; without rolling records its rows with a round side are visited through their full rows
// among compact ones.
TEST(SweepRows, CompactSweepsMoveTheBodiesAsTheFullRowsDo) {
  struct Case {
    const char* name;
    void (*build)(Scene&);
    bool takeSweepRows;  // else the rolling records
    int steps;
  };
  const Case cases[] = {
      {"column, full rows", BuildColumn, true, 80},
      {"ball heap, full rows", BuildBallHeap, true, 120},
      {"ball heap, rolling rows in full", BuildBallHeap, false, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator compactAllocator;
    CountingAllocator fullAllocator;
    Scene compact(&compactAllocator);
    Scene full(&fullAllocator);
    c.build(compact);
    c.build(full);
    for (int step = 0; step < 5; ++step) {
      compact.sim->Simulate(0.02f, 1, nullptr);
      full.sim->Simulate(0.02f, 1, nullptr);
    }
    ASSERT_GT(compact.sim->sweepRows.capacity, 0);
    if (c.takeSweepRows) {
      full.sim->sweepRows.Destroy();
    } else {
      full.sim->sweepRolls.Destroy();
    }
    // Neither world may grow anything from here on, so that they differ only in that array.
    compactAllocator.failing = true;
    fullAllocator.failing = true;

    for (int step = 0; step < c.steps; ++step) {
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
    const GrowArray<SweepRow>& rows = full.sim->sweepRows;
    EXPECT_EQ(c.takeSweepRows ? rows.capacity : full.sim->sweepRolls.capacity, 0);
  }
}

// The rows had work to do: the column stood and the slider reached it; the striker was
// stopped by the heap, whose balls all lie on the ground or on each other, through rows with
// rolling records (the heap's world starts without room for any, so it has to take some).
TEST(SweepRows, TheComparedScenesExerciseTheirRows) {
  CountingAllocator columnAllocator;
  Scene column(&columnAllocator);
  BuildColumn(column);
  CountingAllocator heapAllocator;
  Scene heap(&heapAllocator);
  BuildBallHeap(heap);
  heap.sim->sweepRolls.Destroy();
  for (int step = 0; step < 85; ++step) {
    column.sim->Simulate(0.02f, 1, nullptr);
    heap.sim->Simulate(0.02f, 1, nullptr);
  }
  EXPECT_GT(column.bodies[3]->state.pos.y, 3.4f);
  EXPECT_LT(column.bodies[5]->velocity.x, 3.0f);
  constexpr float kGroundSlack = 0.005f;  // a ball's centre may sink this far below its radius
  for (int i = 0; i < 15; ++i) EXPECT_GT(heap.bodies[i]->state.pos.y, 0.5f - kGroundSlack) << i;
  EXPECT_LT(Length(heap.bodies[14]->velocity), 1.0f);
  EXPECT_GT(heap.sim->sweepRolls.blocksTaken, 0);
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
