/*
 * Feeds point clouds to the simulator's hull builder and checks both the hulls it returns and the
 * way it refuses. Builder pairs a simulator with a counting allocator and a log capture, so a case
 * can compare outstanding allocations with the count taken just after creation. Successful builds
 * are checked for a valid block, closed topology and agreement with the cloud, then given back.
 * Refusals must return null, log exactly one message and leave no memory behind. The last test
 * covers hulls still held when their simulator is destroyed.
 */
#include "collision/hull_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/allocators.h"
#include "support/hulls.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::BoxPoints;
using testing::CountingAllocator;
using testing::LogCapture;

// A hull point may sit this far inside or outside the true hull of its cloud.
constexpr float kHullTolerance = 1e-4f;

// Member order matters: the allocator must exist before Create uses it, and baseline is read after
// Create so that it counts the simulator's own blocks. The destructor body runs before the members
// go, so the allocator is still alive when Destroy gives memory back.
struct Builder {
  CountingAllocator allocator;
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), &allocator, nullptr);
  int baseline = allocator.outstanding;
  LogCapture log{sim};

  Builder() { sim->SetLogLevel(1); }
  ~Builder() { Simulator::Destroy(sim); }
  HullData* Build(const std::vector<Vec3>& points) {
    return sim->BuildHull(points.data(), static_cast<int32_t>(points.size()));
  }
};

// Every point of the cloud lies inside every face plane, and every hull vertex is a point of
// the cloud.
void ExpectHullOf(const HullData& hull, const std::vector<Vec3>& cloud) {
  for (int32_t f = 0; f < hull.faceCount; ++f) {
    const Vec3& n = hull.Planes()[f];
    // A plane keeps its normal in x, y, z and its offset in w, so this difference is the signed
    // distance from the face, positive outside the hull.
    for (const Vec3& p : cloud) EXPECT_LE(Dot(n, p) - n.w, kHullTolerance) << "face " << f;
  }
  for (int32_t v = 0; v < hull.vertexCount; ++v) {
    float nearest = 1e30f;
    for (const Vec3& p : cloud) nearest = std::min(nearest, Length(p - hull.Vertices()[v]));
    EXPECT_LT(nearest, 1e-6f) << "vertex " << v;
  }
}

std::vector<Vec3> CubeWithExtras() {
  std::vector<Vec3> p = BoxPoints(Vec3(0.5f, 0.5f, 0.5f));
  // Copied first because a vector may not insert a range of its own elements into itself.
  const std::vector<Vec3> corners = p;
  p.insert(p.end(), corners.begin(), corners.end());  // every corner twice
  for (int axis = 0; axis < 3; ++axis) {
    for (float side : {-0.5f, 0.5f}) {
      Vec3 centre;
      centre[axis] = side;
      p.push_back(centre);  // face centres: coplanar with the faces
      Vec3 off = centre + Vec3(0.1f, 0.2f, 0.15f) * 0.5f;
      // In float this is the next value beyond 0.5 in magnitude, some 6e-8 outside the face. The
      // builder has to absorb such a point: the 29 points of this cloud must still give 8 vertices
      // and 12 faces.
      off[axis] = side * (1.0f + 1e-7f);  // nearly coplanar, just outside
      p.push_back(off);
    }
  }
  p.push_back(Vec3(0.1f, -0.2f, 0.3f));  // inside
  return p;
}

// Points spread evenly through a unit ball: a normalised Gaussian vector has no preferred
// direction, and the cube root makes up for volume growing with the cube of the radius. A draw of
// 0.125 gives radius 0.5, within which lies an eighth of the volume.
std::vector<Vec3> RandomBall(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> radius(0.0f, 1.0f);
  std::vector<Vec3> p;
  for (int i = 0; i < count; ++i) {
    const Vec3 d = Normalized(Vec3(gauss(rng), gauss(rng), gauss(rng)));
    p.push_back(d * std::cbrt(radius(rng)) + Vec3(3.0f, -1.0f, 2.0f));
  }
  return p;
}

TEST(BuildHull, BuildsClosedTriangulatedHulls) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    int vertices, faces;  // 0: not fixed by the cloud
  };
  const Case cases[] = {
      {"cube with duplicates, coplanar and nearly coplanar points", CubeWithExtras(), 8, 12},
      {"icosahedron", testing::IcosahedronPoints(0.6f), 12, 20},
      {"tetrahedron", {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}, 4, 4},
      {"ball of 60 points off the origin", RandomBall(60, 3), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    HullData* hull = b.Build(c.points);
    ASSERT_NE(hull, nullptr) << (b.log.messages().empty() ? "" : b.log.messages()[0]);
    EXPECT_EQ(HullBlockFault(hull, hull->byteSize), nullptr);
    if (c.vertices > 0) {
      EXPECT_EQ(hull->vertexCount, c.vertices);
      EXPECT_EQ(hull->faceCount, c.faces);
    }
    // Each triangle has three edges and each edge belongs to two triangles, so the cube's 12 faces
    // need 18 edges. Euler's formula on the next line then gives 8 - 18 + 12 = 2, as for any
    // closed surface without holes.
    EXPECT_EQ(hull->edgeCount * 2, hull->faceCount * 3);
    EXPECT_EQ(hull->vertexCount - hull->edgeCount + hull->faceCount, 2);
    ExpectHullOf(*hull, c.points);
    EXPECT_TRUE(b.log.messages().empty());
    b.sim->DestroyHull(hull);
    // Back at the baseline, so neither the hull nor any working memory of the build is still held.
    EXPECT_EQ(b.allocator.outstanding, b.baseline);
  }
}

TEST(BuildHull, RefusesCloudsThatGiveNoHull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Vec3> flat, line, many;
  for (int i = 0; i < 30; ++i) {
    flat.push_back(Vec3(std::sin(i * 1.0f), 0.25f, std::cos(i * 1.3f)));
    line.push_back(Vec3(0.1f * i, 0.2f * i, -0.1f * i));
  }
  // One point over the limit. The coordinates repeat after 7 * 11 * 13 = 1001 points, so the
  // refusal depends on the number passed in, not on the number of distinct points.
  for (int i = 0; i < kMaxHullInputPoints + 1; ++i) many.push_back(Vec3(i % 7, i % 11, i % 13));
  std::vector<Vec3> notFinite = BoxPoints(Vec3(1, 1, 1));
  notFinite[5].y = nan;
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    const char* message;
  };
  // For the last case, a closed triangulated hull with V vertices has 3V - 6 edges and 2V - 4
  // faces, so edges reach the limit first: 87 vertices give exactly 255 edges, and 88 give 258.
  const Case cases[] = {
      {"three points",
       {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
       "BuildHull - error: fewer than four points\n"},
      {"one point repeated", std::vector<Vec3>(10, Vec3(1, 2, 3)),
       "BuildHull - error: all points coincide\n"},
      {"collinear", line, "BuildHull - error: all points lie on one line\n"},
      {"coplanar", flat, "BuildHull - error: all points lie in one plane\n"},
      {"not finite", notFinite, "BuildHull - error: a point is not finite\n"},
      {"too many points", many, "BuildHull - error: more than 4096 points\n"},
      {"hull beyond 255 edges", RandomBall(2000, 5),
       "BuildHull - error: the hull has more than 255 faces, vertices or edges\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    EXPECT_EQ(b.Build(c.points), nullptr);
    ASSERT_EQ(b.log.messages().size(), 1u);
    EXPECT_EQ(b.log.messages()[0], c.message);
    EXPECT_EQ(b.allocator.outstanding, b.baseline);
  }
}

TEST(BuildHull, ReportsAnAllocatorThatRefuses) {
  Builder b;
  // Switched on only after Builder has created its simulator, since Create draws on the same
  // allocator.
  b.allocator.failing = true;
  EXPECT_EQ(b.Build(BoxPoints(Vec3(1, 1, 1))), nullptr);
  ASSERT_EQ(b.log.messages().size(), 1u);
  EXPECT_EQ(b.log.messages()[0], "BuildHull - error: out of memory\n");
  b.allocator.failing = false;
  EXPECT_EQ(b.allocator.outstanding, b.baseline);
}

// Hull blocks still held when the simulator is destroyed go back with it; a block given back
// early is not given back twice, and one the simulator never built is refused.
TEST(BuildHull, DestroyGivesBackTheHullsStillHeld) {
  CountingAllocator allocator;
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), &allocator, nullptr);
  ASSERT_NE(sim, nullptr);
  sim->SetLogLevel(1);
  LogCapture log(sim);
  const std::vector<Vec3> cube = BoxPoints(Vec3(1, 1, 1));
  HullData* early = sim->BuildHull(cube.data(), static_cast<int32_t>(cube.size()));
  HullData* kept = sim->BuildHull(cube.data(), static_cast<int32_t>(cube.size()));
  ASSERT_NE(early, nullptr);
  ASSERT_NE(kept, nullptr);
  sim->DestroyHull(early);
  // The repeated call is refused with a message and frees nothing, which the single log entry and
  // the final count of 0 confirm.
  sim->DestroyHull(early);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "Simulator::DestroyHull - error: the hull is not one of this simulator's\n");
  Simulator::Destroy(sim);
  // Zero rather than a baseline, because the simulator's own blocks must have gone back as well as
  // the hull in kept.
  EXPECT_EQ(allocator.outstanding, 0);
}

}  // namespace
}  // namespace halvorn
