// Bodies on terrain meshes against known answers: a landscape that holds every primitive
// kind, rolling and sliding on slopes, and a box resting across a shared triangle edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "halvorn.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

constexpr float kPi = 3.14159265f;
constexpr float kG = 9.81f;
constexpr float kDt = 0.02f;

// The benchmark landscape: 64 x 64 cells of 1.5 m over x, z in [-48, 48], heights
// 1.5 sin(x / 7) cos(z / 9).
constexpr int kCells = 64;
constexpr float kCell = 1.5f;
constexpr float kHalfWidth = 48.0f;

float Height(float x, float z) { return 1.5f * std::sin(x / 7.0f) * std::cos(z / 9.0f); }

// The mesh surface over (x, z): the plane of the cell's triangle there.
float MeshHeight(float x, float z) {
  const float fx = (x + kHalfWidth) / kCell, fz = (z + kHalfWidth) / kCell;
  const int i = std::min(std::max(static_cast<int>(fx), 0), kCells - 1);
  const int k = std::min(std::max(static_cast<int>(fz), 0), kCells - 1);
  const float u = fx - i, w = fz - k;
  const float x0 = -kHalfWidth + kCell * i, z0 = -kHalfWidth + kCell * k;
  const float h00 = Height(x0, z0), h10 = Height(x0 + kCell, z0);
  const float h01 = Height(x0, z0 + kCell), h11 = Height(x0 + kCell, z0 + kCell);
  return u >= w ? h00 + u * (h10 - h00) + w * (h11 - h10) : h00 + w * (h01 - h00) + u * (h11 - h01);
}

bool AddLandscape(Simulator* sim) {
  const int n = kCells + 1;
  std::vector<float> heights(n * n);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i)
      heights[k * n + i] = Height(-kHalfWidth + kCell * i, -kHalfWidth + kCell * k);
  }
  HeightField f;
  f.origin = Vec3(-kHalfWidth, 0.0f, -kHalfWidth);
  f.cellSize = kCell;
  f.columns = n;
  f.rows = n;
  f.heights = heights.data();
  return sim->SetTerrainHeightField(f);
}

enum class Kind { Box, Sphere, Capsule };

RigidBody* AddBody(Simulator* sim, Kind kind, const Vec3& position, const Quat& turn) {
  RigidBody* body = sim->CreateRigidBody();
  TConvex* g = body->AttachGeometry();
  const float mass = 1.0f;
  Vec3 moments;
  switch (kind) {
    case Kind::Box:
      g->MakeBox(1.0f, 1.0f, 1.0f);
      moments = BoxInertiaTensor(Vec3(1.0f, 1.0f, 1.0f), mass);
      break;
    case Kind::Sphere:
      g->MakeSphere(1.0f);
      moments = Vec3(0.1f, 0.1f, 0.1f);
      break;
    case Kind::Capsule:
      g->MakeCylinder(0.6f, 1.0f);
      moments = Vec3(0.12f, 0.05f, 0.12f);
      break;
  }
  body->RecomputeBounds();
  body->SetMass(mass);
  body->SetInertiaTensor(moments);
  body->state.orientation = turn;
  body->UpdateDerived();
  body->SetPosition(Vec3(position.x, position.y, position.z, 1.0f));
  return body;
}

// Lowest point of a body's primitive below the mesh surface at the centre's x, z, measured
// along y: positive when it reaches under the surface there.
float CentreBelowSurface(const RigidBody& b) {
  const Vec3 p = b.GetPosition();
  return MeshHeight(p.x, p.z) - p.y;
}

// 200 boxes, spheres and capsules dropped in a 10 x 2 x 10 grid over the landscape's bowl
// around (-11, 0), run for 30 seconds once for the tests below.
class LandscapeDrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimulatorSizeInfo info = testing::RoomFor(200, 0);
    info.overlapPairsCount = 200 * 32;
    World w(info);
    ASSERT_TRUE(AddLandscape(w.sim));
    std::vector<RigidBody*> bodies;
    for (int n = 0; n < 200; ++n) {
      const int layer = n / 100, ix = (n / 10) % 10, iz = n % 10;
      const Vec3 p(-11.0f + (ix - 4.5f) * 1.6f, 2.0f + 1.6f * layer, (iz - 4.5f) * 1.6f);
      const Quat turn = testing::QuatAbout(Vec3(0.3f * ix, 1.0f, 0.2f * iz), 0.1f * n);
      bodies.push_back(AddBody(w.sim, static_cast<Kind>(n % 3), p, turn));
    }
    for (int s = 0; s < 1500; ++s) {
      w.Step();
      for (const RigidBody* b : bodies) deepest_ = std::max(deepest_, CentreBelowSurface(*b));
    }
    finite_ = testing::AllFinite(bodies);
    for (const RigidBody* b : bodies) {
      resting_ += b->AtRest() ? 1 : 0;
      fastest_ = std::max({fastest_, Length(b->velocity), Length(b->angularVelocity)});
    }
    energy_ = testing::KineticEnergy(bodies);
  }

  static float deepest_;
  static bool finite_;
  static int resting_;
  static float fastest_;
  static float energy_;
};

float LandscapeDrop::deepest_ = -1e9f;
bool LandscapeDrop::finite_ = false;
int LandscapeDrop::resting_ = 0;
float LandscapeDrop::fastest_ = 0.0f;
float LandscapeDrop::energy_ = 0.0f;

// No body's centre gets under the surface at any step, whatever its kind.
TEST_F(LandscapeDrop, NoBodyPassesThroughTheSurface) {
  EXPECT_TRUE(finite_);
  EXPECT_LT(deepest_, 0.0f);
}

// Every body lies still at the end: balls and capsules that end in the bowl stop rolling to
// and fro in it.
TEST_F(LandscapeDrop, EveryBodyComesToAStandstill) {
  EXPECT_LT(fastest_, 1e-3f);
  EXPECT_LT(energy_, 1e-3f);
}

// Every body is put to rest, the heap in the bowl as one.
TEST_F(LandscapeDrop, EveryBodyComesToRest) {
  EXPECT_EQ(resting_, 200);
  EXPECT_LT(energy_, 1e-3f);
}

// A plane through the origin falling at `angle` towards +x, as two big triangles.
void AddSlope(Simulator* sim, float angle) {
  const float L = 30.0f;
  const float t = std::tan(angle);
  const Vec3 v[4] = {Vec3(-L, L * t, -L), Vec3(-L, L * t, L), Vec3(L, -L * t, L),
                     Vec3(L, -L * t, -L)};
  const MeshTriangle tri[2] = {{0, 1, 2, 0, kSolidTriangle, 0}, {0, 2, 3, 0, kSolidTriangle, 0}};
  ASSERT_TRUE(sim->SetTerrainMesh(v, 4, tri, 2));
}

// The down-slope direction and the slope's normal.
Vec3 Downhill(float angle) { return Vec3(std::cos(angle), -std::sin(angle), 0.0f); }
Vec3 SlopeNormal(float angle) { return Vec3(std::sin(angle), std::cos(angle), 0.0f); }

// Down-slope acceleration over the second of two seconds after a settling half second.
float DownhillAcceleration(World& w, RigidBody* body, float angle) {
  w.Step(25);
  const float v0 = Dot(body->velocity, Downhill(angle));
  w.Step(50);
  const float v1 = Dot(body->velocity, Downhill(angle));
  return (v1 - v0) / (50 * kDt);
}

TEST(TerrainBehaviour, SphereRollsDownASlopeAtFiveSeventhsGSine) {
  const float angle = 20.0f * kPi / 180.0f;
  World w(testing::RoomFor(1, 0));
  AddSlope(w.sim, angle);
  RigidBody* sphere = AddBody(w.sim, Kind::Sphere, 0.5f * SlopeNormal(angle), Quat());
  const float expected = 5.0f / 7.0f * kG * std::sin(angle);
  EXPECT_NEAR(DownhillAcceleration(w, sphere, angle), expected, 0.03f * expected);
}

// A unit cube lying flat on the slope (turned with it) at its centre height.
RigidBody* BoxOnSlope(World& w, float angle) {
  AddSlope(w.sim, angle);
  return AddBody(w.sim, Kind::Box, 0.5f * SlopeNormal(angle),
                 testing::QuatAbout(Vec3(0.0f, 0.0f, 1.0f), -angle));
}

TEST(TerrainBehaviour, BoxHoldsOnATwentyDegreeSlope) {
  const float angle = 20.0f * kPi / 180.0f;
  World w(testing::RoomFor(1, 0));
  RigidBody* box = BoxOnSlope(w, angle);
  const Vec3 start = box->GetPosition();
  w.Step(100);
  EXPECT_LT(Length(box->GetPosition() - start), 0.01f);
}

// A box on a 35 degree triangle slope, mu 0.5, slides down at g (sin 35 - mu cos 35).
TEST(TerrainBehaviour, BoxSlidesDownAThirtyFiveDegreeSlopeAtCoulombsRate) {
  const float angle = 35.0f * kPi / 180.0f;
  World w(testing::RoomFor(1, 0));
  RigidBody* box = BoxOnSlope(w, angle);
  const float mu = 0.5f;
  const float expected = kG * (std::sin(angle) - mu * std::cos(angle));
  EXPECT_NEAR(DownhillAcceleration(w, box, angle), expected, 0.03f * expected);
}

// A box set down across the diagonal two flat triangles share stays level and still.
TEST(TerrainBehaviour, BoxAcrossASharedEdgeRestsWithoutRocking) {
  World w(testing::RoomFor(1, 0));
  const Vec3 v[4] = {Vec3(-5.0f, 0.0f, -5.0f), Vec3(-5.0f, 0.0f, 5.0f), Vec3(5.0f, 0.0f, 5.0f),
                     Vec3(5.0f, 0.0f, -5.0f)};
  const MeshTriangle tri[2] = {{0, 1, 2, 0, kSolidTriangle, 0}, {0, 2, 3, 0, kSolidTriangle, 0}};
  ASSERT_TRUE(w.sim->SetTerrainMesh(v, 4, tri, 2));
  RigidBody* box = AddBody(w.sim, Kind::Box, Vec3(0.2f, 0.52f, -0.1f),
                           testing::QuatAbout(Vec3(0.0f, 1.0f, 0.0f), 0.3f));
  w.Step(50);
  float tilt = 0.0f, lowest = 1.0f, highest = 0.0f;
  for (int s = 0; s < 100; ++s) {
    w.Step();
    tilt = std::max(tilt, 1.0f - box->state.rot.col[1].y);
    lowest = std::min(lowest, box->GetPosition().y);
    highest = std::max(highest, box->GetPosition().y);
  }
  EXPECT_LT(tilt, 1e-4f);
  EXPECT_LT(highest - lowest, 1e-3f);
  EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.02f);
}

}  // namespace
}  // namespace halvorn
