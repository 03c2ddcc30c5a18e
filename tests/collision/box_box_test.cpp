#include "collision/box_box.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::BoxShape;
using testing::PairCase;
using testing::Pose;

constexpr float kTolerance = 2e-5f;
constexpr float kQuarterTurn = 0.5f * 3.14159265f;
constexpr float kEighthTurn = 0.25f * 3.14159265f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);
const Vec3 kNone(0.0f, 0.0f, 0.0f);
const Vec3 kX(1.0f, 0.0f, 0.0f);
const Vec3 kZ(0.0f, 0.0f, 1.0f);

TEST(BoxBoxTest, WorkedExamples) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const float r2 = std::sqrt(0.5f);
  const PairCase cases[] = {
      // Face axis y of B wins; A's bottom corner lies 0.1 below B's top face.
      {"cube resting on a cube", BoxBoxTest, cube, Pose(Vec3(0.0f, 0.9f, 0.0f)), cube,
       Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f, Vec3(0.5f, 0.4f, 0.5f),
       Vec3(0.5f, 0.5f, 0.5f)},
      {"cube below a cube", BoxBoxTest, cube, Pose(Vec3(0.0f, -0.9f, 0.0f)), cube, Pose(kOrigin),
       true, Vec3(0.0f, -1.0f, 0.0f), 0.1f, Vec3(0.5f, -0.4f, 0.5f), Vec3(0.5f, -0.5f, 0.5f)},
      {"exactly touching", BoxBoxTest, cube, Pose(Vec3(0.0f, 1.0f, 0.0f)), cube, Pose(kOrigin),
       false, kNone, 0.0f, kNone, kNone},
      {"apart along x", BoxBoxTest, cube, Pose(Vec3(1.2f, 0.1f, 0.0f)), cube, Pose(kOrigin), false,
       kNone, 0.0f, kNone, kNone},
      // A cube turned an eighth about z stands on an edge along z; its lowest corners sit
      // 0.05 below the slab's top face.
      {"cube on its edge on a slab", BoxBoxTest, cube,
       Pose(Vec3(0.0f, 0.5f + r2 - 0.05f, 0.0f), kZ, kEighthTurn), BoxShape(5.0f, 0.5f, 5.0f),
       Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.05f, Vec3(0.0f, 0.45f, 0.5f),
       Vec3(0.0f, 0.5f, 0.5f)},
      // A slab turned a quarter about z (its long axis along world y) beside a cube: the
      // deepest corner of the cube inside the slab's face.
      {"turned slab, face of A", BoxBoxTest, BoxShape(2.0f, 0.25f, 1.0f),
       Transform(Mat3(Vec3(0.0f, 1.0f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f), kZ),
                 Vec3(0.7f, 0.0f, 0.0f, 1.0f)),
       cube, Pose(kOrigin), true, Vec3(1.0f, 0.0f, 0.0f), 0.05f, Vec3(0.45f, 0.5f, 0.5f),
       Vec3(0.5f, 0.5f, 0.5f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// A later face axis replaces the contact only when shallower by more than the hysteresis;
// an equally deep one only when its corner lies within the face.
TEST(BoxBoxTest, FaceAxisChoice) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const PairCase cases[] = {
      {"y shallower by less than the hysteresis: x stays", BoxBoxTest, cube,
       Pose(Vec3(0.9f, 0.90005f, 0.0f)), cube, Pose(kOrigin), true, Vec3(1.0f, 0.0f, 0.0f), 0.1f,
       Vec3(0.4f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f)},
      {"y shallower by more than the hysteresis: y wins", BoxBoxTest, cube,
       Pose(Vec3(0.9f, 0.9002f, 0.0f)), cube, Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.0998f,
       Vec3(0.5f, 0.4002f, 0.5f), Vec3(0.5f, 0.5f, 0.5f)},
      // The tie between A's and B's y axes: A's corner lies beyond B's face, so the contact
      // of A's face (B's corner under it) stays.
      {"tie, corner outside the face: kept", BoxBoxTest, cube, Pose(Vec3(0.8f, 0.9f, 0.0f)), cube,
       Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f, Vec3(0.5f, 0.4f, 0.5f),
       Vec3(0.5f, 0.5f, 0.5f)},
      // A narrow A: its corner lies within B's face, so B's face axis takes over.
      {"tie, corner within the face: switched", BoxBoxTest, BoxShape(0.3f, 0.5f, 0.5f),
       Pose(Vec3(0.1f, 0.9f, 0.0f)), cube, Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f,
       Vec3(0.4f, 0.4f, 0.5f), Vec3(0.4f, 0.5f, 0.5f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// Two long bars crossed at right angles, each turned an eighth about its length so that an
// edge faces the other: A's lowest edge runs along x, B's highest along z.
struct CrossedBars {
  TConvex a = BoxShape(2.0f, 0.5f, 0.5f);
  TConvex b = BoxShape(0.5f, 0.5f, 2.0f);
  Transform ta;
  Transform tb = Pose(kOrigin, kZ, kEighthTurn);

  explicit CrossedBars(float height) : ta(Pose(Vec3(0.0f, height, 0.0f), kX, kEighthTurn)) {}
};

TEST(BoxBoxSeparation, CrossedEdgesGiveAnEdgeContact) {
  const float reach = std::sqrt(0.5f);  // centre to edge of a bar
  const CrossedBars bars(1.4f);
  BoxFrame a;
  BoxFrame b;
  BuildBoxFrame(a, bars.a, bars.ta);
  BuildBoxFrame(b, bars.b, bars.tb);
  TriangleContact contact;
  ASSERT_TRUE(BoxBoxSeparation(a, contact, b));
  EXPECT_EQ(contact.edgeContact, 1);
  EXPECT_TRUE(testing::Near(contact.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
  EXPECT_NEAR(contact.depth, 2.0f * reach - 1.4f, kTolerance);
  EXPECT_TRUE(testing::Near(contact.pointA, Vec3(0.0f, 1.4f - reach, 0.0f), kTolerance));
  EXPECT_TRUE(testing::Near(contact.pointB, Vec3(0.0f, reach, 0.0f), kTolerance));
}

TEST(BoxBoxSeparation, EdgeAxisAloneSeparates) {
  // Every face axis overlaps, but the edges pass 0.05 apart.
  const CrossedBars bars(2.0f * std::sqrt(0.5f) + 0.05f);
  CollisionResult r;
  r.valid = -1;
  BoxBoxTest(r, bars.a, bars.ta, bars.b, bars.tb);
  EXPECT_EQ(r.valid, 0);
}

TEST(BoxEdgeAxis, ParallelEdgesNeverSeparateNorChange) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  struct Case {
    const char* name;
    Transform tb;
    int i;
    int j;
  };
  // B lies far away along its own x axis, parallel to A's axis i.
  const Case cases[] = {
      {"x against x", Pose(Vec3(5.0f, 0.0f, 0.0f)), 0, 0},
      {"z against x of a turned box",
       Pose(Vec3(0.0f, 0.0f, 5.0f), Vec3(0.0f, 1.0f, 0.0f), kQuarterTurn), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxFrame a;
    BoxFrame b;
    BuildBoxFrame(a, cube, Pose(kOrigin));
    BuildBoxFrame(b, cube, c.tb);
    TriangleContact contact;
    contact.depth = 0.3f;
    contact.hit = 0;
    EXPECT_TRUE(BoxEdgeAxis(a, contact, b, c.i, c.j));
    EXPECT_EQ(contact.hit, 0);
    EXPECT_EQ(contact.depth, 0.3f);
  }
}

TEST(BoxFaceAxis, SeparatingAxisReturnsFalse) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  struct Case {
    const char* name;
    Vec3 position;
    int k;
    bool overlaps;
    float depth;
  };
  const Case cases[] = {
      {"apart along x", Vec3(1.5f, 0.0f, 0.0f), 0, false, 0.0f},
      {"touching along x", Vec3(-1.0f, 0.0f, 0.0f), 0, false, 0.0f},
      {"overlap 0.25 along y", Vec3(0.0f, -0.75f, 0.0f), 1, true, 0.25f},
      {"apart along x, tested on z", Vec3(1.5f, 0.0f, 0.2f), 2, true, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxFrame f;
    BoxFrame g;
    BuildBoxFrame(f, cube, Pose(kOrigin));
    BuildBoxFrame(g, cube, Pose(c.position));
    TriangleContact contact;
    contact.depth = 100000.0f;
    EXPECT_EQ(BoxFaceAxis(f, contact, g, c.k), c.overlaps);
    if (c.overlaps) {
      EXPECT_NEAR(contact.depth, c.depth, kTolerance);
    }
  }
}

}  // namespace
}  // namespace halvorn
