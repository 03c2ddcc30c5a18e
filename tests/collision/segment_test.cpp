/*
 * Checks two closest-point routines: one between a segment and a box centred on the origin, the
 * other between two segments. The box routine is tried on worked examples, on segments that enter
 * the box, and on random segments compared with dense sampling, where ClampToBox serves as the
 * independent reference. The segment pair routine is run over a table that also covers its
 * refusals and the exact limits of its interior flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "collision/tests/pair_tests.h"
#include "support/shapes.h"

namespace halvorn {
namespace {

constexpr float kTolerance = 2e-5f;

const Vec3 kUnitHalfExtents(1.0f, 1.0f, 1.0f);

// Clamping each axis by itself gives the point of the box nearest to p, and a point inside comes
// back unchanged: (3, 0.5, 0) against half extents of 1 gives (1, 0.5, 0). The half extents must
// not be negative, since std::clamp needs its low bound at or below its high one.
Vec3 ClampToBox(const Vec3& p, const Vec3& h) {
  return Vec3(std::clamp(p.x, -h.x, h.x), std::clamp(p.y, -h.y, h.y), std::clamp(p.z, -h.z, h.z));
}

TEST(SegmentBoxClosestPoints, WorkedExamples) {
  struct Case {
    const char* name;
    Vec3 p1;
    Vec3 p2;
    Vec3 half;
    Vec3 segmentPoint;
    Vec3 boxPoint;
  };
  // Where several segment points are equally near, the one with the smallest t is expected. In the
  // case along z the segment runs from z = 4 to -2 and comes level with the box at z = 0.5, after
  // 3.5 / 6 of its length; from there the distance stays the same for a while, and that first
  // point is the answer.
  const Case cases[] = {
      // Flat above the top face: the derivative is zero from t = 0, which stays.
      {"flat over the top face", Vec3(-1.0f, 1.3f, 0.0f), Vec3(1.0f, 1.3f, 0.0f), kUnitHalfExtents,
       Vec3(-1.0f, 1.3f, 0.0f), Vec3(-1.0f, 1.0f, 0.0f)},
      {"end nearest", Vec3(3.0f, 0.5f, 0.0f), Vec3(2.0f, 0.5f, 0.0f), kUnitHalfExtents,
       Vec3(2.0f, 0.5f, 0.0f), Vec3(1.0f, 0.5f, 0.0f)},
      {"interior point nearest an edge", Vec3(0.0f, 3.0f, 0.5f), Vec3(3.0f, 0.0f, 0.5f),
       kUnitHalfExtents, Vec3(1.5f, 1.5f, 0.5f), Vec3(1.0f, 1.0f, 0.5f)},
      {"along z past an edge: the first point of the flat part", Vec3(3.0f, 3.0f, 4.0f),
       Vec3(3.0f, 3.0f, -2.0f), Vec3(1.0f, 2.0f, 0.5f), Vec3(3.0f, 3.0f, 0.5f),
       Vec3(1.0f, 2.0f, 0.5f)},
      {"a point segment", Vec3(2.0f, -3.0f, 0.2f), Vec3(2.0f, -3.0f, 0.2f), kUnitHalfExtents,
       Vec3(2.0f, -3.0f, 0.2f), Vec3(1.0f, -1.0f, 0.2f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 m;
    Vec3 q;
    SegmentBoxClosestPoints(c.p1, c.p2, c.half, m, q);
    EXPECT_TRUE(testing::Near(m, c.segmentPoint, kTolerance));
    EXPECT_TRUE(testing::Near(q, c.boxPoint, kTolerance));
  }
}

TEST(SegmentBoxClosestPoints, SegmentThroughTheBoxMeetsIt) {
  struct Case {
    const char* name;
    Vec3 p1;
    Vec3 p2;
  };
  const Case cases[] = {
      {"along x through the centre", Vec3(-3.0f, 0.0f, 0.0f), Vec3(3.0f, 0.0f, 0.0f)},
      {"diagonal", Vec3(-2.0f, -1.5f, 2.0f), Vec3(2.0f, 1.0f, -2.0f)},
      {"starting inside", Vec3(0.2f, 0.3f, 0.1f), Vec3(5.0f, 4.0f, 3.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 m;
    Vec3 q;
    SegmentBoxClosestPoints(c.p1, c.p2, kUnitHalfExtents, m, q);
    // Any shared point will do, as the distance is zero all along the part inside the box. The
    // test therefore asks only that both points agree and lie in the box, not where they are.
    EXPECT_TRUE(testing::Near(m, q, kTolerance));
    EXPECT_TRUE(testing::Near(ClampToBox(m, kUnitHalfExtents), m, kTolerance)) << "inside";
  }
}

// Against a dense sampling of the segment: the routine's points are a segment point and the
// box point nearest it, and no sampled segment point comes nearer the box.
TEST(SegmentBoxClosestPoints, FindsTheMinimumDistance) {
  constexpr int kSegments = 2000;
  constexpr int kSamples = 2000;
  std::mt19937 rng(99u);
  std::uniform_real_distribution<float> place(-3.0f, 3.0f);
  std::uniform_real_distribution<float> size(0.1f, 1.5f);
  for (int n = 0; n < kSegments; ++n) {
    const Vec3 h(size(rng), size(rng), size(rng));
    const Vec3 p1(place(rng), place(rng), place(rng));
    const Vec3 p2(place(rng), place(rng), place(rng));
    Vec3 m;
    Vec3 q;
    SegmentBoxClosestPoints(p1, p2, h, m, q);
    ASSERT_TRUE(testing::Near(q, ClampToBox(m, h), kTolerance)) << "segment " << n;
    const Vec3 along = p2 - p1;
    // Projecting m onto the segment recovers its parameter. The lower limit on the divisor
    // prevents a division by zero when the two ends coincide.
    const float t = Dot(m - p1, along) / std::max(LengthSquared(along), 1e-12f);
    ASSERT_TRUE(t >= -1e-5f && t <= 1.0f + 1e-5f) << "segment " << n;
    // The projection ignores any offset sideways from the line, so rebuilding the point from t
    // shows whether m really lies on the segment.
    ASSERT_TRUE(testing::Near(p1 + t * along, m, 1e-4f)) << "segment " << n;

    const float found = std::sqrt(LengthSquared(m - q));
    float sampled = 1e30f;
    for (int k = 0; k <= kSamples; ++k) {
      // The cast makes this a float division; with integers the quotient would be 0 for every k
      // below kSamples.
      const Vec3 s = p1 + (static_cast<float>(k) / kSamples) * along;
      sampled = std::min(sampled, std::sqrt(LengthSquared(s - ClampToBox(s, h))));
    }
    // The check is one-sided because the samples can miss the true minimum: a segment may be about
    // 10.4 long, which puts them some 0.005 apart. The routine may come out nearer than the
    // samples but not farther.
    ASSERT_LE(found, sampled + 1e-4f) << "segment " << n;
  }
}

// s and t are positions along the two lines and are not clamped to the segments: where segment 2
// runs from z = 1 to 3 and the lines are nearest at z = 0, t is (0 - 1) / 2 = -0.5. The points are
// still computed then, and only interior becomes 0. Parallel segments and segments that are a
// point make the routine return false.
TEST(SegmentPairClosestPoints, Cases) {
  struct Case {
    const char* name;
    Vec3 start1, end1, start2, end2;
    bool computed;
    bool interior;
    float s, t;
    Vec3 closest1, closest2;
  };
  const Vec3 o(0.0f, 0.0f, 0.0f);
  const Case cases[] = {
      {"crossing at right angles", Vec3(-1.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.0f, 1.0f, -1.0f), Vec3(0.0f, 1.0f, 1.0f), true, true, 0.5f, 0.5f, o,
       Vec3(0.0f, 1.0f, 0.0f)},
      {"lines meet beyond segment 2", Vec3(-1.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.0f, 1.0f, 1.0f), Vec3(0.0f, 1.0f, 3.0f), true, false, 0.5f, -0.5f, o,
       Vec3(0.0f, 1.0f, 0.0f)},
      {"s exactly 1 is outside", Vec3(-1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f),
       Vec3(0.0f, 1.0f, -1.0f), Vec3(0.0f, 1.0f, 1.0f), true, false, 1.0f, 0.5f, o,
       Vec3(0.0f, 1.0f, 0.0f)},
      {"t exactly 0 is inside", Vec3(-1.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 2.0f), true, true, 0.5f, 0.0f, o,
       Vec3(0.0f, 1.0f, 0.0f)},
      {"parallel", Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f),
       Vec3(2.0f, 1.0f, 0.0f), false, false, 0.0f, 0.0f, o, o},
      {"segment 1 a point", Vec3(0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f), Vec3(0.0f, 1.0f, 0.0f),
       Vec3(2.0f, 1.0f, 0.0f), false, false, 0.0f, 0.0f, o, o},
      {"segment 2 a point", Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f),
       Vec3(0.0f, 1.0f, 0.0f), false, false, 0.0f, 0.0f, o, o},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentPair pair;
    pair.start1 = c.start1;
    pair.end1 = c.end1;
    pair.start2 = c.start2;
    pair.end2 = c.end2;
    // The starting values are ones the routine would not produce by chance, so the test can tell
    // that a refusal clears interior but leaves s and distance as they were.
    pair.interior = 1;
    pair.distance = -7.0f;
    float s = -7.0f;
    float t = -7.0f;
    ASSERT_EQ(SegmentPairClosestPoints(pair, s, t), c.computed);
    EXPECT_EQ(pair.interior, c.interior ? 1 : 0);
    if (!c.computed) {
      EXPECT_EQ(s, -7.0f);
      EXPECT_EQ(pair.distance, -7.0f);
      continue;
    }
    EXPECT_NEAR(s, c.s, kTolerance);
    EXPECT_NEAR(t, c.t, kTolerance);
    EXPECT_TRUE(testing::Near(pair.closest1, c.closest1, kTolerance));
    EXPECT_TRUE(testing::Near(pair.closest2, c.closest2, kTolerance));
    EXPECT_NEAR(pair.distance, std::sqrt(LengthSquared(c.closest1 - c.closest2)), kTolerance);
  }
}

}  // namespace
}  // namespace halvorn
