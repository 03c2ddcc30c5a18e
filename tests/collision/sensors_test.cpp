/*
 * Pins down how sensors, line segments attached to bodies, report what they cross. The early tests
 * hand-build a sensor and call SegmentTest on one primitive; the next ones call TestSensors, which
 * picks the targets of a geometry collection and keeps the deepest hit. After those come
 * AttachSensor and the pool that supplies it, and last whole simulation steps. Depth is the part
 * of the segment's length left beyond the entry point, so a larger depth means an earlier
 * crossing. A step clears depth and body before it returns, so tests that need them copy the
 * sensors from inside the collision callback.
 */
#include "collision/sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "collision/collision_pass.h"
#include "collision/mesh_triangle.h"
#include "support/allocators.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::BoxShape;
using testing::LogCapture;
using testing::Near;
using testing::Pose;
using testing::World;

// Fits values worked out by hand from short inputs. Depths and points read through the collision
// callback are given 1e-4 instead.
constexpr float kTight = 1e-5f;
constexpr float kPi = 3.14159265f;

// Hit fields that no test produces, so a miss shows as an untouched record.
constexpr float kUntouchedDepth = -7.0f;
// The materials used below are 0 or positive, so a negative value cannot come from a hit.
constexpr int32_t kUntouchedMaterial = -3;
const Vec3 kUntouchedPoint(91.0f, 92.0f, 93.0f);
// Its length is 5, so it cannot be confused with a unit face normal.
const Vec3 kUntouchedNormal(0.0f, 0.0f, 5.0f);

// Builds a sensor without a body or a pool, for direct calls to SegmentTest. The direction carries
// the reach as well as the heading, and length has to agree with it because depth is measured in
// that length: a direction of (0, -1.25, 0) gives 1.25. A zero direction is allowed and gives
// length 0.
Sensor Segment(const Vec3& origin, const Vec3& direction) {
  Sensor s;
  s.origin = origin;
  s.direction = direction;
  s.length = Length(direction);
  s.hitDepth = kUntouchedDepth;
  s.hitMaterial = kUntouchedMaterial;
  s.hitPoint = kUntouchedPoint;
  s.hitNormal = kUntouchedNormal;
  return s;
}

// Compares with zero tolerance, so a miss that writes even one of these fields fails. hitBody is
// left out because SegmentTest is not given a body to record.
void ExpectUntouched(const Sensor& s) {
  EXPECT_EQ(s.hitDepth, kUntouchedDepth);
  EXPECT_EQ(s.hitMaterial, kUntouchedMaterial);
  EXPECT_TRUE(Near(s.hitPoint, kUntouchedPoint, 0.0f));
  EXPECT_TRUE(Near(s.hitNormal, kUntouchedNormal, 0.0f));
}

// Depth is what remains of the segment after the hit point. A segment of length 1.25 that starts 1
// above a face has depth 0.25 there.
void ExpectHit(const Sensor& s, float depth, const Vec3& point, const Vec3& normal,
               int32_t material) {
  EXPECT_NEAR(s.hitDepth, depth, kTight);
  EXPECT_TRUE(Near(s.hitPoint, point, kTight));
  EXPECT_TRUE(Near(s.hitNormal, normal, kTight));
  EXPECT_EQ(s.hitMaterial, material);
}

TEST(SegmentTest, BoxSlabTest) {
  // A box of half extents 1 with material 7; the segment is given in the box's frame, the
  // point comes back in that frame and the normal in world space.
  struct Case {
    const char* name;
    Transform pose;
    Vec3 origin;
    Vec3 direction;
    // When false, the expected values after it are placeholders and the record must keep its
    // untouched marks.
    bool hit;
    float depth;
    Vec3 point;
    Vec3 normal;
  };
  const Transform identity;
  // A quarter turn about z carries the box's +y axis to world -x. The move to x = 4 must not show
  // in the result, since the point is returned in the box's frame.
  const Transform turned = Pose(Vec3(4.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.5f * kPi);
  // Depth is length times (1 - t), with t the entry parameter. The slanting segment has z = 2 - 2t
  // and enters at t = 0.5, leaving half its length. The one along the slab's bound travels 9 of
  // its 20 to reach x = -1 and leaves 11. The one that starts at the centre would have entered at
  // y = 1, which is t = -2, so its depth is 0.5 * 3 = 1.5, more than its own length.
  const Case cases[] = {
      {"ends short of the top face", identity, Vec3(0.3f, 3.0f, 0.0f), Vec3(0.0f, -1.5f, 0.0f),
       false, 0.0f, Vec3(), Vec3()},
      {"reaches 0.25 into the top face", identity, Vec3(0.3f, 2.0f, -0.2f),
       Vec3(0.0f, -1.25f, 0.0f), true, 0.25f, Vec3(0.3f, 1.0f, -0.2f), Vec3(0.0f, 1.0f, 0.0f)},
      {"enters the -x face", identity, Vec3(-3.0f, 0.5f, 0.0f), Vec3(2.5f, 0.0f, 0.0f), true, 0.5f,
       Vec3(-1.0f, 0.5f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f)},
      {"enters the +z face slanting", identity, Vec3(0.0f, 0.0f, 2.0f), Vec3(0.5f, 0.0f, -2.0f),
       true, Length(Vec3(0.25f, 0.0f, -1.0f)), Vec3(0.25f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, 1.0f)},
      {"parallel to a face outside its slab, long", identity, Vec3(-10.0f, 1.5f, 0.0f),
       Vec3(20.0f, 0.0f, 0.0f), false, 0.0f, Vec3(), Vec3()},
      {"parallel on the slab's bound counts as inside", identity, Vec3(-10.0f, 1.0f, 0.0f),
       Vec3(20.0f, 0.0f, 0.0f), true, 11.0f, Vec3(-1.0f, 1.0f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f)},
      {"points away from the box", identity, Vec3(0.0f, 3.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), false,
       0.0f, Vec3(), Vec3()},
      {"passes beside the box", identity, Vec3(1.5f, 3.0f, 0.0f), Vec3(0.0f, -6.0f, 0.0f), false,
       0.0f, Vec3(), Vec3()},
      {"starts inside: the entry lies behind the start", identity, Vec3(0.0f, 0.0f, 0.0f),
       Vec3(0.0f, -0.5f, 0.0f), true, 1.5f, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)},
      {"no length inside the box", identity, Vec3(0.2f, 0.1f, 0.0f), Vec3(), false, 0.0f, Vec3(),
       Vec3()},
      {"the normal is the entry face's axis turned by the pose", turned, Vec3(0.0f, 2.0f, 0.0f),
       Vec3(0.0f, -1.5f, 0.0f), true, 0.5f, Vec3(0.0f, 1.0f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f)},
  };
  TConvex box = BoxShape(1.0f, 1.0f, 1.0f);
  box.materialIndex = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sensor per case, so that marks overwritten by one hit cannot leak into the next miss.
    Sensor s = Segment(c.origin, c.direction);
    SegmentTest(s, box, c.pose);
    if (c.hit) {
      ExpectHit(s, c.depth, c.point, c.normal, 7);
    } else {
      ExpectUntouched(s);
    }
  }
}

// Triangles in the planes y = 0 and y = -0.5 over the square |x|, |z| <= 1, counter-clockwise
// seen from above, and one degenerate triangle in y = 0.
struct TriangleScene {
  // Vertices 0 to 2 and 3 to 5 form right triangles that cover the half of the square where z >=
  // x. Vertices 0, 6 and 7 lie on the line x = z, so the triangle made from them has no area and
  // no normal.
  Vec3 vertices[8] = {Vec3(-1.0f, 0.0f, -1.0f),  Vec3(-1.0f, 0.0f, 1.0f),  Vec3(1.0f, 0.0f, 1.0f),
                      Vec3(-1.0f, -0.5f, -1.0f), Vec3(-1.0f, -0.5f, 1.0f), Vec3(1.0f, -0.5f, 1.0f),
                      Vec3(0.0f, 0.0f, 0.0f),    Vec3(2.0f, 0.0f, 2.0f)};
  // The first three numbers index the vertices and the fourth is the material a hit reports. The
  // materials differ so that a result shows which triangle it came from.
  MeshTriangle triangles[3] = {{0, 1, 2, 11, 0, 0}, {3, 4, 5, 12, 0, 0}, {0, 6, 7, 13, 0, 0}};
};

// Within one list the order of the indices decides, not the depth. The same segment yields depth
// 0.5 and material 12 for {0, 1} but depth 1 and material 11 for {1, 0}. Code that expects the
// nearest surface from a list has to order the list to suit.
TEST(SegmentTest, TriangleListReportsTheLastTriangleCrossed) {
  struct Case {
    const char* name;
    // Positions in TriangleScene::triangles, in the order in which the list holds them.
    std::vector<int32_t> indices;
    Vec3 origin;
    Vec3 direction;
    bool hit;
    float depth;
    Vec3 point;
    Vec3 normal;
    int32_t material;
  };
  const Vec3 up(0.0f, 1.0f, 0.0f);
  // The winding gives the triangle an upward normal, (0, 0, 2) x (2, 0, 2) = (0, 4, 0). A segment
  // coming from below must get it reversed, so that it points back to the side the segment started
  // on.
  const Vec3 down(0.0f, -1.0f, 0.0f);
  // The point (0.5, -0.5) in x and z has z < x, so it lies within the square but outside the
  // triangle. The parallel segment runs within the plane y = 0 itself, where a division by the
  // slope towards the plane would be by zero. The segment sent at the degenerate triangle passes
  // through the line its vertices lie on, so the miss is owed to the missing area and not to the
  // aim.
  const Case cases[] = {
      {"down through the upper triangle",
       {0},
       Vec3(-0.5f, 1.0f, 0.2f),
       Vec3(0.0f, -2.0f, 0.0f),
       true,
       1.0f,
       Vec3(-0.5f, 0.0f, 0.2f),
       up,
       11},
      {"up through it: the normal faces the start",
       {0},
       Vec3(-0.5f, -1.0f, 0.2f),
       Vec3(0.0f, 4.0f, 0.0f),
       true,
       3.0f,
       Vec3(-0.5f, 0.0f, 0.2f),
       down,
       11},
      {"outside the triangle's edges",
       {0},
       Vec3(0.5f, 1.0f, -0.5f),
       Vec3(0.0f, -2.0f, 0.0f),
       false,
       0.0f,
       Vec3(),
       Vec3(),
       0},
      {"ends above the plane",
       {0},
       Vec3(-0.5f, 1.0f, 0.2f),
       Vec3(0.0f, -0.5f, 0.0f),
       false,
       0.0f,
       Vec3(),
       Vec3(),
       0},
      {"parallel to the plane",
       {0},
       Vec3(-2.0f, 0.0f, 0.5f),
       Vec3(4.0f, 0.0f, 0.0f),
       false,
       0.0f,
       Vec3(),
       Vec3(),
       0},
      {"both planes, upper first: the lower is reported",
       {0, 1},
       Vec3(-0.5f, 1.0f, 0.2f),
       Vec3(0.0f, -2.0f, 0.0f),
       true,
       0.5f,
       Vec3(-0.5f, -0.5f, 0.2f),
       up,
       12},
      {"both planes, lower first: the upper is reported",
       {1, 0},
       Vec3(-0.5f, 1.0f, 0.2f),
       Vec3(0.0f, -2.0f, 0.0f),
       true,
       1.0f,
       Vec3(-0.5f, 0.0f, 0.2f),
       up,
       11},
      {"a degenerate triangle is never hit",
       {2},
       Vec3(0.5f, 1.0f, 0.5f),
       Vec3(0.0f, -2.0f, 0.0f),
       false,
       0.0f,
       Vec3(),
       Vec3(),
       0},
      {"an empty list",
       {},
       Vec3(-0.5f, 1.0f, 0.2f),
       Vec3(0.0f, -2.0f, 0.0f),
       false,
       0.0f,
       Vec3(),
       Vec3(),
       0},
  };
  const TriangleScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConvex list;
    // For the empty case data() may be null; the count of 0 is what tells the list to hold
    // nothing.
    list.SetTriangleList(c.indices.data(), static_cast<int32_t>(c.indices.size()), scene.triangles,
                         scene.vertices);
    Sensor s = Segment(c.origin, c.direction);
    // With the identity pose the list's frame and the world coincide, so the expected points and
    // normals read the same in both.
    SegmentTest(s, list, Transform());
    if (c.hit) {
      // The expected material is the triangle's own; the list's materialIndex is not set here.
      ExpectHit(s, c.depth, c.point, c.normal, c.material);
    } else {
      ExpectUntouched(s);
    }
  }
}

TEST(SegmentTest, OtherPrimitiveTypesAreNotHit) {
  // The segment below runs straight through the centre of both shapes, so the miss comes from
  // their type and not from their position.
  const TConvex shapes[] = {testing::SphereShape(1.0f), testing::CapsuleShape(0.5f, 1.0f)};
  for (const TConvex& shape : shapes) {
    SCOPED_TRACE(shape.type);
    Sensor s = Segment(Vec3(0.0f, 3.0f, 0.0f), Vec3(0.0f, -6.0f, 0.0f));
    SegmentTest(s, shape, Transform());
    ExpectUntouched(s);
  }
}

// The argument is the size of the sensor pool, the hard limit on attached sensors in this world.
// Zero makes a simulator without a pool.
SimulatorSizeInfo SensorWorld(int32_t sensors) {
  SimulatorSizeInfo info = testing::RoomFor(6, 2);
  info.geometriesCount = 16;
  info.sensorsCount = sensors;
  return info;
}

// A body of the given boxes (centre, half extents, material), bounds computed, placed at
// `position`.
struct BoxPart {
  Vec3 centre;
  Vec3 half;
  int32_t material;
};
// Attaches the parts in the order given, which matters to callers: two targets hit at equal depth
// are settled by that order. MakeBox takes full edge lengths, hence the doubling of the half
// extents.
RigidBody* BodyOfBoxes(Simulator* sim, const std::vector<BoxPart>& parts, const Vec3& position) {
  RigidBody* body = sim->CreateRigidBody();
  for (const BoxPart& p : parts) {
    TConvex* g = body->AttachGeometry();
    g->MakeBox(2.0f * p.half.x, 2.0f * p.half.y, 2.0f * p.half.z);
    g->SetTransform(Transform(Mat3::Identity(), p.centre));
    g->materialIndex = p.material;
  }
  // Has to follow the loop, since the bound must enclose the finished set of parts.
  body->RecomputeBounds();
  body->SetPosition(Vec3(position.x, position.y, position.z, 1.0f));
  return body;
}

// The quarter turn maps (x, y) to (-y, x): the sensor's origin (0, -0.25) becomes (0.25, 0), and
// its direction (-8, 0) becomes (0, -8). It therefore runs from y = 6 to y = -2. The upper box's
// top at 2.5 is reached after 3.5 and leaves 4.5; the lower box's top at 0.5 leaves 2.5.
TEST(TestSensors, KeepsTheDeepestHitOverTheTargetsOfABody) {
  // The probing body stands at (1, 6, 0) turned a quarter about z, so its sensor along -x
  // points down in the world, at x = 1.25.
  struct Case {
    const char* name;
    std::vector<BoxPart> parts;
    float heldDepth;  // what the sensor holds from an earlier pair
    // False means that the held record must survive, not that the segment misses. The boxes are
    // still crossed, but at 4.5 at best, which does not beat the 9 already held.
    bool hit;
    float depth;
    Vec3 point;
    int32_t material;
  };
  const Vec3 half(0.5f, 0.5f, 0.5f);
  // In the equal-depth cases the boxes overlap in x, spanning 0.5 to 1.5 and 1 to 2 in the world,
  // so the segment at x = 1.25 enters both tops at the same height. Swapping the order of the
  // parts must swap the material reported.
  const Case cases[] = {
      {"the nearer of two stacked boxes wins",
       {{Vec3(0.0f, 0.0f, 0.0f), half, 3}, {Vec3(0.0f, 2.0f, 0.0f), half, 4}},
       0.0f,
       true,
       4.5f,
       Vec3(1.25f, 2.5f, 0.0f),
       4},
      {"listed the other way round, it still wins",
       {{Vec3(0.0f, 2.0f, 0.0f), half, 4}, {Vec3(0.0f, 0.0f, 0.0f), half, 3}},
       0.0f,
       true,
       4.5f,
       Vec3(1.25f, 2.5f, 0.0f),
       4},
      {"equal depths keep the first",
       {{Vec3(0.0f, 0.0f, 0.0f), half, 3}, {Vec3(0.5f, 0.0f, 0.0f), half, 4}},
       0.0f,
       true,
       2.5f,
       Vec3(1.25f, 0.5f, 0.0f),
       3},
      {"equal depths keep the first, other order",
       {{Vec3(0.5f, 0.0f, 0.0f), half, 4}, {Vec3(0.0f, 0.0f, 0.0f), half, 3}},
       0.0f,
       true,
       2.5f,
       Vec3(1.25f, 0.5f, 0.0f),
       4},
      {"a shallower hit leaves an earlier deeper one",
       {{Vec3(0.0f, 0.0f, 0.0f), half, 3}, {Vec3(0.0f, 2.0f, 0.0f), half, 4}},
       9.0f,
       false,
       9.0f,
       Vec3(),
       0},
  };
  // Passed straight to TestSensors; the probe body itself is not moved. The sensor must follow the
  // pose it is given.
  const Transform probePose = Pose(Vec3(1.0f, 6.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.5f * kPi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(SensorWorld(4));
    RigidBody* probe = world.sim->CreateRigidBody();
    Sensor* s = probe->AttachSensor(Vec3(0.0f, -0.25f, 0.0f), Vec3(-8.0f, 0.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    // A depth held from an earlier pair is the value to beat, which is how one sensor collects its
    // best hit over several pairs. It must therefore be cleared between steps.
    s->hitDepth = c.heldDepth;
    s->hitPoint = kUntouchedPoint;
    RigidBody* target = BodyOfBoxes(world.sim, c.parts, Vec3(1.0f, 0.0f, 0.0f));
    // The two poses belong to the sensor's side and the target's side in that order, and the last
    // argument is the body to record in hitBody when a hit is kept.
    TestSensors(probe->firstSensor, probePose, target->geometry, target->WorldTransform(), target);
    EXPECT_NEAR(s->hitDepth, c.depth, kTight);
    if (c.hit) {
      EXPECT_TRUE(Near(s->hitPoint, c.point, kTight));
      EXPECT_TRUE(Near(s->hitNormal, Vec3(0.0f, 1.0f, 0.0f), kTight));
      EXPECT_EQ(s->hitMaterial, c.material);
      EXPECT_EQ(s->hitBody, target);
    } else {
      EXPECT_TRUE(Near(s->hitPoint, kUntouchedPoint, 0.0f));
      // Still null from AttachSensor: a hit that loses on depth must not put its body beside the
      // older depth.
      EXPECT_EQ(s->hitBody, nullptr);
    }
  }
}

// At x = z = 0.9 the squared distance from the axis is 1.62, outside the sphere's radius of 1. The
// segment runs from y = 3 to y = 0.5 and meets the box's top at y = 1, leaving 0.5. Adding or
// removing a primitive thus changes what a sensor sees of a body even if the new part is far away.
TEST(TestSensors, ASingleSphereIsProbedThroughItsBoundingBox) {
  // The segment at x = z = 0.9 misses the unit sphere but crosses its bounding box; with a
  // second primitive the sphere itself is the target and lets the segment through.
  struct Case {
    const char* name;
    bool secondPrimitive;
    bool hit;
  };
  const Case cases[] = {{"sphere alone", false, true}, {"sphere and a far box", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(SensorWorld(4));
    RigidBody* probe = world.sim->CreateRigidBody();
    Sensor* s = probe->AttachSensor(Vec3(0.9f, 3.0f, 0.9f), Vec3(0.0f, -2.5f, 0.0f));
    RigidBody* target = world.sim->CreateRigidBody();
    // The argument is the diameter, so the radius is 1.
    target->AttachGeometry()->MakeSphere(2.0f);
    if (c.secondPrimitive) {
      TConvex* far = target->AttachGeometry();
      // Ten units aside, out of the segment's way, so the number of primitives is the sole
      // difference between the cases.
      far->SetTransform(Transform(Mat3::Identity(), Vec3(10.0f, 0.0f, 0.0f)));
    }
    target->RecomputeBounds();
    TestSensors(s, probe->WorldTransform(), target->geometry, target->WorldTransform(), target);
    if (c.hit) {
      EXPECT_NEAR(s->hitDepth, 0.5f, kTight);
      EXPECT_TRUE(Near(s->hitPoint, Vec3(0.9f, 1.0f, 0.9f), kTight));
      EXPECT_EQ(s->hitBody, target);
    } else {
      // Still the zero set on attaching. A sphere taken as its own target is not hit by
      // SegmentTest at all, wherever the segment runs.
      EXPECT_EQ(s->hitDepth, 0.0f);
      EXPECT_EQ(s->hitBody, nullptr);
    }
  }
}

TEST(TestSensors, ATriangleListCollectionIsItsOwnTargetAndNamesNoBody) {
  // The terrain's form: one triangle-list primitive that is its own bound, at the identity.
  // The probing body stands at (-0.5, 3, 0.2); its sensor runs 4 down from 1 below it.
  const TriangleScene scene;
  // The lower triangle comes first and the upper last, so the upper one is expected as the last
  // crossed.
  const int32_t indices[2] = {1, 0};
  GeometryCollection terrain;
  terrain.bound.SetTriangleList(indices, 2, scene.triangles, scene.vertices);
  // Points into the same object, so the collection has to stay where it is while in use: a
  // memberwise copy would still refer to this one's bound.
  terrain.firstGeometry = &terrain.bound;
  terrain.geometryCount = 1;
  World world(SensorWorld(4));
  RigidBody* probe = world.sim->CreateRigidBody();
  Sensor* s = probe->AttachSensor(Vec3(0.0f, -1.0f, 0.0f), Vec3(0.0f, -4.0f, 0.0f));
  // Set to a real body first, so the null found at the end proves that the hit wrote it.
  s->hitBody = probe;
  TestSensors(s, Transform(Mat3::Identity(), Vec3(-0.5f, 3.0f, 0.2f)), terrain, Transform(),
              nullptr);
  // The upper triangle, last in the list, is crossed at t = 0.5.
  EXPECT_NEAR(s->hitDepth, 2.0f, kTight);
  // The sensor starts at y = 2 and runs 4 down, so it crosses y = 0 halfway with 2 left. The lower
  // triangle would have left 1.5.
  EXPECT_TRUE(Near(s->hitPoint, Vec3(-0.5f, 0.0f, 0.2f), kTight));
  EXPECT_TRUE(Near(s->hitNormal, Vec3(0.0f, 1.0f, 0.0f), kTight));
  EXPECT_EQ(s->hitMaterial, 11);
  EXPECT_EQ(s->hitBody, nullptr);
}

// The bound has to hold both ends of each sensor, or the pair search would miss bodies that the
// segment alone reaches. New sensors go to the tail of the list, so firstSensor stays the oldest.
TEST(AttachSensor, AppendsAndWidensTheBodysBounds) {
  World world(SensorWorld(4));
  RigidBody* body = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 5.0f, 0.0f));
  Sensor* first = body->AttachSensor(Vec3(0.0f, -0.5f, 0.0f), Vec3(0.0f, -3.0f, 4.0f));
  Sensor* second = body->AttachSensor(Vec3(2.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(body->firstSensor, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  EXPECT_EQ(second->next, nullptr);
  // A 3-4-5 direction, so the length is exact and can be compared without a tolerance.
  EXPECT_EQ(first->length, 5.0f);
  EXPECT_EQ(first->hitDepth, 0.0f);
  EXPECT_EQ(first->hitBody, nullptr);
  // Box [-0.5, 0.5]^3 widened by (0, -3.5, 4), (2, 0, 0) and (2, 1, 0).
  const TConvex& bound = body->geometry.bound;
  // On x the range is -0.5 to 2, giving half 1.25 and centre 0.75. On y it is -3.5 to 1, and on z
  // it is -0.5 to 4.
  EXPECT_TRUE(Near(bound.HalfExtents(), Vec3(1.25f, 2.25f, 2.25f), kTight));
  EXPECT_TRUE(Near(bound.localTransform.pos, Vec3(0.75f, -1.25f, 1.75f), kTight));
  // Given in the body's frame: the body's height of 5 does not enter.
  EXPECT_TRUE(Near(body->boundCentre, Vec3(0.75f, -1.25f, 1.75f), kTight));
}

// A refusal returns null, logs one message and leaves the bound alone. The pools of 4 still have
// room after the two good sensors, so there the refusal can come from the values alone.
TEST(AttachSensor, RefusesWhatItCannotTake) {
  struct Case {
    const char* name;
    int32_t poolSize;
    Vec3 origin;
    Vec3 direction;
    const char* message;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {"exhausted pool", 2, Vec3(), Vec3(0.0f, -1.0f, 0.0f),
       "Run out of Sensors. Increase 'sensorsCount'.\n"},
      {"no pool", 0, Vec3(), Vec3(0.0f, -1.0f, 0.0f),
       "Run out of Sensors. Increase 'sensorsCount'.\n"},
      {"origin not finite", 4, Vec3(0.0f, NAN, 0.0f), Vec3(0.0f, -1.0f, 0.0f),
       "Body::AttachSensor - error: segment is not finite\n"},
      {"direction not finite", 4, Vec3(), Vec3(inf, 0.0f, 0.0f),
       "Body::AttachSensor - error: segment is not finite\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(SensorWorld(c.poolSize));
    LogCapture log(world.sim);
    RigidBody* body = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3());
    // Takes up to two sensors first, which empties the pool of 2; with a pool of 0 the loop does
    // not run.
    for (int32_t i = 0; i < c.poolSize && i < 2; ++i) {
      ASSERT_NE(body->AttachSensor(Vec3(), Vec3(0.0f, 1.0f, 0.0f)), nullptr);
    }
    // Read after the good sensors are attached, because their segment ends at y = 1 and widens the
    // box's bound itself.
    const Vec3 halfBefore = body->geometry.bound.HalfExtents();
    EXPECT_EQ(body->AttachSensor(c.origin, c.direction), nullptr);
    // The capture began before the box was added, so this also shows that the setup and the
    // accepted sensors logged nothing.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], std::string(c.message));
    EXPECT_TRUE(Near(body->geometry.bound.HalfExtents(), halfBefore, 0.0f));
  }
}

TEST(SensorPool, ComesFromTheAllocatorAndTakesBackAReleasedBodysSensors) {
  constexpr int32_t kSensors = 37;
  // Counts the allocations of a simulator with the same sizes but no sensors, so the pool can be
  // shown to cost exactly one more.
  testing::CountingAllocator withoutSensors;
  Simulator::Destroy(Simulator::Create(SensorWorld(0), &withoutSensors, nullptr));
  testing::CountingAllocator alloc;
  Simulator* sim = Simulator::Create(SensorWorld(kSensors), &alloc, nullptr);
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(alloc.allocations, withoutSensors.allocations + 1);
  int sensorBlocks = 0;
  // Adds 1 for each request of exactly the pool's size. The records must come as one block, not
  // one by one.
  for (size_t size : alloc.requested) sensorBlocks += size == kSensors * sizeof(Sensor);
  EXPECT_EQ(sensorBlocks, 1);

  RigidBody* a = sim->CreateRigidBody();
  RigidBody* b = sim->CreateRigidBody();
  for (int i = 0; i < 3; ++i) a->AttachSensor(Vec3(), Vec3(0.0f, -1.0f, 0.0f));
  Sensor* kept = b->AttachSensor(Vec3(), Vec3(1.0f, 0.0f, 0.0f));
  // Three sensors on a and one on b are in use. Destroying a must give back its three and leave
  // b's list as it is.
  EXPECT_EQ(sim->sensorPool.freeCount, kSensors - 4);
  sim->DestroyRigidBody(a);
  EXPECT_EQ(sim->sensorPool.freeCount, kSensors - 1);
  EXPECT_EQ(sim->sensorPool.usedCount, 1);
  EXPECT_EQ(b->firstSensor, kept);
  EXPECT_EQ(kept->inUse, 1);

  // The released records are handed out again, fresh.
  RigidBody* c = sim->CreateRigidBody();
  // Needs 36 records while b keeps one, so the loop can finish only if the three released ones are
  // handed out again.
  for (int i = 0; i < kSensors - 1; ++i) {
    Sensor* s = c->AttachSensor(Vec3(), Vec3(0.0f, 2.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    // The released sensors had length 1, so a stale record would show here.
    EXPECT_EQ(s->length, 2.0f);
  }
  EXPECT_EQ(sim->sensorPool.freeCount, 0);
  Simulator::Destroy(sim);
  // b and c still hold sensors when the simulator is destroyed; its memory must come back all the
  // same.
  EXPECT_EQ(alloc.outstanding, 0);
}

// A unit box at `position` carrying one sensor from its bottom face straight down by
// `reach`.
struct DroppedBox {
  RigidBody* body;
  Sensor* sensor;
};
// The sensor's tip lies 0.5 + reach below the box's centre. The sensor is null if the pool is
// exhausted.
DroppedBox BoxWithSensor(World& world, const Vec3& position, float reach) {
  RigidBody* body = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), position);
  Sensor* sensor = body->AttachSensor(Vec3(0.0f, -0.5f, 0.0f), Vec3(0.0f, -reach, 0.0f));
  return {body, sensor};
}

// Copies of the watched sensors as the collision callback saw them, at its last call. The
// pass calls it for a pair after testing the pair's sensors.
struct Watch {
  // Static because the callback is registered as a plain function and receives nothing but the
  // collision info. The values outlive a test, so Start has to run before the step to be watched.
  static std::vector<const Sensor*> sensors;
  static std::vector<Sensor> seen;
  static int calls;
  static void Start(Simulator* sim, std::vector<const Sensor*> watched) {
    sensors = std::move(watched);
    // Default records stand in until the callback runs. Readers check calls first, so as not to
    // take a default for a result.
    seen.assign(sensors.size(), Sensor());
    calls = 0;
    sim->SetCollisionCallback(&Watch::Receive);
    sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
  }
  static void Receive(CollisionInfo*) {
    ++calls;
    // Copies the records and not the pointers, because the step clears depth and body in the
    // originals after the collision pass.
    for (size_t i = 0; i < sensors.size(); ++i) seen[i] = *sensors[i];
  }
};
std::vector<const Sensor*> Watch::sensors;
std::vector<Sensor> Watch::seen;
int Watch::calls = 0;

TEST(SensorsInTheStep, AFallingBoxSeesTheGroundBeneathIt) {
  World world(SensorWorld(4));
  world.AddGround();
  // The box's underside is at y = 1.5 and the sensor's tip at y = -1.5, so the ground's top at y =
  // 0 is crossed halfway.
  const DroppedBox box = BoxWithSensor(world, Vec3(0.3f, 2.0f, -0.2f), 3.0f);
  ASSERT_NE(box.sensor, nullptr);

  // Only the sensor reaches the ground: its segment brings the pair together and finds the
  // ground's top face. Integration then clears the hit but keeps where it was.
  world.Step();
  EXPECT_TRUE(Near(box.sensor->hitPoint, Vec3(0.3f, 0.0f, -0.2f), kTight));
  EXPECT_TRUE(Near(box.sensor->hitNormal, Vec3(0.0f, 1.0f, 0.0f), kTight));
  EXPECT_EQ(box.sensor->hitMaterial, 0);
  EXPECT_EQ(box.sensor->hitDepth, 0.0f);
  EXPECT_EQ(box.sensor->hitBody, nullptr);
}

TEST(SensorsInTheStep, ABoxTouchingDownNamesTheGroundDuringThePass) {
  World world(SensorWorld(4));
  AnimatedBody* ground = world.AddGround();
  // 0.01 into the ground, so the pair has a contact to report; the sensor ends 3.5 below
  // the box's centre.
  const DroppedBox box = BoxWithSensor(world, Vec3(0.3f, 0.49f, -0.2f), 3.0f);
  Watch::Start(world.sim, {box.sensor});
  world.Step();
  ASSERT_GT(Watch::calls, 0);
  const Sensor& seen = Watch::seen[0];
  EXPECT_EQ(seen.hitBody, ground);
  // The sensor starts at y = -0.01, already inside the ground, so its entry lies 0.01 behind the
  // start and the depth is 3 + 0.01.
  EXPECT_NEAR(seen.hitDepth, 3.01f, 1e-4f);
  EXPECT_TRUE(Near(seen.hitPoint, Vec3(0.3f, 0.0f, -0.2f), 1e-4f));
  EXPECT_TRUE(Near(seen.hitNormal, Vec3(0.0f, 1.0f, 0.0f), kTight));
}

TEST(SensorsInTheStep, ASubStepWithoutAHitClearsDepthAndBodyButKeepsThePoint) {
  // Bodies that are not integrated in the sub-step (animated, or rigid at rest) are cleared
  // by the sub-step itself; a moving rigid body that hit nothing is left cleared as well.
  struct Case {
    const char* name;
    // The body is finished before the sensor is attached, so the resting case settles without one.
    Body* (*build)(World&);
  };
  const Case cases[] = {
      {"animated body",
       [](World& w) -> Body* {
         AnimatedBody* b = w.sim->CreateAnimatedBody();
         b->AttachGeometry();
         b->RecomputeBounds();
         b->SetPosition(Vec3(0.0f, 20.0f, 0.0f, 1.0f));
         return b;
       }},
      {"resting rigid body",
       [](World& w) -> Body* {
         w.AddGround();
         RigidBody* b = w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.5f, 0.0f));
         // Stops after at most 1000 steps; the check that follows catches a box that has not
         // settled by then.
         w.StepUntil([b] { return b->AtRest(); }, 1000);
         EXPECT_TRUE(b->AtRest());
         return b;
       }},
      {"moving rigid body",
       [](World& w) -> Body* { return w.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 20.0f, 0.0f)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(SensorWorld(4));
    Body* body = c.build(world);
    // Out at x = 5 and only 0.1 long, level with the body's centre, so it crosses nothing in the
    // three scenes.
    Sensor* s = body->AttachSensor(Vec3(5.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.1f));
    ASSERT_NE(s, nullptr);
    // Plants an old hit. After the step depth and body must be gone, while point, normal and
    // material keep their marks.
    s->hitDepth = 0.7f;
    s->hitBody = body;
    s->hitPoint = kUntouchedPoint;
    s->hitNormal = kUntouchedNormal;
    s->hitMaterial = kUntouchedMaterial;
    world.Step();
    EXPECT_EQ(s->hitDepth, 0.0f);
    EXPECT_EQ(s->hitBody, nullptr);
    EXPECT_TRUE(Near(s->hitPoint, kUntouchedPoint, 0.0f));
    EXPECT_TRUE(Near(s->hitNormal, kUntouchedNormal, 0.0f));
    EXPECT_EQ(s->hitMaterial, kUntouchedMaterial);
  }
}

TEST(SensorsInTheStep, OnlyRigidBodiesProbeTheirPairs) {
  // A slab and a box overlap: the rigid side's sensor sees the other side, the animated
  // side's sensor is never tested. Each side has one primitive and so is probed through its
  // bounding box, which its own sensor widens: the slab's reaches up to y = 1.3, the box's
  // down to y = -1.01, and both sensors run from one of these faces to the other.
  struct Case {
    const char* name;
    bool rigidSlab;
    bool slabSees;
  };
  const Case cases[] = {{"animated slab", false, false}, {"rigid slab", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(SensorWorld(4), Vec3());
    Body* slab = nullptr;
    if (c.rigidSlab) {
      slab = world.AddBox(Vec3(10.0f, 1.0f, 10.0f), Vec3(0.0f, -0.5f, 0.0f), 100.0f);
    } else {
      slab = world.AddGround();
    }
    const DroppedBox box = BoxWithSensor(world, Vec3(0.0f, 0.49f, 0.0f), 1.0f);
    // Attached in both cases, even where it is not tested, since it is what raises the slab's
    // bound to 1.3.
    Sensor* up = slab->AttachSensor(Vec3(0.0f, -0.2f, 0.0f), Vec3(0.0f, 2.0f, 0.0f));
    Watch::Start(world.sim, {box.sensor, up});
    world.Step();
    ASSERT_GT(Watch::calls, 0);
    EXPECT_EQ(Watch::seen[0].hitBody, slab);
    EXPECT_NEAR(Watch::seen[0].hitDepth, 2.31f, 1e-4f);
    EXPECT_TRUE(Near(Watch::seen[0].hitPoint, Vec3(0.0f, 1.3f, 0.0f), 1e-4f));
    // Null for the animated slab although its segment crosses the box's bound: the kind of body
    // decides, not the geometry.
    EXPECT_EQ(Watch::seen[1].hitBody, c.slabSees ? box.body : nullptr);
    EXPECT_NEAR(Watch::seen[1].hitDepth, c.slabSees ? 2.31f : 0.0f, 1e-4f);
    if (c.slabSees) {
      EXPECT_TRUE(Near(Watch::seen[1].hitPoint, Vec3(0.0f, -1.01f, 0.0f), 1e-4f));
      EXPECT_TRUE(Near(Watch::seen[1].hitNormal, Vec3(0.0f, -1.0f, 0.0f), kTight));
    }
  }
}

}  // namespace
}  // namespace halvorn
