#include "collision/hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "collision/geometry.h"
#include "collision/hull_mass.h"
#include "support/hulls.h"
#include "support/rotation.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::HullLibrary;

constexpr float kTolerance = 1e-5f;

// A copy of a built block that a case may corrupt.
struct Block {
  explicit Block(const HullData* hull) : bytes(hull->Bytes(), hull->Bytes() + hull->byteSize) {}
  HullData* data() { return reinterpret_cast<HullData*>(bytes.data()); }
  uint8_t* at(size_t offset) { return bytes.data() + offset; }
  std::vector<uint8_t> bytes;
};

// Hand-made blocks whose counts, offsets or indices point outside their arrays, or whose
// data is not finite, are refused: no hull, the primitive left a box.
TEST(HullBlock, RefusesBlocksThatPointOutsideTheirArrays) {
  const HullData* cube = HullLibrary::Get().cube;
  struct Case {
    const char* name;
    std::function<void(Block&)> corrupt;
    size_t shorten;  // bytes fewer than the block that the caller says it holds
  };
  const Case cases[] = {
      {"face vertex index past the vertices",
       [](Block& b) { *b.at(b.data()->Faces()[2].vertices + 1) = 200; }, 0},
      {"neighbour index past the faces",
       [](Block& b) { *b.at(b.data()->Faces()[0].neighbours) = 12; }, 0},
      {"face list offset past the end",
       [](Block& b) {
         HullFace* f = reinterpret_cast<HullFace*>(b.at(b.data()->FacesOffset()));
         f[1].edges = b.data()->byteSize - 1;
       },
       0},
      {"edge list not ended",
       [](Block& b) {
         uint32_t* v = reinterpret_cast<uint32_t*>(b.at(b.data()->VertexRecordsOffset()));
         v[7] = b.data()->byteSize - 1;
         *b.at(b.data()->byteSize - 1) = 3;
       },
       0},
      {"edge record vertex past the vertices",
       [](Block& b) { reinterpret_cast<HullEdge*>(b.at(b.data()->EdgesOffset()))[4].vertex1 = 9; },
       0},
      {"face count beyond 255", [](Block& b) { b.data()->faceCount = 300; }, 0},
      {"counts of no closed surface", [](Block& b) { b.data()->edgeCount = 17; }, 0},
      {"byte size beyond what is held", [](Block&) {}, 8},
      {"vertex not finite",
       [](Block& b) {
         reinterpret_cast<Vec3*>(b.at(b.data()->VerticesOffset()))[3].y =
             std::numeric_limits<float>::quiet_NaN();
       },
       0},
      {"normal not of unit length",
       [](Block& b) { reinterpret_cast<Vec3*>(b.at(b.data()->PlanesOffset()))[0].x = 2.0f; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(cube);
    ASSERT_EQ(HullBlockFault(block.data(), block.bytes.size()), nullptr);
    c.corrupt(block);
    const size_t held = block.bytes.size() - c.shorten;
    const char* fault = HullBlockFault(block.data(), held);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(std::strncmp(fault, "Hull block refused: ", 20), 0);
    TConvex g;
    EXPECT_FALSE(g.MakeHull(block.data(), held));
    EXPECT_EQ(g.type, Box);
  }
  EXPECT_NE(HullBlockFault(nullptr, 64), nullptr);
}

// Bounds and extent follow the hull placed by its local transform.
TEST(HullBlock, BoundsFollowTheLocalTransform) {
  TConvex g = HullLibrary::Shape(HullLibrary::Get().slab);  // half extents (1, 0.25, 0.75)
  g.SetTransform(Transform(testing::RotationAbout(Vec3(0.0f, 0.0f, 1.0f), 1.5707964f),
                           Vec3(2.0f, 0.0f, 0.0f)));
  Vec3 lo, hi;
  g.GetBounds(lo, hi);
  EXPECT_TRUE(testing::Near(lo, Vec3(1.75f, -1.0f, -0.75f), kTolerance));
  EXPECT_TRUE(testing::Near(hi, Vec3(2.25f, 1.0f, 0.75f), kTolerance));
  EXPECT_NEAR(g.GetExtend(), Length(Vec3(2.25f, 1.0f, 0.75f)), kTolerance);

  testing::World world;
  RigidBody* body = world.sim->CreateRigidBody();
  TConvex* attached = body->AttachGeometry();
  *attached = g;
  body->RecomputeBounds();
  EXPECT_TRUE(
      testing::Near(body->geometry.bound.HalfExtents(), Vec3(0.25f, 1.0f, 0.75f), kTolerance));
  EXPECT_TRUE(
      testing::Near(body->geometry.bound.localTransform.pos, Vec3(2.0f, 0.0f, 0.0f), kTolerance));
}

// A turned body's world box holds every vertex of its hull. For a round hull it reaches no
// further than the hull's farthest vertex (plus the margin) along any axis, however the body
// turns, where the turned bound box would reach up to sqrt(3) times its half extents; a
// body with a box keeps the turned box.
TEST(HullBlock, WorldBoxesOfTurnedHullsStayWithinTheirVertices) {
  const HullLibrary& lib = HullLibrary::Get();
  struct Case {
    const char* name;
    const HullData* hull;
    float reach;  // most any world box may reach from the centre along an axis
  };
  const Case cases[] = {
      {"icosahedron", lib.icosahedron, 0.6f},
      {"cube", lib.cube, std::sqrt(0.75f)},
  };
  const float turns[] = {0.0f, 0.4f, 0.7853982f, 1.2f};
  const Vec3 axes[] = {Vec3(1.0f, 1.0f, 0.0f), Vec3(0.3f, -1.0f, 0.8f), Vec3(0.0f, 0.0f, 1.0f)};
  testing::World world;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidBody* body = world.sim->CreateRigidBody();
    ASSERT_TRUE(body->AttachGeometry()->MakeHull(c.hull, c.hull->byteSize));
    body->RecomputeBounds();
    const Vec3 centre(1.0f, 2.0f, -3.0f);
    float widest = 0.0f;
    for (const Vec3& axis : axes) {
      for (float turn : turns) {
        const Mat3 rot = testing::RotationAbout(Normalized(axis), turn);
        body->UpdateWorldBoundsWith(rot, centre);
        const Vec3* v = c.hull->Vertices();
        for (int i = 0; i < c.hull->vertexCount; ++i) {
          const Vec3 p = rot * v[i] + centre;
          for (int k = 0; k < 3; ++k) {
            EXPECT_LE(body->worldMin[k], p[k]);
            EXPECT_GE(body->worldMax[k], p[k]);
          }
        }
        for (int k = 0; k < 3; ++k) {
          const float half = 0.5f * (body->worldMax[k] - body->worldMin[k]) - body->contactMargin;
          EXPECT_LE(half, c.reach + kTolerance);
          widest = std::max(widest, half);
        }
      }
    }
    // The cube's turned box reaches its corners' distance; the icosahedron's is held to its
    // vertices' distance, which the turned bound box (half extents 0.51) exceeds.
    EXPECT_NEAR(widest, c.reach, 0.02f);
  }
}

// Volume, centre of mass and inertia of solids with known answers.
TEST(HullMass, MatchesKnownSolids) {
  const HullLibrary& lib = HullLibrary::Get();
  const float phi = 0.5f * (1.0f + std::sqrt(5.0f));
  const float edge = 2.0f * 0.6f / std::sqrt(1.0f + phi * phi);  // icosahedron edge length
  const float icoVolume = 5.0f / 12.0f * (3.0f + std::sqrt(5.0f)) * edge * edge * edge;
  struct Case {
    const char* name;
    const HullData* hull;
    float density;
    float volume;
    Vec3 centre;
    Vec3 moments;  // principal, about the centre
  };
  const Case cases[] = {
      // A box of mass m and edges a, b, c: m (b² + c²) / 12 about x.
      {"slab", lib.slab, 2.0f, 2.0f * 0.5f * 1.5f, Vec3(),
       Vec3(3.0f * (0.25f + 2.25f) / 12.0f, 3.0f * (4.0f + 2.25f) / 12.0f,
            3.0f * (4.0f + 0.25f) / 12.0f)},
      // The solid icosahedron: m (φ² a²) / 10 on every axis.
      {"icosahedron", lib.icosahedron, 1.0f, icoVolume, Vec3(),
       Vec3(1.0f, 1.0f, 1.0f) * (icoVolume * phi * phi * edge * edge / 10.0f)},
      // The corner-cut tetrahedron, centred on its centroid.
      {"tetrahedron", lib.tetrahedron, 1.0f, 1.0f / 6.0f, Vec3(), Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HullMassProperties props;
    ASSERT_TRUE(ComputeHullMass(*c.hull, c.density, props));
    EXPECT_NEAR(props.volume, c.volume, 1e-5f);
    EXPECT_NEAR(props.mass, c.volume * c.density, 1e-5f);
    EXPECT_TRUE(testing::Near(props.centre, c.centre, 1e-5f));
    if (c.moments.x > 0.0f) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(props.inertia.At(i, i), c.moments[i], 1e-5f);
        EXPECT_NEAR(props.inertia.At(i, (i + 1) % 3), 0.0f, 1e-6f);
      }
    }
  }
}

// One call gives a hull body its mass and inertia; a hull placed off the body origin adds the
// shift of its centre of mass (m d² on the two axes across the shift).
TEST(HullMass, SetHullMassGivesTheBodyItsInertia) {
  testing::World world;
  testing::LogCapture log(world.sim);
  RigidBody* body = world.sim->CreateRigidBody();
  TConvex* g = body->AttachGeometry();
  ASSERT_TRUE(g->MakeHull(HullLibrary::Get().cube, HullLibrary::Get().cube->byteSize));
  g->SetTransform(Transform(Mat3::Identity(), Vec3(0.0f, 0.0f, 2.0f)));
  ASSERT_TRUE(body->SetHullMass(*g, 3.0f));
  EXPECT_NEAR(body->mass, 3.0f, 1e-5f);
  EXPECT_NEAR(body->inertia.At(0, 0), 3.0f * 2.0f / 12.0f + 3.0f * 4.0f, 1e-4f);
  EXPECT_NEAR(body->inertia.At(1, 1), 3.0f * 2.0f / 12.0f + 3.0f * 4.0f, 1e-4f);
  EXPECT_NEAR(body->inertia.At(2, 2), 3.0f * 2.0f / 12.0f, 1e-5f);
  Mat3 product = body->inertia * body->invInertia;
  EXPECT_TRUE(testing::Near(product.col[0], Vec3(1.0f, 0.0f, 0.0f), 1e-4f));

  TConvex box;
  for (float density : {1.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
    const TConvex& shape = density == 1.0f ? box : *g;
    EXPECT_FALSE(body->SetHullMass(shape, density));
  }
  EXPECT_EQ(log.messages().size(), 3u);
  EXPECT_NEAR(body->mass, 3.0f, 1e-5f);
}

}  // namespace
}  // namespace halvorn
