// Bodies made of hulls built from points, on a slab: they stand, rest and settle as boxes do.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/hulls.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::HullLibrary;

constexpr float kHullDensity = 1.0f;

RigidBody* AddHullBody(testing::World& world, const HullData* hull, const Vec3& position,
                       const Quat& turn = Quat()) {
  RigidBody* body = world.sim->CreateRigidBody();
  TConvex* g = body->AttachGeometry();
  EXPECT_TRUE(g->MakeHull(hull, hull->byteSize));
  body->RecomputeBounds();
  EXPECT_TRUE(body->SetHullMass(*g, kHullDensity));
  body->state.orientation = turn;
  body->UpdateDerived();
  body->SetPosition(position);
  return body;
}

// A column of five unit cubes made as hulls stands where it was put (each centre moves at
// most 1 cm) and comes to rest.
TEST(HullBehaviour, ColumnOfFiveCubeHullsStandsAndRests) {
  constexpr float kMaxDrift = 0.01f;
  constexpr int kSteps = 500;
  testing::World world(testing::RoomFor(5, 1));
  world.AddGround();
  std::vector<RigidBody*> column;
  std::vector<Vec3> start;
  for (int i = 0; i < 5; ++i) {
    start.push_back(Vec3(0.0f, 0.5f + i, 0.0f));
    column.push_back(AddHullBody(world, HullLibrary::Get().cube, start.back()));
  }
  float drift = 0.0f;
  for (int step = 0; step < kSteps; ++step) {
    world.Step();
    for (size_t i = 0; i < column.size(); ++i) {
      drift = std::fmax(drift, Length(column[i]->GetPosition() - start[i]));
    }
  }
  EXPECT_LE(drift, kMaxDrift);
  for (RigidBody* b : column) EXPECT_TRUE(b->AtRest());
}

// 200 icosahedra dropped in a loose grid onto the slab settle on it: none ends below the
// slab's top face (its lowest corner no deeper than the contact tolerance), every state
// finite, and the pile nearly still.
TEST(HullBehaviour, DroppedIcosahedraSettleOnTheGround) {
  constexpr int kBodies = 200;
  constexpr int kSteps = 900;
  constexpr float kDeepestCorner = -0.05f;
  constexpr float kStillEnergy = 1.0f;  // J over all 200 bodies
  testing::World world(testing::RoomFor(kBodies, 1));
  world.AddGround(40.0f);
  std::vector<RigidBody*> bodies;
  const HullData* ico = HullLibrary::Get().icosahedron;
  for (int i = 0; i < kBodies; ++i) {
    const int layer = i / 100, x = (i / 10) % 10, z = i % 10;
    const Vec3 p((x - 4.5f) * 1.5f + 0.05f * layer, 1.5f + 1.5f * layer, (z - 4.5f) * 1.5f);
    const Quat turn(0.1f * (i % 3), 0.07f * (i % 5), 0.0f, 1.0f);
    Quat q = turn;
    q.Normalize();
    bodies.push_back(AddHullBody(world, ico, p, q));
  }
  world.Step(kSteps);
  ASSERT_TRUE(testing::AllFinite(bodies));
  for (RigidBody* b : bodies) {
    EXPECT_GT(b->GetPosition().y, 0.0f);
    float lowest = 1e30f;
    const Transform t = b->GetTransform();
    for (int32_t v = 0; v < ico->vertexCount; ++v) {
      lowest = std::fmin(lowest, t.Apply(ico->Vertices()[v]).y);
    }
    EXPECT_GE(lowest, kDeepestCorner);
  }
  EXPECT_LT(testing::KineticEnergy(bodies), kStillEnergy);
}

// A hull thrown down fast at a thin slab lands on it: its contact looks ahead as far as it
// travels in a step (up to the look-ahead's limit of 0.25 m), as a box's does, so it does not
// land deep in the slab.
TEST(HullBehaviour, FastHullLandsOnAThinSlab) {
  constexpr float kSlabThickness = 0.2f;
  constexpr float kDeepestCorner = -0.02f;
  const float speeds[] = {5.0f, 9.0f, 12.0f};  // 0.1 to 0.24 m a step
  for (float speed : speeds) {
    SCOPED_TRACE(speed);
    testing::World world(testing::RoomFor(1, 1));
    world.AddGround(20.0f, kSlabThickness);
    const HullData* ico = HullLibrary::Get().icosahedron;
    RigidBody* body = AddHullBody(world, ico, Vec3(0.0f, 4.0f, 0.0f));
    ASSERT_TRUE(body->SetVelocity(Vec3(0.0f, -speed, 0.0f)));
    float lowest = 1e30f;
    for (int step = 0; step < 100; ++step) {
      world.Step();
      const Transform t = body->GetTransform();
      for (int32_t v = 0; v < ico->vertexCount; ++v) {
        lowest = std::fmin(lowest, t.Apply(ico->Vertices()[v]).y);
      }
    }
    EXPECT_GT(body->GetPosition().y, 0.0f);
    EXPECT_GE(lowest, kDeepestCorner);
  }
}

// Icosahedra dropped turned onto a flat triangle-mesh terrain come to rest on it, none sunk
// into the mesh deeper than a centimetre.
TEST(HullBehaviour, IcosahedraDroppedOnAMeshRestOnIt) {
  constexpr int kBodies = 5;
  constexpr int kSteps = 400;
  constexpr float kDeepestCorner = -0.01f;
  testing::World world(testing::RoomFor(kBodies, 0));
  const Vec3 corners[] = {Vec3(-10.0f, 0.0f, -10.0f), Vec3(-10.0f, 0.0f, 10.0f),
                          Vec3(10.0f, 0.0f, 10.0f), Vec3(10.0f, 0.0f, -10.0f)};
  const MeshTriangle triangles[] = {{0, 1, 2, 0, 0, 0}, {0, 2, 3, 0, 0, 0}};
  ASSERT_TRUE(world.sim->SetTerrainMesh(corners, 4, triangles, 2));
  const HullData* ico = HullLibrary::Get().icosahedron;
  std::vector<RigidBody*> bodies;
  for (int i = 0; i < kBodies; ++i) {
    Quat turn(0.3f * i, 0.1f + 0.2f * i, 0.05f * i, 1.0f);
    turn.Normalize();
    bodies.push_back(AddHullBody(world, ico, Vec3(3.0f * i - 6.0f, 1.0f + 0.3f * i, 0.5f), turn));
  }
  world.Step(kSteps);
  ASSERT_TRUE(testing::AllFinite(bodies));
  for (RigidBody* b : bodies) {
    float lowest = 1e30f;
    const Transform t = b->GetTransform();
    for (int32_t v = 0; v < ico->vertexCount; ++v) {
      lowest = std::fmin(lowest, t.Apply(ico->Vertices()[v]).y);
    }
    EXPECT_GE(lowest, kDeepestCorner);
    EXPECT_TRUE(b->AtRest());
  }
}

}  // namespace
}  // namespace halvorn
