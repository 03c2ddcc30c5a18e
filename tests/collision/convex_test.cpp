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
       HullLibrary::Shape(lib.icosahedron), 1.3f},
      {"box on icosahedron", BoxShape(0.5f, 0.3f, 0.4f), HullLibrary::Shape(lib.icosahedron), 1.3f},
      {"slab on cube", HullLibrary::Shape(lib.slab), HullLibrary::Shape(lib.cube), 1.6f},
      {"cube on tetrahedron", HullLibrary::Shape(lib.cube), HullLibrary::Shape(lib.tetrahedron),
       1.3f},
  };
  std::mt19937 rng(20261224);
  for (const RandomPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    Vec3 ca[8], cb[8];
    const HullView va = ViewOf(pair.a, ca);
    const HullView vb = ViewOf(pair.b, cb);
    int contacts = 0, separated = 0, compared = 0;
    for (int i = 0; i < kPoses; ++i) {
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
    EXPECT_GT(separated, kPoses / 10);
    EXPECT_GT(compared, kPoses / 10);
    EXPECT_GT(contacts, compared);
  }
}

}  // namespace
}  // namespace halvorn
