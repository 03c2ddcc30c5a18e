#include <cmath>

#include "collision/tests/pair_tests.h"

namespace halvorn {

namespace {

// A direction whose components all stay below this in magnitude is a degenerate segment.
constexpr float kDegenerateComponent = 1e-6f;
// Lines whose determinant a*e - b*b falls below this share of a*e (the squared sine of the
// angle between them) are taken as parallel. Relative, so that short segments at a right
// angle are not taken as parallel.
constexpr float kParallelDeterminant = 1e-6f;
// Breakpoint of an axis along which the segment does not move: beyond the range [0, 1].
constexpr float kNeverReached = 2.0f;

bool IsDegenerate(const Vec3& d) { return AllComponentsBelow(d, kDegenerateComponent); }

}  // namespace

// Minimises the squared distance between the segment and the box by walking, in increasing
// parameter t, the breakpoints at which the segment enters or leaves a slab of the box. On
// each piece between breakpoints the derivative is linear, so its zero is found exactly.
void SegmentBoxClosestPoints(const Vec3& p1, const Vec3& p2, const Vec3& halfExtents,
                             Vec3& segmentPoint, Vec3& boxPoint) {
  Vec3 s = p1;
  Vec3 v = p2 - p1;
  float sign[3];
  float w[3];
  int region[3];  // -1 below the slab, 0 inside, 1 above
  float breakpoint[3];
  // Mirror the axes so that the segment moves in +x, +y, +z.
  for (int i = 0; i < 3; ++i) {
    sign[i] = 1.0f;
    if (v[i] < 0.0f) {
      s[i] = -s[i];
      v[i] = -v[i];
      sign[i] = -1.0f;
    }
    w[i] = v[i] * v[i];
    const float h = halfExtents[i];
    if (v[i] <= 0.0f) {
      region[i] = 0;
      breakpoint[i] = kNeverReached;
    } else if (s[i] < -h) {
      region[i] = -1;
      breakpoint[i] = (-h - s[i]) / v[i];
    } else {
      region[i] = s[i] > h ? 1 : 0;
      breakpoint[i] = (h - s[i]) / v[i];
    }
  }

  // g: half the derivative of the squared distance at t.
  float t = 0.0f;
  float g = 0.0f;
  for (int i = 0; i < 3; ++i) {
    if (region[i] != 0) g -= w[i] * breakpoint[i];
  }
  if (g < 0.0f) {
    for (;;) {
      float next = 1.0f;
      for (int i = 0; i < 3; ++i) {
        if (breakpoint[i] > t && breakpoint[i] < 1.0f && breakpoint[i] < next) next = breakpoint[i];
      }
      float gn = 0.0f;
      for (int i = 0; i < 3; ++i) {
        if (region[i] != 0) gn += w[i] * (next - breakpoint[i]);
      }
      if (gn >= 0.0f) {
        t -= g / ((gn - g) / (next - t));
        break;
      }
      for (int i = 0; i < 3; ++i) {
        if (breakpoint[i] == next) {
          region[i] += 1;
          breakpoint[i] = (halfExtents[i] - s[i]) / v[i];
        }
      }
      t = next;
      g = gn;
      if (next >= 1.0f) {
        t = 1.0f;
        break;
      }
    }
  }

  segmentPoint = p1 + t * (p2 - p1);
  for (int i = 0; i < 3; ++i) {
    const float h = halfExtents[i];
    const float x = (t * v[i] + s[i]) * sign[i];
    boxPoint[i] = x < -h ? -h : (x > h ? h : x);
  }
}

bool SegmentPairClosestPoints(SegmentPair& pair, float& s, float& t) {
  const Vec3 d2 = pair.end2 - pair.start2;
  const Vec3 d1 = pair.end1 - pair.start1;
  if (IsDegenerate(d2) || IsDegenerate(d1)) {
    pair.interior = 0;
    return false;
  }
  const Vec3 r = pair.start1 - pair.start2;
  const float a = Dot(d1, d1);
  const float e = Dot(d2, d2);
  const float b = Dot(d1, d2);
  const float den = a * e - b * b;
  if (std::fabs(den) < kParallelDeterminant * a * e) {
    pair.interior = 0;
    return false;
  }
  const float d2r = Dot(d2, r);
  s = (b * d2r - e * Dot(d1, r)) / den;
  t = (d2r + b * s) / e;
  // Half-open: a parameter of exactly 1 lies outside its segment.
  pair.interior = (s >= 0.0f && s < 1.0f && t >= 0.0f && t < 1.0f) ? 1 : 0;
  pair.closest1 = pair.start1 + s * d1;
  pair.closest2 = pair.start2 + t * d2;
  pair.distance = std::sqrt(LengthSquared(pair.closest1 - pair.closest2));
  return true;
}

}  // namespace halvorn
