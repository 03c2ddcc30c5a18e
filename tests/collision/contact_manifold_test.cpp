#include "collision/contact_manifold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::Near;

constexpr float kTolerance = 1e-5f;

const Vec3 kUp(0.0f, 1.0f, 0.0f);

// The square |x|, |z| <= h at height y, in cyclic order.
ClipPolygon Square(float h, float y) {
  ClipPolygon p;
  p.points[0] = Vec3(h, y, h);
  p.points[1] = Vec3(-h, y, h);
  p.points[2] = Vec3(-h, y, -h);
  p.points[3] = Vec3(h, y, -h);
  p.count = 4;
  return p;
}

bool Contains(const ClipPolygon& p, const Vec3& v) {
  for (int32_t i = 0; i < p.count; ++i) {
    if (Near(p.points[i], v, kTolerance)) return true;
  }
  return false;
}

TEST(ClipAgainstPlane, KeepsThePartBehindThePlane) {
  struct Case {
    const char* name;
    Vec3 plane;
    float offset;
    int32_t count;
    std::vector<Vec3> kept;  // points the result must hold
  };
  const Case cases[] = {
      {"plane beyond the square",
       Vec3(1.0f, 0.0f, 0.0f),
       2.0f,
       4,
       {Vec3(1.0f, 0.0f, 1.0f), Vec3(-1.0f, 0.0f, -1.0f)}},
      {"plane through the middle",
       Vec3(1.0f, 0.0f, 0.0f),
       0.0f,
       4,
       {Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), Vec3(-1.0f, 0.0f, 1.0f),
        Vec3(-1.0f, 0.0f, -1.0f)}},
      {"plane cutting a corner",
       Vec3(1.0f, 0.0f, 1.0f),
       1.0f,
       5,
       {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), Vec3(-1.0f, 0.0f, -1.0f)}},
      // Corners lying exactly on the plane are kept once each, not again as crossings: a
      // face resting exactly on an equal face meets its side planes this way.
      {"plane through an edge keeps it once",
       Vec3(1.0f, 0.0f, 0.0f),
       1.0f,
       4,
       {Vec3(1.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, -1.0f)}},
      {"whole square in front", Vec3(-1.0f, 0.0f, 0.0f), -2.0f, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipPolygon p = Square(1.0f, 0.0f);
    ClipAgainstPlane(p, c.plane, c.offset);
    ASSERT_EQ(p.count, c.count);
    for (const Vec3& v : c.kept) EXPECT_TRUE(Contains(p, v)) << v.x << ", " << v.z;
    for (int32_t i = 0; i < p.count; ++i) {
      EXPECT_LE(Dot(c.plane, p.points[i]), c.offset + kTolerance);
    }
  }
}

// The reference face is the plane y = 0 with its normal up; the incident polygon lies on A
// (above, sinking in) or on B.
TEST(ManifoldFromPolygon, PointsDeeperThanTheMarginWithTheirImagesOnTheReferencePlane) {
  struct Case {
    const char* name;
    ClipPolygon polygon;
    bool incidentIsA;
    int32_t count;
  };
  ClipPolygon tilted = Square(0.5f, 0.0f);
  // Two corners 0.02 deep, two 0.005 and 0.015 above the plane: the last is beyond the margin.
  tilted.points[0].y = -0.02f;
  tilted.points[1].y = -0.02f;
  tilted.points[2].y = 0.005f;
  tilted.points[3].y = 0.015f;
  const Case cases[] = {
      {"flat, sunk 0.01, on A", Square(0.5f, -0.01f), true, 4},
      {"flat, sunk 0.01, on B", Square(0.5f, -0.01f), false, 4},
      {"flat, 0.006 above: speculative", Square(0.5f, 0.006f), true, 4},
      {"flat, beyond the margin", Square(0.5f, 0.0105f), true, 0},
      {"tilted: the corner beyond the margin is dropped", tilted, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactManifold m;
    ManifoldFromPolygon(m, c.polygon, kUp, 0.0f, c.incidentIsA);
    ASSERT_EQ(m.count, c.count);
    for (int32_t i = 0; i < m.count; ++i) {
      const ManifoldPoint& p = m.points[i];
      const Vec3& incident = c.incidentIsA ? p.pointA : p.pointB;
      const Vec3& image = c.incidentIsA ? p.pointB : p.pointA;
      EXPECT_TRUE(Contains(c.polygon, incident)) << "point " << i;
      EXPECT_NEAR(p.depth, -incident.y, kTolerance) << "point " << i;
      EXPECT_GE(p.depth, -kContactMargin) << "point " << i;
      EXPECT_NEAR(image.y, 0.0f, kTolerance) << "point " << i;
      EXPECT_TRUE(Near(image, incident + kUp * p.depth, kTolerance)) << "point " << i;
    }
  }
}

TEST(ManifoldFromPolygon, MoreThanFourPointsKeepTheDeepestAndTheWidestSpread) {
  // An octagon of radius 1 around the origin, tipped so that the point on +x is deepest.
  ClipPolygon octagon;
  octagon.count = 8;
  for (int32_t i = 0; i < 8; ++i) {
    const float angle = 0.25f * 3.14159265f * static_cast<float>(i);
    const float x = std::cos(angle);
    octagon.points[i] = Vec3(x, -0.005f - 0.001f * x, std::sin(angle));
  }
  ContactManifold m;
  ManifoldFromPolygon(m, octagon, kUp, 0.0f, true);
  ASSERT_EQ(m.count, kManifoldCapacity);
  float deepest = -1.0f;
  for (int32_t i = 0; i < m.count; ++i) deepest = std::max(deepest, m.points[i].depth);
  EXPECT_NEAR(deepest, 0.006f, kTolerance) << "the deepest point is kept";
  // The deepest point (+x), the farthest from it (-x) and the two that span the largest
  // triangles on either side (+z and -z): the square of the four axis points.
  const Vec3 expected[] = {Vec3(1.0f, 0.0f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f),
                           Vec3(0.0f, 0.0f, -1.0f)};
  for (const Vec3& e : expected) {
    bool found = false;
    for (int32_t i = 0; i < m.count; ++i) {
      const Vec3& p = m.points[i].pointA;
      found = found || (std::fabs(p.x - e.x) < 1e-4f && std::fabs(p.z - e.z) < 1e-4f);
    }
    EXPECT_TRUE(found) << e.x << ", " << e.z;
  }
}

TEST(MirrorManifold, ExchangesTheSidesOfEveryPoint) {
  ContactManifold m;
  ManifoldFromPolygon(m, Square(0.5f, -0.01f), kUp, 0.0f, true);
  const ContactManifold before = m;
  MirrorManifold(m);
  ASSERT_EQ(m.count, before.count);
  for (int32_t i = 0; i < m.count; ++i) {
    EXPECT_TRUE(Near(m.points[i].pointA, before.points[i].pointB, 0.0f));
    EXPECT_TRUE(Near(m.points[i].pointB, before.points[i].pointA, 0.0f));
    EXPECT_EQ(m.points[i].depth, before.points[i].depth);
  }
}

}  // namespace
}  // namespace halvorn
