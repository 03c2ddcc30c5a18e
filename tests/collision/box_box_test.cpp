#include "collision/box_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"
#include "math/quat.h"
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
      // Boxes touch from a gap of kContactMargin on: exactly touching at depth 0, a gap
      // within the margin as a speculative contact of negative depth, a wider one not at all.
      {"exactly touching", BoxBoxTest, cube, Pose(Vec3(0.0f, 1.0f, 0.0f)), cube, Pose(kOrigin),
       true, Vec3(0.0f, 1.0f, 0.0f), 0.0f, Vec3(0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f)},
      {"gap within the margin", BoxBoxTest, cube, Pose(Vec3(0.0f, 1.006f, 0.0f)), cube,
       Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), -0.006f, Vec3(0.5f, 0.506f, 0.5f),
       Vec3(0.5f, 0.5f, 0.5f)},
      {"gap just beyond the margin", BoxBoxTest, cube, Pose(Vec3(0.0f, 1.0105f, 0.0f)), cube,
       Pose(kOrigin), false, kNone, 0.0f, kNone, kNone},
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

// The box-box test written out axis by axis in world coordinates, each axis built as a world
// vector and every projection a world dot product. The engine's test takes the same
// projections from the boxes' relative rotation; for boxes in general position the two must
// choose the same axis and report the same contact.
namespace world_frame {

struct Contact {
  Vec3 pointA, pointB, normal;
  Vec3 edgeA[2], edgeB[2];
  float depth = 100000.0f;
  bool hit = false;
  bool edge = false;
};

float Sign(float v) { return v > 0.0f ? 1.0f : -1.0f; }

bool FaceAxis(const BoxFrame& f, Contact& c, const BoxFrame& g, int k) {
  const Vec3 d = g.transform.pos - f.transform.pos;
  Vec3 u = f.transform.rot.col[k];
  const float s = Dot(u, d);
  if (s < 0.0f) u = -u;
  float p[3];
  for (int j = 0; j < 3; ++j) p[j] = Dot(u, g.scaledAxes[j]);
  const float pen =
      f.box->HalfExtents()[k] + std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]) - std::fabs(s);
  if (pen <= -kContactMargin) return false;
  const Vec3 v = g.transform.pos - Sign(p[0]) * g.scaledAxes[0] - Sign(p[1]) * g.scaledAxes[1] -
                 Sign(p[2]) * g.scaledAxes[2];
  bool replace = pen + 0.0001f < c.depth;
  if (!replace && std::fabs(pen - c.depth) < 1e-6f) {
    const Vec3 h = f.box->HalfExtents();
    const Vec3 dv = v - f.transform.pos;
    const int a = (k + 1) % 3;
    const int b = (k + 2) % 3;
    replace = std::fabs(Dot(dv, f.transform.rot.col[a])) <= 1.001f * h[a] &&
              std::fabs(Dot(dv, f.transform.rot.col[b])) <= 1.001f * h[b];
  }
  if (replace) {
    c.depth = pen;
    c.pointA = v;
    c.pointB = v + pen * u;
    c.normal = u;
    c.hit = true;
  }
  return true;
}

bool EdgeAxis(const BoxFrame& a, Contact& c, const BoxFrame& b, int i, int j) {
  Vec3 l = Cross(a.transform.rot.col[i], b.transform.rot.col[j]);
  const float length = Length(l);
  if (length == 0.0f) return true;
  l = l * (1.0f / length);
  const float s = Dot(l, b.transform.pos - a.transform.pos);
  if (s < 0.0f) l = -l;
  const int ia = (i + 1) % 3, ib = (i + 2) % 3, je = (j + 1) % 3, jf = (j + 2) % 3;
  const float pa = Dot(l, a.scaledAxes[ia]), pb = Dot(l, a.scaledAxes[ib]);
  const float qe = Dot(l, b.scaledAxes[je]), qf = Dot(l, b.scaledAxes[jf]);
  const float pen = std::fabs(pa) + std::fabs(pb) + std::fabs(qe) + std::fabs(qf) - std::fabs(s);
  if (pen <= -kContactMargin) return false;
  if (pen < c.depth) {
    c.hit = true;
    c.depth = pen;
    const Vec3 ma = a.transform.pos + Sign(pa) * a.scaledAxes[ia] + Sign(pb) * a.scaledAxes[ib];
    const Vec3 mb = b.transform.pos - Sign(qe) * b.scaledAxes[je] - Sign(qf) * b.scaledAxes[jf];
    c.edgeA[0] = ma + a.scaledAxes[i];
    c.edgeA[1] = ma - a.scaledAxes[i];
    c.edgeB[0] = mb + b.scaledAxes[j];
    c.edgeB[1] = mb - b.scaledAxes[j];
    c.normal = l;
  }
  return true;
}

bool Separation(const BoxFrame& a, Contact& c, const BoxFrame& b) {
  for (int k = 0; k < 3; ++k) {
    if (!FaceAxis(a, c, b, k)) return false;
  }
  c.normal = -c.normal;
  std::swap(c.pointA, c.pointB);
  for (int k = 0; k < 3; ++k) {
    if (!FaceAxis(b, c, a, k)) return false;
  }
  Contact e;
  e.depth = c.depth - kEdgePreference;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!EdgeAxis(a, e, b, i, j)) return false;
    }
  }
  if (e.hit) {
    SegmentPair pair;
    pair.start1 = e.edgeA[0];
    pair.end1 = e.edgeA[1];
    pair.start2 = e.edgeB[0];
    pair.end2 = e.edgeB[1];
    float s, t;
    if (SegmentPairClosestPoints(pair, s, t)) {
      c.depth = e.depth;
      c.normal = -e.normal;
      c.edge = true;
      if (pair.interior) {
        c.pointA = pair.closest1;
        c.pointB = pair.closest2;
      } else {
        c.pointA = pair.start1 + std::min(std::max(s, 0.0f), 1.0f) * (pair.end1 - pair.start1);
        c.pointB = c.pointA + c.depth * c.normal;
      }
    }
  }
  return c.hit;
}

}  // namespace world_frame

TEST(BoxBoxSeparation, AgreesWithTheWorldFrameAxesInGeneralPosition) {
  std::mt19937 rng(20261222);
  int contacts = 0;
  int edgeContacts = 0;
  int speculative = 0;
  for (int n = 0; n < 20000; ++n) {
    const TConvex boxA = testing::RandomShape(rng, Box);
    const TConvex boxB = testing::RandomShape(rng, Box);
    BoxFrame a;
    BoxFrame b;
    BuildBoxFrame(a, boxA, testing::RandomPose(rng, 1.0f));
    BuildBoxFrame(b, boxB, testing::RandomPose(rng, 1.0f));
    TriangleContact contact;
    world_frame::Contact expected;
    const bool found = BoxBoxSeparation(a, contact, b);
    ASSERT_EQ(found, world_frame::Separation(a, expected, b)) << "pose " << n;
    if (!found) continue;
    ++contacts;
    edgeContacts += expected.edge ? 1 : 0;
    speculative += expected.depth < 0.0f ? 1 : 0;
    ASSERT_EQ(contact.edgeContact != 0, expected.edge) << "pose " << n;
    ASSERT_NEAR(contact.depth, expected.depth, 1e-5f) << "pose " << n;
    ASSERT_TRUE(testing::Near(contact.normal, expected.normal, 1e-5f)) << "pose " << n;
    ASSERT_TRUE(testing::Near(contact.pointA, expected.pointA, 1e-4f)) << "pose " << n;
    ASSERT_TRUE(testing::Near(contact.pointB, expected.pointB, 1e-4f)) << "pose " << n;
  }
  // The sweep reaches face and edge contacts alike, and speculative ones within the margin.
  EXPECT_GT(contacts - edgeContacts, 2000);
  EXPECT_GT(edgeContacts, 2000);
  EXPECT_GT(speculative, 0);
}

// The least overlap of two boxes' projections over their fifteen axes, each axis a normalised
// world vector (negative: the gap between them).
float LeastOverlap(const BoxFrame& a, const BoxFrame& b) {
  const Vec3 d = b.transform.pos - a.transform.pos;
  float least = 1e9f;
  auto along = [&](Vec3 axis) {
    const float length = Length(axis);
    if (length < 1e-3f) return;
    axis = axis * (1.0f / length);
    float reach = 0.0f;
    for (int k = 0; k < 3; ++k) {
      reach += std::fabs(Dot(a.scaledAxes[k], axis)) + std::fabs(Dot(b.scaledAxes[k], axis));
    }
    least = std::min(least, reach - std::fabs(Dot(d, axis)));
  };
  for (int i = 0; i < 3; ++i) {
    along(a.transform.rot.col[i]);
    along(b.transform.rot.col[i]);
    for (int j = 0; j < 3; ++j) along(Cross(a.transform.rot.col[i], b.transform.rot.col[j]));
  }
  return least;
}

// Two cubes that only touch, whose least overlap lies along an edge axis whose edge lines meet
// beyond an end of one edge (found among random poses, as seen in a settling pile): the face
// axes overlap by more than 2 cm. The contact must report the edge axis's depth, not a deep
// face contact that would push touching boxes apart.
TEST(BoxBoxSeparation, EdgeAxisWhoseLinesMeetBeyondAnEdgeStillGivesTheContact) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const Transform ta(
      RotationFromQuat(Quat(-0.209378913f, -0.112013713f, -0.65132159f, -0.720689654f)), kOrigin);
  const Transform tb(RotationFromQuat(Quat(0.236941159f, 0.60832274f, 0.272275627f, -0.706872225f)),
                     Vec3(0.1955446f, -0.847450912f, 1.03217328f));
  BoxFrame a;
  BoxFrame b;
  BuildBoxFrame(a, cube, ta);
  BuildBoxFrame(b, cube, tb);
  const float least = LeastOverlap(a, b);
  ASSERT_NEAR(least, 0.0f, 1e-3f);
  CollisionResult r;
  BoxBoxTest(r, cube, ta, cube, tb);
  ASSERT_EQ(r.valid, 1);
  EXPECT_NEAR(r.depth, least, 1e-4f);
  EXPECT_TRUE(testing::Near(r.pointB, r.pointA + r.depth * r.normal, 1e-5f));
  // The normal separates them: B's centre lies behind it, A's in front.
  EXPECT_LT(Dot(r.normal, tb.pos - ta.pos), 0.0f);
}

// Over random poses of two boxes brought to touching, the reported depth never exceeds their
// least overlap by more than the edge preference.
TEST(BoxBoxSeparation, TouchingBoxesAreNeverReportedDeep) {
  std::mt19937 rng(20261225);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int tested = 0;
  for (int n = 0; n < 4000; ++n) {
    const TConvex boxA = testing::RandomShape(rng, Box);
    const TConvex boxB = testing::RandomShape(rng, Box);
    BoxFrame a;
    BoxFrame b;
    BuildBoxFrame(a, boxA, testing::RandomPose(rng, 0.0f));
    Transform tb = testing::RandomPose(rng, 0.0f);
    const Vec3 direction = Normalized(Vec3(unit(rng), unit(rng), unit(rng)));
    // Slide B out along the direction until the boxes just touch.
    for (int step = 0; step < 30; ++step) {
      BuildBoxFrame(b, boxB, tb);
      tb.pos = tb.pos + direction * (0.9f * LeastOverlap(a, b) + 1e-4f);
    }
    BuildBoxFrame(b, boxB, tb);
    const float least = LeastOverlap(a, b);
    if (std::fabs(least) > 0.002f) continue;
    ++tested;
    CollisionResult r;
    BoxBoxTest(r, boxA, a.transform, boxB, tb);
    ASSERT_EQ(r.valid, 1) << "pose " << n;
    ASSERT_LE(r.depth, least + kEdgePreference + 1e-4f) << "pose " << n;
  }
  EXPECT_GT(tested, 2000);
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
      // Within the contact margin the axis still overlaps, with a depth down to -margin.
      {"touching along x", Vec3(-1.0f, 0.0f, 0.0f), 0, true, 0.0f},
      {"gap of 0.006 along x", Vec3(-1.006f, 0.0f, 0.0f), 0, true, -0.006f},
      {"gap just beyond the margin along x", Vec3(-1.0105f, 0.0f, 0.0f), 0, false, 0.0f},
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

// Every point of a manifold shares the contact's normal and follows the contact convention,
// lies no deeper than the separating-axis contact and within the margin.
::testing::AssertionResult HoldsManifoldConvention(const CollisionResult& r,
                                                   const ContactManifold& m) {
  for (int32_t i = 0; i < m.count; ++i) {
    const ManifoldPoint& p = m.points[i];
    const Vec3 gap = p.pointB - (p.pointA + p.depth * r.normal);
    if (LengthSquared(gap) > 1e-8f) return ::testing::AssertionFailure() << "point " << i;
    if (p.depth < -m.margin || p.depth > r.depth + 1e-5f) {
      return ::testing::AssertionFailure() << "point " << i << " depth " << p.depth;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the manifold holds a point whose side on A lies at `onA`.
bool HasPointA(const ContactManifold& m, const Vec3& onA) {
  for (int32_t i = 0; i < m.count; ++i) {
    if (testing::Near(m.points[i].pointA, onA, 1e-4f)) return true;
  }
  return false;
}

// A face contact gives the incident face clipped by the reference face's sides: up to four
// points down to a depth of -kContactMargin; an edge contact gives none.
TEST(BoxBoxManifold, FaceContactsGiveTheClippedIncidentFace) {
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const TConvex slab = BoxShape(5.0f, 0.5f, 5.0f);
  struct Case {
    const char* name;
    TConvex a;
    Transform ta;
    TConvex b;
    Transform tb;
    int32_t count;
    std::vector<Vec3> onA;  // points of A the manifold must hold
    float depth;            // of every listed point
  };
  const Case cases[] = {
      {"cube sunk 0.01 into a slab",
       cube,
       Pose(Vec3(0.0f, 0.99f, 0.0f)),
       slab,
       Pose(kOrigin),
       4,
       {Vec3(0.5f, 0.49f, 0.5f), Vec3(-0.5f, 0.49f, 0.5f), Vec3(-0.5f, 0.49f, -0.5f),
        Vec3(0.5f, 0.49f, -0.5f)},
       0.01f},
      {"cube 0.006 above a slab",
       cube,
       Pose(Vec3(0.0f, 1.006f, 0.0f)),
       slab,
       Pose(kOrigin),
       4,
       {Vec3(0.5f, 0.506f, 0.5f), Vec3(-0.5f, 0.506f, -0.5f)},
       -0.006f},
      {"cube resting exactly on an equal cube",
       cube,
       Pose(Vec3(0.0f, 1.0f, 0.0f)),
       cube,
       Pose(kOrigin),
       4,
       {Vec3(0.5f, 0.5f, 0.5f), Vec3(-0.5f, 0.5f, 0.5f), Vec3(-0.5f, 0.5f, -0.5f),
        Vec3(0.5f, 0.5f, -0.5f)},
       0.0f},
      {"cube half over the edge of a cube",
       cube,
       Pose(Vec3(0.5f, 0.99f, 0.0f)),
       cube,
       Pose(kOrigin),
       4,
       {Vec3(0.0f, 0.49f, 0.5f), Vec3(0.5f, 0.49f, 0.5f), Vec3(0.0f, 0.49f, -0.5f),
        Vec3(0.5f, 0.49f, -0.5f)},
       0.01f},
      {"slab lying on a cube: the cube's face is the reference",
       slab,
       Pose(Vec3(0.0f, 0.99f, 0.0f)),
       cube,
       Pose(kOrigin),
       4,
       {Vec3(0.5f, 0.49f, 0.5f), Vec3(-0.5f, 0.49f, -0.5f)},
       0.01f},
      {"cube turned an eighth about y on a cube: four of the octagon",
       cube,
       Pose(Vec3(0.0f, 0.99f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), kEighthTurn),
       cube,
       Pose(kOrigin),
       4,
       {},
       0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    ContactManifold m;
    BoxBoxTest(r, c.a, c.ta, c.b, c.tb, &m);
    ASSERT_EQ(r.valid, 1);
    ASSERT_EQ(m.count, c.count);
    EXPECT_TRUE(HoldsManifoldConvention(r, m));
    for (const Vec3& p : c.onA) EXPECT_TRUE(HasPointA(m, p)) << p.x << ", " << p.y << ", " << p.z;
    for (int32_t i = 0; i < m.count; ++i) EXPECT_NEAR(m.points[i].depth, c.depth, kTolerance);
    for (int32_t i = 0; i < m.count; ++i) {
      for (int32_t j = i + 1; j < m.count; ++j) {
        EXPECT_FALSE(testing::Near(m.points[i].pointA, m.points[j].pointA, 1e-4f))
            << "points " << i << " and " << j << " coincide";
      }
    }
  }
}

TEST(BoxBoxManifold, TiltedCubeKeepsOnlyThePointsWithinTheMargin) {
  // A cube tilted about z so that its underside drops 0.02 across its width: the low edge
  // 0.005 deep, the high edge 0.015 above the slab, beyond the margin.
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const float tilt = std::asin(0.02f);
  const float lowEdge = 0.5f * std::cos(tilt) + 0.5f * std::sin(tilt);  // centre above it
  const Transform pose = Pose(Vec3(0.0f, 0.5f - 0.005f + lowEdge, 0.0f), kZ, tilt);
  CollisionResult r;
  ContactManifold m;
  BoxBoxTest(r, cube, pose, BoxShape(5.0f, 0.5f, 5.0f), Pose(kOrigin), &m);
  ASSERT_EQ(r.valid, 1);
  EXPECT_NEAR(r.depth, 0.005f, 1e-4f);
  ASSERT_EQ(m.count, 2);
  EXPECT_TRUE(HoldsManifoldConvention(r, m));
  for (int32_t i = 0; i < m.count; ++i) {
    EXPECT_NEAR(m.points[i].depth, 0.005f, 1e-4f);
    EXPECT_LT(m.points[i].pointA.x, 0.0f) << "the low edge lies on -x";
  }
}

TEST(BoxBoxManifold, NearlyParallelFacesKeepTheFaceManifold) {
  // A cube falling onto another, turned a few degrees about a slanted axis: near the end of
  // the fall an edge pair comes out a little shallower than the face axis. The contact must
  // still be the face manifold, four points within the look-ahead, so that the falling cube
  // cannot turn about a single edge point and sink in with its other side.
  struct Case {
    float tilt;
    float gap;
  };
  const Case cases[] = {{0.02f, 0.002f}, {0.04f, 0.001f}, {0.065f, 0.002f}, {0.03f, -0.001f}};
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  const Vec3 axis = Normalized(Vec3(1.0f, 0.0f, 0.4f));
  for (const Case& c : cases) {
    const Transform turned = Pose(kOrigin, axis, c.tilt);
    float lowest = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
      const Vec3 local((corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f,
                       (corner & 4) ? 0.5f : -0.5f);
      lowest = std::min(lowest, turned.Apply(local).y);
    }
    const Transform pose = Pose(Vec3(0.1f, 0.5f + c.gap - lowest, 0.05f), axis, c.tilt);
    CollisionResult r;
    ContactManifold m;
    m.margin = 0.2f;
    BoxBoxTest(r, cube, pose, cube, Pose(kOrigin), &m);
    ASSERT_EQ(r.valid, 1) << c.tilt;
    EXPECT_NEAR(r.depth, -c.gap, 1e-4f) << c.tilt;
    EXPECT_EQ(m.count, 4) << c.tilt;
    EXPECT_TRUE(HoldsManifoldConvention(r, m)) << c.tilt;
  }
}

// A cube turned over the edge of another so that an edge pair is their least overlap (its
// centre beyond the lower cube's side, touching): with a fast body's look-ahead the edge
// contact also holds the incident face's points that come within it, first the edge pair's
// own point, every point along the edge axis and no deeper than the contact.
TEST(BoxBoxManifold, EdgeContactHoldsTheIncidentFacePointsWithinTheLookAhead) {
  struct Case {
    Vec3 axis;
    float angle;
    Vec3 centre;
    int32_t least;  // points at the least
  };
  const Case cases[] = {
      {Vec3(1, 0, 0.3f), 0.785f, Vec3(0.9f, 1.10603f, 0.1f), 3},
      {Vec3(1, 0, 1), 0.6f, Vec3(0.75f, 1.23552f, 0.1f), 3},
      {Vec3(1, 0, -1), 0.35f, Vec3(0.9f, 1.025f, 0.1f), 2},
      {Vec3(1, 0.2f, 0.5f), 0.785f, Vec3(0.75f, 1.24877f, 0.1f), 3},
  };
  const TConvex cube = BoxShape(0.5f, 0.5f, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre.x + c.angle);
    const Transform pose = Pose(c.centre, Normalized(c.axis), c.angle);
    BoxFrame a;
    BoxFrame b;
    BuildBoxFrame(a, cube, pose);
    BuildBoxFrame(b, cube, Pose(kOrigin));
    TriangleContact contact;
    ASSERT_TRUE(BoxBoxSeparation(a, contact, b));
    ASSERT_EQ(contact.edgeContact, 1);
    CollisionResult r;
    ContactManifold m;
    m.margin = 0.25f;
    BoxBoxTest(r, cube, pose, cube, Pose(kOrigin), &m);
    ASSERT_EQ(r.valid, 1);
    EXPECT_NEAR(r.depth, 0.0f, 1e-4f);
    EXPECT_GE(m.count, c.least);
    EXPECT_TRUE(HoldsManifoldConvention(r, m));
    ASSERT_GT(m.count, 0);
    EXPECT_TRUE(testing::Near(m.points[0].pointA, r.pointA, 1e-5f));
    EXPECT_NEAR(m.points[0].depth, r.depth, 1e-6f);
  }
}

// Bars crossed edge to edge have no other point within the resting margin: the edge pair's
// point stands alone.
TEST(BoxBoxManifold, EdgeContactLeavesTheManifoldEmpty) {
  const CrossedBars bars(1.4f);
  CollisionResult r;
  ContactManifold m;
  m.count = 3;
  BoxBoxTest(r, bars.a, bars.ta, bars.b, bars.tb, &m);
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(m.count, 0);
}

}  // namespace
}  // namespace halvorn
