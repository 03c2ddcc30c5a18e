#include "collision/tests/convex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "collision/box_box.h"
#include "collision/contact_manifold.h"
#include "collision/dispatch.h"
#include "collision/tests/pair_tests.h"
#include "support/hulls.h"
#include "support/rotation.h"
#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::BoxShape;
using testing::HullLibrary;
using testing::PairCase;
using testing::Pose;

constexpr float kTolerance = 2e-5f;
// Depth agreement of the local search with the exhaustive one.
constexpr float kSearchTolerance = 1e-4f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);
// A vertex this near a shape's extreme projection lies on its supporting plane.
constexpr float kSupportTolerance = 1e-5f;

// Every world vertex of a shape.
std::vector<Vec3> WorldVertices(const HullView& v, const Transform& t) {
  std::vector<Vec3> out;
  for (int i = 0; i < v.vertexCount; ++i) out.push_back(t.Apply(v.vertices[i]));
  return out;
}

void Project(const std::vector<Vec3>& points, const Vec3& n, float& lo, float& hi) {
  lo = 1e30f;
  hi = -1e30f;
  for (const Vec3& p : points) {
    lo = std::min(lo, Dot(p, n));
    hi = std::max(hi, Dot(p, n));
  }
}

// Every axis of the exhaustive search: each face normal of either shape and the cross
// product of every pair of edges that meet along it (A's edge lies on A's supporting plane,
// B's on B's, and the edges cross when seen along the axis), turned to point from A towards B, with
// the overlap of the two shapes' projections on it.
struct Axis {
  Vec3 n;
  float overlap;
  bool contact;  // a face normal, or an edge pair that meets along it
};

std::vector<Axis> EveryAxis(const HullView& a, const Transform& ta, const HullView& b,
                            const Transform& tb, const Vec3& reference) {
  const std::vector<Vec3> pa = WorldVertices(a, ta);
  const std::vector<Vec3> pb = WorldVertices(b, tb);
  std::vector<Vec3> normals;
  std::vector<bool> contact;
  for (int f = 0; f < a.faceCount; ++f) normals.push_back(ta.rot * a.planes[f]);
  for (int f = 0; f < b.faceCount; ++f) normals.push_back(-(tb.rot * b.planes[f]));
  contact.assign(normals.size(), true);
  for (int i = 0; i < a.EdgeCount(); ++i) {
    const Vec3 da = pa[a.edges[i].vertex1] - pa[a.edges[i].vertex0];
    for (int j = 0; j < b.EdgeCount(); ++j) {
      const Vec3 n = Cross(pb[b.edges[j].vertex1] - pb[b.edges[j].vertex0], da);
      if (LengthSquared(n) < 1e-6f) continue;
      const Vec3 u = Dot(n, reference) > 0.0f ? -Normalized(n) : Normalized(n);
      float loA, hiA, loB, hiB;
      Project(pa, u, loA, hiA);
      Project(pb, u, loB, hiB);
      const auto onA = [&](int v) { return Dot(pa[v], u) > hiA - kSupportTolerance; };
      const auto onB = [&](int v) { return Dot(pb[v], u) < loB + kSupportTolerance; };
      SegmentPair segments;
      segments.start1 = pa[a.edges[i].vertex0];
      segments.end1 = pa[a.edges[i].vertex1];
      segments.start2 = pb[b.edges[j].vertex0];
      segments.end2 = pb[b.edges[j].vertex1];
      float s, t;
      const bool crossing = SegmentPairClosestPoints(segments, s, t) && segments.interior;
      normals.push_back(u);
      contact.push_back(crossing && onA(a.edges[i].vertex0) && onA(a.edges[i].vertex1) &&
                        onB(b.edges[j].vertex0) && onB(b.edges[j].vertex1));
    }
  }
  std::vector<Axis> axes;
  for (size_t k = 0; k < normals.size(); ++k) {
    const Vec3& n = normals[k];
    float loA, hiA, loB, hiB;
    Project(pa, n, loA, hiA);
    Project(pb, n, loB, hiB);
    axes.push_back({n, std::min(hiA - loB, hiB - loA), contact[k]});
  }
  return axes;
}

// The exhaustive answer: separated when some axis shows a gap wider than the contact margin;
// otherwise the axis of the best separation score, with its overlap.
struct SatAnswer {
  bool overlap = true;
  float depth = 0.0f;
};

SatAnswer BruteForceSat(const HullView& a, const Transform& ta, const HullView& b,
                        const Transform& tb) {
  const Vec3 reference = ta.pos - tb.pos - Vec3(0.1f, 0.1f, 0.1f);
  SatAnswer answer;
  float best = -1e30f;
  for (const Axis& axis : EveryAxis(a, ta, b, tb, reference)) {
    if (axis.overlap < -kContactMargin) answer.overlap = false;
    if (!axis.contact) continue;
    const float score =
        SeparationScore(axis.n, axis.overlap + kContactMargin,
                        Dot(axis.n, reference) > 0.0f ? -reference : reference, Length(reference));
    if (score > best) {
      best = score;
      answer.depth = axis.overlap;
    }
  }
  return answer;
}

HullView ViewOf(const TConvex& shape, Vec3* corners) {
  HullView v;
  if (shape.type == Box) {
    BoxCorners(shape.HalfExtents(), corners);
    v.InitBox(corners);
  } else {
    v.InitHull(*shape.Hull());
  }
  return v;
}

struct RandomPair {
  const char* name;
  TConvex a;
  TConvex b;
  float reach;  // B's centre is placed within this distance of A's
  int poses;
};

// Thousands of random poses of B about A: the same overlap decision as the exhaustive search
// (a gap wider than the contact margin on any axis), and for contacts no deeper than
// kRealisticDepth the depth of the exhaustive search's best-scored contact axis. Deeper
// overlaps are scored away from the minimum on purpose (the score favours axes along the
// line of centres), so only their decision is compared.
TEST(ConvexConvexTest, AgreesWithAnExhaustiveSeparatingAxisSearch) {
  constexpr float kRealisticDepth = 0.2f;
  constexpr int kPoses = 2000;
  const HullLibrary& lib = HullLibrary::Get();
  const RandomPair pairs[] = {
      {"icosahedron on icosahedron", HullLibrary::Shape(lib.icosahedron),
       HullLibrary::Shape(lib.icosahedron), 1.3f, kPoses},
      {"box on icosahedron", BoxShape(0.5f, 0.3f, 0.4f), HullLibrary::Shape(lib.icosahedron), 1.3f,
       kPoses},
      {"slab on cube", HullLibrary::Shape(lib.slab), HullLibrary::Shape(lib.cube), 1.6f, kPoses},
      {"cube on tetrahedron", HullLibrary::Shape(lib.cube), HullLibrary::Shape(lib.tetrahedron),
       1.3f, kPoses},
      // Large hulls (about 230 edges each): long edge searches.
      {"ball on ball", HullLibrary::Shape(lib.ball), HullLibrary::Shape(lib.ball), 1.1f, 40},
  };
  std::mt19937 rng(20261224);
  for (const RandomPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    Vec3 ca[8], cb[8];
    const HullView va = ViewOf(pair.a, ca);
    const HullView vb = ViewOf(pair.b, cb);
    int contacts = 0, separated = 0, compared = 0;
    for (int i = 0; i < pair.poses; ++i) {
      const Transform ta = testing::RandomPose(rng, 0.0f);
      const Transform tb = testing::RandomPose(rng, pair.reach);
      CollisionResult r;
      const bool hit = ConvexConvexTest(r, pair.a, ta, pair.b, tb);
      const SatAnswer sat = BruteForceSat(va, ta, vb, tb);
      ASSERT_EQ(hit, sat.overlap) << "pose " << i;
      if (!hit) {
        ++separated;
        continue;
      }
      ++contacts;
      EXPECT_TRUE(std::isfinite(r.depth) && IsFinite(r.normal) && IsFinite(r.pointA));
      if (sat.depth > kRealisticDepth) continue;
      ++compared;
      EXPECT_NEAR(r.depth, sat.depth, kSearchTolerance) << "pose " << i;
    }
    // The sweep must exercise both outcomes and many shallow contacts.
    EXPECT_GT(separated, pair.poses / 10);
    EXPECT_GT(compared, pair.poses / 10);
    EXPECT_GT(contacts, compared);
  }
}

// Bit for bit the same contact and manifold.
void ExpectSameAnswer(bool hitA, const CollisionResult& a, const ContactManifold& ma, bool hitB,
                      const CollisionResult& b, const ContactManifold& mb) {
  ASSERT_EQ(hitA, hitB);
  if (!hitA) return;
  EXPECT_EQ(a.depth, b.depth);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.normal[k], b.normal[k]);
    EXPECT_EQ(a.pointA[k], b.pointA[k]);
    EXPECT_EQ(a.pointB[k], b.pointB[k]);
  }
  ASSERT_EQ(ma.count, mb.count);
  for (int i = 0; i < ma.count; ++i) {
    EXPECT_EQ(ma.points[i].depth, mb.points[i].depth);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ma.points[i].pointA[k], mb.points[i].pointA[k]);
  }
}

// A pair's hint only lets a face that still separates the shapes answer first: over pairs
// drifting in and out of touch, carrying the hint from call to call (and starting from hints
// that name any face, or none that exists) gives the answer of the test without a hint. The
// hint names a face after a call that a face scan ends, and none after a contact.
TEST(ConvexConvexTest, APairsHintChangesNoAnswer) {
  const HullLibrary& lib = HullLibrary::Get();
  const RandomPair pairs[] = {
      {"icosahedron on icosahedron", HullLibrary::Shape(lib.icosahedron),
       HullLibrary::Shape(lib.icosahedron), 1.3f, 300},
      {"box on icosahedron", BoxShape(0.5f, 0.3f, 0.4f), HullLibrary::Shape(lib.icosahedron), 1.3f,
       300},
      {"icosahedron on box", HullLibrary::Shape(lib.icosahedron), BoxShape(0.5f, 0.3f, 0.4f), 1.3f,
       300},
  };
  const PairHint starts[] = {{PairHint::kNone, 0},
                             {PairHint::kFaceOfA, 3},
                             {PairHint::kFaceOfB, 11},
                             {PairHint::kFaceOfA, 254},
                             {PairHint::kFaceOfB, 255}};
  std::mt19937 rng(20261226);
  std::uniform_real_distribution<float> drift(-0.04f, 0.04f);
  for (const RandomPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    int hinted = 0;
    for (int i = 0; i < pair.poses; ++i) {
      const Transform ta = testing::RandomPose(rng, 0.0f);
      Transform tb = testing::RandomPose(rng, pair.reach);
      const Vec3 step(drift(rng), drift(rng), drift(rng));
      PairHint hint = starts[i % 5];
      for (int call = 0; call < 6; ++call, tb.pos += step) {
        CollisionResult plain, withHint;
        ContactManifold plainManifold, hintManifold;
        hintManifold.hint = &hint;
        const bool hitPlain = ConvexConvexTest(plain, pair.a, ta, pair.b, tb, &plainManifold);
        const PairHint before = hint;
        const bool hitHinted = ConvexConvexTest(withHint, pair.a, ta, pair.b, tb, &hintManifold);
        ExpectSameAnswer(hitPlain, plain, plainManifold, hitHinted, withHint, hintManifold);
        if (hitHinted) {
          EXPECT_EQ(hint.kind, PairHint::kNone);
        }
        if (!hitHinted && before.kind != PairHint::kNone && hint.kind == before.kind &&
            hint.face == before.face) {
          ++hinted;
        }
      }
    }
    // Most drifting pairs that stay apart are answered by the face that parted them before.
    EXPECT_GT(hinted, pair.poses);
  }
}

// The rotation that turns unit vector u onto unit vector v (a half turn about a perpendicular
// when they are opposite).
Mat3 RotationTaking(const Vec3& u, const Vec3& v) {
  const Vec3 axis = Cross(u, v);
  const float c = std::max(-1.0f, std::min(1.0f, Dot(u, v)));
  if (LengthSquared(axis) > 1e-12f) return testing::RotationAbout(axis, std::acos(c));
  if (c > 0.0f) return Mat3::Identity();
  const Vec3 side = std::fabs(u.x) < 0.9f ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(0.0f, 1.0f, 0.0f);
  return testing::RotationAbout(Cross(u, side), 3.14159265f);
}

// The centre of face f of a view, in the view's frame.
Vec3 FaceCentre(const HullView& v, int f) {
  Vec3 sum;
  const uint8_t* corners = v.FaceVertices(f);
  for (int k = 0; k < v.faceDegree; ++k) sum += v.vertices[corners[k]];
  return sum * (1.0f / static_cast<float>(v.faceDegree));
}

// Resting poses: a face of A lies flat against a face of B (opposite normals), turned about
// the normal by angles that line edges up (or nearly so), shifted sideways and moved along the
// normal across the contact margin. Parallel faces and edges put Gauss-map points on one
// another's arcs, where a search that follows arcs is most easily thrown off; the answer must
// still be that of the exhaustive search.
TEST(ConvexConvexTest, AgreesWithTheExhaustiveSearchInRestingPoses) {
  const HullLibrary& lib = HullLibrary::Get();
  struct Case {
    const char* name;
    TConvex a;
    TConvex b;
  };
  const Case cases[] = {
      {"icosahedron on icosahedron", HullLibrary::Shape(lib.icosahedron),
       HullLibrary::Shape(lib.icosahedron)},
      {"box on icosahedron", BoxShape(0.5f, 0.3f, 0.4f), HullLibrary::Shape(lib.icosahedron)},
      {"cube on cube", HullLibrary::Shape(lib.cube), HullLibrary::Shape(lib.cube)},
      {"box on slab", BoxShape(0.5f, 0.5f, 0.5f), HullLibrary::Shape(lib.slab)},
      {"tetrahedron on cube", HullLibrary::Shape(lib.tetrahedron), HullLibrary::Shape(lib.cube)},
  };
  const float turns[] = {0.0f, 1e-4f, 0.52359878f, 1.04719755f, 1.57079633f, 0.3f};
  // Gaps between the two face planes; negative ones overlap. None sits on the margin itself.
  const float gaps[] = {-0.03f, -0.004f, 0.0f, 0.004f, 0.0095f, 0.0105f, 0.03f};
  const Vec3 shifts[] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.13f, 0.0f, -0.07f),
                         Vec3(-0.31f, 0.2f, 0.17f)};
  std::mt19937 rng(20261225);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 ca[8], cb[8];
    const HullView va = ViewOf(c.a, ca);
    const HullView vb = ViewOf(c.b, cb);
    int contacts = 0, separated = 0;
    for (int fb = 0; fb < vb.faceCount; fb += std::max(1, vb.faceCount / 3)) {
      const Transform tb = testing::RandomPose(rng, 0.0f);
      const Vec3 nb = tb.rot * vb.planes[fb];
      const Vec3 centreB = tb.Apply(FaceCentre(vb, fb));
      for (int fa = 0; fa < va.faceCount; fa += std::max(1, va.faceCount / 3)) {
        const Mat3 lay = RotationTaking(va.planes[fa], -nb);
        for (float turn : turns) {
          const Mat3 rot = testing::RotationAbout(nb, turn) * lay;
          for (const Vec3& shift : shifts) {
            const Vec3 across = shift - nb * Dot(shift, nb);
            for (float gap : gaps) {
              const Vec3 pos = centreB + nb * gap + across - rot * FaceCentre(va, fa);
              const Transform ta(rot, pos);
              CollisionResult r;
              const bool hit = ConvexConvexTest(r, c.a, ta, c.b, tb);
              const SatAnswer sat = BruteForceSat(va, ta, vb, tb);
              ASSERT_EQ(hit, sat.overlap)
                  << "faces " << fa << " " << fb << " turn " << turn << " gap " << gap;
              if (!hit) {
                ++separated;
                continue;
              }
              ++contacts;
              EXPECT_NEAR(r.depth, sat.depth, kSearchTolerance)
                  << "faces " << fa << " " << fb << " turn " << turn << " gap " << gap;
            }
          }
        }
      }
    }
    EXPECT_GT(contacts, 0);
    EXPECT_GT(separated, 0);
  }
}

TConvex Cube() { return HullLibrary::Shape(HullLibrary::Get().cube); }

TEST(ConvexConvexTest, WorkedExamples) {
  const Mat3 quarterZ = testing::RotationAbout(Vec3(0.0f, 0.0f, 1.0f), 0.78539816f);
  const Mat3 quarterX = testing::RotationAbout(Vec3(1.0f, 0.0f, 0.0f), 0.78539816f);
  const float h = 0.70710678f;  // half the diagonal of a unit square
  const PairCase cases[] = {
      // Turned 45 degrees, B's top edge runs along z and A's bottom edge along x; they cross
      // 0.1 deep.
      {"crossed edges", Collide, Cube(), Transform(quarterX, Vec3(0.0f, 2.0f * h - 0.1f, 0.0f)),
       Cube(), Transform(quarterZ, kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f,
       Vec3(0.0f, h - 0.1f, 0.0f), Vec3(0.0f, h, 0.0f)},
      {"apart beyond the margin", Collide, Cube(), Pose(Vec3(0.0f, 1.05f, 0.0f)), Cube(),
       Pose(kOrigin), false, Vec3(), 0.0f, Vec3(), Vec3()},
      {"apart sideways", Collide, Cube(), Pose(Vec3(1.2f, 0.0f, 0.0f)), BoxShape(0.5f, 0.5f, 0.5f),
       Pose(kOrigin), false, Vec3(), 0.0f, Vec3(), Vec3()},
      // Sphere and capsule against a hull: the hull's test runs first and is turned round.
      {"sphere on a hull face", Collide, testing::SphereShape(0.5f), Pose(Vec3(0.0f, 0.9f, 0.0f)),
       Cube(), Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f, Vec3(0.0f, 0.4f, 0.0f),
       Vec3(0.0f, 0.5f, 0.0f)},
      {"sphere on a hull edge", Collide, testing::SphereShape(0.5f), Pose(Vec3(0.8f, 0.8f, 0.0f)),
       Cube(), Pose(kOrigin), true, Vec3(h, h, 0.0f), 0.5f - 0.3f * std::sqrt(2.0f),
       Vec3(0.8f - 0.5f * h, 0.8f - 0.5f * h, 0.0f), Vec3(0.5f, 0.5f, 0.0f)},
      {"sphere centre inside a hull", Collide, testing::SphereShape(0.2f),
       Pose(Vec3(0.0f, 0.0f, 0.4f)), Cube(), Pose(kOrigin), true, Vec3(0.0f, 0.0f, 1.0f), 0.3f,
       Vec3(0.0f, 0.0f, 0.2f), Vec3(0.0f, 0.0f, 0.5f)},
      {"upright capsule on a hull", Collide, testing::CapsuleShape(0.5f, 0.3f),
       Pose(Vec3(0.0f, 1.2f, 0.0f)), Cube(), Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f,
       Vec3(0.0f, 0.4f, 0.0f), Vec3(0.0f, 0.5f, 0.0f)},
      {"hull on a capsule end", Collide, Cube(), Pose(Vec3(0.0f, 1.2f, 0.0f)),
       testing::CapsuleShape(0.5f, 0.3f), Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.1f,
       Vec3(0.0f, 0.7f, 0.0f), Vec3(0.0f, 0.8f, 0.0f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// A gap narrower than the contact margin is reported as a contact of negative depth, for
// every kind of pair with a hull; a wider one is not.
TEST(ConvexConvexTest, ReportsGapsWithinTheMargin) {
  struct Case {
    const char* name;
    TConvex a;
    float centreY;  // A's centre above the hull cube's, gap 0.005
  };
  const Case cases[] = {
      {"hull", Cube(), 1.005f},
      {"box", BoxShape(0.5f, 0.5f, 0.5f), 1.005f},
      {"sphere", testing::SphereShape(0.5f), 1.005f},
      {"capsule", testing::CapsuleShape(0.5f, 0.3f), 1.305f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    r.valid = -1;
    Collide(r, c.a, Pose(Vec3(0.0f, c.centreY, 0.0f)), Cube(), Pose(kOrigin));
    ASSERT_EQ(r.valid, 1);
    EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
    EXPECT_NEAR(r.depth, -0.005f, kTolerance);
    EXPECT_TRUE(testing::Near(r.pointB, r.pointA + r.depth * r.normal, kTolerance));
    r.valid = -1;
    Collide(r, c.a, Pose(Vec3(0.0f, c.centreY + 2.0f * kContactMargin, 0.0f)), Cube(),
            Pose(kOrigin));
    EXPECT_EQ(r.valid, 0);
  }
}

// A manifold's margin (a fast body's look-ahead) widens the gap a pair with a hull still
// reports, for every kind of pair with a hull, and for every point of a face manifold; without
// it the contact margin holds.
TEST(ConvexConvexTest, ReportsGapsWithinTheManifoldsMargin) {
  constexpr float kWideMargin = 0.1f;
  struct Case {
    const char* name;
    TConvex a;
    float centreY;  // A's centre above the hull cube's when A touches it
    float gap;
    bool contact;
    int points;  // in the manifold
  };
  const Case cases[] = {
      {"hull within the wide margin", Cube(), 1.0f, 0.06f, true, 4},
      {"box within the wide margin", BoxShape(0.5f, 0.5f, 0.5f), 1.0f, 0.06f, true, 4},
      {"sphere within the wide margin", testing::SphereShape(0.5f), 1.0f, 0.06f, true, 0},
      {"capsule within the wide margin", testing::CapsuleShape(0.5f, 0.3f), 1.3f, 0.06f, true, 0},
      {"hull beyond the wide margin", Cube(), 1.0f, 0.11f, false, 0},
      {"box beyond the wide margin", BoxShape(0.5f, 0.5f, 0.5f), 1.0f, 0.11f, false, 0},
      {"sphere beyond the wide margin", testing::SphereShape(0.5f), 1.0f, 0.11f, false, 0},
      {"capsule beyond the wide margin", testing::CapsuleShape(0.5f, 0.3f), 1.3f, 0.11f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transform ta = Pose(Vec3(0.0f, c.centreY + c.gap, 0.0f));
    CollisionResult r;
    r.valid = -1;
    ContactManifold m;
    m.margin = kWideMargin;
    Collide(r, c.a, ta, Cube(), Pose(kOrigin), &m);
    ASSERT_EQ(r.valid, c.contact ? 1 : 0);
    r.valid = -1;
    Collide(r, c.a, ta, Cube(), Pose(kOrigin));
    EXPECT_EQ(r.valid, 0);
    if (!c.contact) continue;
    Collide(r, c.a, ta, Cube(), Pose(kOrigin), &m);
    EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
    EXPECT_NEAR(r.depth, -c.gap, kTolerance);
    ASSERT_EQ(m.count, c.points);
    for (int i = 0; i < m.count; ++i) EXPECT_NEAR(m.points[i].depth, -c.gap, kTolerance);
  }
}

// A's bottom face and B's top face score alike; A's face, found first, stays: the contact
// runs from a top corner of B (pointB) to the point 0.1 below it on A's bottom face.
TEST(ConvexConvexTest, TiedFacesKeepTheFirst) {
  CollisionResult r;
  ASSERT_TRUE(ConvexConvexTest(r, Cube(), Pose(Vec3(0.0f, 0.9f, 0.0f)), Cube(), Pose(kOrigin)));
  EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
  EXPECT_NEAR(r.depth, 0.1f, kTolerance);
  EXPECT_NEAR(std::fabs(r.pointB.x), 0.5f, kTolerance);
  EXPECT_NEAR(r.pointB.y, 0.5f, kTolerance);
  EXPECT_NEAR(std::fabs(r.pointB.z), 0.5f, kTolerance);
  EXPECT_TRUE(testing::Near(r.pointA, r.pointB - Vec3(0.0f, 0.1f, 0.0f), kTolerance));
}

// A face contact fills the manifold with the incident side clipped to the reference side:
// all four corners for a cube flat on a wide slab, half the bottom face for a cube standing
// half over the edge of another.
TEST(ConvexConvexTest, FaceContactsFillTheManifold) {
  struct Case {
    const char* name;
    TConvex b;
    Vec3 positionA;
    int count;
    float minX, maxX;  // range of the points' x
  };
  const Case cases[] = {
      {"cube on a slab", BoxShape(5.0f, 0.5f, 5.0f), Vec3(0.2f, 0.9f, 0.1f), 4, -0.3f, 0.7f},
      {"cube half over a cube", Cube(), Vec3(0.5f, 0.9f, 0.0f), 4, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionResult r;
    ContactManifold m;
    ASSERT_TRUE(ConvexConvexTest(r, Cube(), Pose(c.positionA), c.b, Pose(kOrigin), &m));
    ASSERT_EQ(m.count, c.count);
    float lo = 1e30f, hi = -1e30f;
    for (int i = 0; i < m.count; ++i) {
      const ManifoldPoint& p = m.points[i];
      EXPECT_NEAR(p.depth, 0.1f, kTolerance);
      EXPECT_TRUE(testing::Near(p.pointB, p.pointA + p.depth * r.normal, kTolerance));
      EXPECT_NEAR(p.pointB.y, 0.5f, kTolerance);
      lo = std::min(lo, p.pointA.x);
      hi = std::max(hi, p.pointA.x);
    }
    EXPECT_NEAR(lo, c.minX, kTolerance);
    EXPECT_NEAR(hi, c.maxX, kTolerance);
  }
}

// A box-shaped hull against a box answers as the box-box test does, over poses of a box
// resting on the hull's top face (all its corners over the face) with small turns and
// offsets.
TEST(ConvexConvexTest, BoxShapedHullMatchesTheBoxBoxTest) {
  const HullLibrary& lib = HullLibrary::Get();
  const TConvex hull = HullLibrary::Shape(lib.slab);
  const TConvex slab = BoxShape(1.0f, 0.25f, 0.75f);
  const TConvex box = BoxShape(0.4f, 0.25f, 0.3f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> turn(-0.3f, 0.3f);
  std::uniform_real_distribution<float> slide(-0.3f, 0.3f);
  std::uniform_real_distribution<float> overlap(0.001f, 0.1f);
  int compared = 0;
  for (int i = 0; i < 1000; ++i) {
    const Mat3 rot = testing::RotationAbout(Vec3(turn(rng), 1.0f, turn(rng)), turn(rng)) *
                     testing::RotationAbout(Vec3(1.0f, 0.0f, 0.0f), turn(rng));
    Transform ta(rot, Vec3(slide(rng), 0.0f, slide(rng)));
    // Lower A until its lowest corner is `overlap` below B's top face.
    float lowest = 1e30f;
    for (int k = 0; k < 8; ++k) {
      Vec3 corners[8];
      BoxCorners(box.HalfExtents(), corners);
      lowest = std::min(lowest, (rot * corners[k]).y);
    }
    ta.pos.y = 0.25f - lowest - overlap(rng);
    const Transform tb = Pose(kOrigin);
    CollisionResult expected, actual;
    BoxBoxTest(expected, box, ta, slab, tb);
    Collide(actual, box, ta, hull, tb);
    ASSERT_EQ(expected.valid, 1);
    ASSERT_EQ(actual.valid, 1) << "pose " << i;
    ++compared;
    EXPECT_TRUE(testing::Near(actual.normal, expected.normal, kSearchTolerance)) << "pose " << i;
    EXPECT_NEAR(actual.depth, expected.depth, kSearchTolerance) << "pose " << i;
    EXPECT_TRUE(testing::Near(actual.pointA, expected.pointA, kSearchTolerance)) << "pose " << i;
    EXPECT_TRUE(testing::Near(actual.pointB, expected.pointB, kSearchTolerance)) << "pose " << i;
  }
  EXPECT_EQ(compared, 1000);
}

// The reversed entries run the same test with the pair turned and mirror it: the normal
// negated and the points exchanged, bit for bit.
TEST(ConvexConvexTest, ReversedPairsMirrorExactly) {
  const HullLibrary& lib = HullLibrary::Get();
  const TConvex hull = HullLibrary::Shape(lib.icosahedron);
  const TConvex others[] = {BoxShape(0.4f, 0.3f, 0.5f), testing::SphereShape(0.4f),
                            testing::CapsuleShape(0.3f, 0.4f)};
  std::mt19937 rng(99);
  int contacts = 0;
  for (const TConvex& other : others) {
    for (int i = 0; i < 300; ++i) {
      const Transform th = testing::RandomPose(rng, 0.0f);
      const Transform to = testing::RandomPose(rng, 0.9f);
      CollisionResult forward, reversed;
      Collide(forward, other, to, hull, th);
      Collide(reversed, hull, th, other, to);
      ASSERT_EQ(forward.valid, reversed.valid);
      if (!forward.valid) continue;
      ++contacts;
      EXPECT_EQ(forward.normal.x, -reversed.normal.x);
      EXPECT_EQ(forward.normal.y, -reversed.normal.y);
      EXPECT_EQ(forward.normal.z, -reversed.normal.z);
      EXPECT_EQ(std::memcmp(&forward.pointA, &reversed.pointB, sizeof(Vec3)), 0);
      EXPECT_EQ(std::memcmp(&forward.pointB, &reversed.pointA, sizeof(Vec3)), 0);
      EXPECT_EQ(forward.depth, reversed.depth);
      EXPECT_TRUE(testing::HoldsContactConvention(forward, kSearchTolerance) ||
                  forward.depth < 0.0f);
    }
  }
  EXPECT_GT(contacts, 100);
}

// A cube resting 0.1 deep on a square of two triangles, for every triangle kind: the contact
// of the face below, with the material of the triangle it came from.
TEST(ConvexTriangleListTest, TestsTrianglesOfEveryKind) {
  const Vec3 vertices[] = {Vec3(-2.0f, 0.0f, -2.0f), Vec3(-2.0f, 0.0f, 2.0f),
                           Vec3(2.0f, 0.0f, 2.0f), Vec3(2.0f, 0.0f, -2.0f)};
  for (int32_t kind : {0, 1, 5}) {
    SCOPED_TRACE(kind);
    const MeshTriangle triangles[] = {{0, 1, 2, 7, kind, 0}, {0, 2, 3, 7, kind, 0}};
    const int32_t indices[] = {0, 1};
    TConvex list;
    list.SetTriangleList(indices, 2, triangles, vertices);
    CollisionResult r;
    r.valid = -1;
    Collide(r, Cube(), Pose(Vec3(0.3f, 0.4f, 0.2f)), list, Transform());
    ASSERT_EQ(r.valid, 1);
    EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
    EXPECT_NEAR(r.depth, 0.1f, kTolerance);
    EXPECT_NEAR(r.pointB.y, 0.0f, kTolerance);
    EXPECT_EQ(r.materialB, 7);
    EXPECT_TRUE(testing::HoldsContactConvention(r, kTolerance));
  }
}

// A hull lying on triangles gets a point under each vertex it rests on, or over each triangle
// vertex under it, each at its own depth; the dispatcher hands the manifold over.
TEST(ConvexTriangleListTest, FaceContactsFillTheManifold) {
  const HullLibrary& lib = HullLibrary::Get();
  Vec3 ca[8];
  const HullView ico = ViewOf(HullLibrary::Shape(lib.icosahedron), ca);
  // The icosahedron turned to lie on its face 0, that face 0.004 below the plane y = 0.
  const Mat3 lay = RotationTaking(ico.planes[0], Vec3(0.0f, -1.0f, 0.0f));
  const float icoBottom = Dot(ico.planes[0], ico.vertices[ico.FaceVertices(0)[0]]);
  const Transform icoPose(lay, Vec3(0.1f, icoBottom - 0.004f, -0.2f));
  std::vector<Vec3> icoCorners;
  for (int k = 0; k < 3; ++k) {
    const Vec3 c = icoPose.Apply(ico.vertices[ico.FaceVertices(0)[k]]);
    icoCorners.push_back(Vec3(c.x, -0.004f, c.z));
  }
  const float h = 0.70710678f;
  const Transform onEdge(testing::RotationAbout(Vec3(0.0f, 0.0f, 1.0f), 0.78539816f),
                         Vec3(0.2f, h - 0.003f, 0.0f));
  const std::vector<Vec3> square = {Vec3(-2.0f, 0.0f, -2.0f), Vec3(-2.0f, 0.0f, 2.0f),
                                    Vec3(2.0f, 0.0f, 2.0f), Vec3(2.0f, 0.0f, -2.0f)};
  const std::vector<Vec3> small = {Vec3(-0.2f, 0.0f, -0.1f), Vec3(0.0f, 0.0f, 0.2f),
                                   Vec3(0.2f, 0.0f, -0.1f)};
  struct Case {
    const char* name;
    TConvex hull;
    Transform pose;
    std::vector<Vec3> vertices;  // a square (two triangles) or one triangle, at y = 0
    float depth;                 // of every point
    std::vector<Vec3> points;    // on the hull
  };
  const Case cases[] = {
      {"cube flat on a square",
       Cube(),
       Pose(Vec3(0.3f, 0.495f, 0.2f)),
       square,
       0.005f,
       {Vec3(-0.2f, -0.005f, -0.3f), Vec3(-0.2f, -0.005f, 0.7f), Vec3(0.8f, -0.005f, -0.3f),
        Vec3(0.8f, -0.005f, 0.7f)}},
      {"icosahedron on a face", HullLibrary::Shape(lib.icosahedron), icoPose, square, 0.004f,
       icoCorners},
      {"cube on an edge",
       Cube(),
       onEdge,
       square,
       0.003f,
       {Vec3(0.2f, -0.003f, -0.5f), Vec3(0.2f, -0.003f, 0.5f)}},
      {"cube on a small triangle",
       Cube(),
       Pose(Vec3(0.0f, 0.497f, 0.0f)),
       small,
       0.003f,
       {Vec3(-0.2f, -0.003f, -0.1f), Vec3(0.0f, -0.003f, 0.2f), Vec3(0.2f, -0.003f, -0.1f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshTriangle triangles[] = {{0, 1, 2, 0, 0, 0}, {0, 2, 3, 0, 0, 0}};
    const int32_t indices[] = {0, 1};
    TConvex list;
    list.SetTriangleList(indices, c.vertices.size() == 4 ? 2 : 1, triangles, c.vertices.data());
    CollisionResult r;
    ContactManifold m;
    Collide(r, c.hull, c.pose, list, Transform(), &m);
    ASSERT_EQ(r.valid, 1);
    EXPECT_TRUE(testing::Near(r.normal, Vec3(0.0f, 1.0f, 0.0f), kTolerance));
    ASSERT_EQ(m.count, static_cast<int32_t>(c.points.size()));
    for (const Vec3& expected : c.points) {
      bool found = false;
      for (int k = 0; k < m.count; ++k) {
        const ManifoldPoint& p = m.points[k];
        if (!testing::Near(p.pointA, expected, 1e-4f)) continue;
        found = true;
        EXPECT_NEAR(p.depth, c.depth, 1e-4f);
        EXPECT_TRUE(testing::Near(p.pointB, p.pointA + p.depth * r.normal, kTolerance));
      }
      EXPECT_TRUE(found) << expected.x << " " << expected.y << " " << expected.z;
    }
  }
}

// Above the triangles beyond the margin there is no contact and no manifold point.
TEST(ConvexTriangleListTest, CubeAboveTheTrianglesHasNoContact) {
  const Vec3 vertices[] = {Vec3(-2.0f, 0.0f, -2.0f), Vec3(-2.0f, 0.0f, 2.0f),
                           Vec3(2.0f, 0.0f, 2.0f)};
  const MeshTriangle triangles[] = {{0, 1, 2, 3, 0, 0}};
  const int32_t indices[] = {0};
  TConvex list;
  list.SetTriangleList(indices, 1, triangles, vertices);
  CollisionResult r;
  r.valid = -1;
  ContactManifold m;
  m.count = -1;
  ConvexTriangleListTest(r, Cube(), Pose(Vec3(0.0f, 0.6f, 0.0f)), list, &m);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(m.count, 0);
}

}  // namespace
}  // namespace halvorn
