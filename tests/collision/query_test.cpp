/*
 * Checks the Simulator's ray and box queries, first against answers worked out by hand for single
 * shapes, triangle lists and terrain, then against an exhaustive scan of a random scene. Helpers
 * put bodies into a world sized by QueryRoom, and the tests compare the hit, count or set of
 * bodies that a query on it returns. Callbacks get their state through a user pointer, which the
 * tests use to count calls or to collect bodies in a set. The last test covers refused input: the
 * return value, the log text and the caller's hit staying as it was.
 */
#include "collision/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collision/mesh_triangle.h"
#include "support/hulls.h"
#include "support/rotation.h"
#include "support/world.h"

namespace halvorn {
namespace testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// RandomQueriesAgreeWithBruteForce casts rng() % 5 to this type, so the values must stay
// contiguous from zero, and that 5 must follow any change in their number.
enum class Shape { kBox, kSphere, kCapsule, kTwoBoxes, kHull };

// An animated body (it stays where it is put) of one shape, at p under rotation r.
AnimatedBody* Place(Simulator* sim, Shape shape, const Vec3& p, const Mat3& r = Mat3::Identity(),
                    const Vec3& size = Vec3(2.0f, 2.0f, 2.0f)) {
  AnimatedBody* body = sim->CreateAnimatedBody();
  TConvex* g = body->AttachGeometry();
  // Sizes are full sizes, not half extents: size.x is a box's width or a sphere's diameter. For a
  // capsule, size.x is the diameter and size.y the length between the cap centres, so (1, 2)
  // reaches 2 / 2 + 0.5 = 1.5 from the centre along y.
  switch (shape) {
    case Shape::kBox:
      g->MakeBox(size.x, size.y, size.z);
      break;
    case Shape::kSphere:
      g->MakeSphere(size.x);
      break;
    case Shape::kCapsule:
      g->MakeCylinder(size.x, size.y);
      break;
    case Shape::kHull:  // the hull library's cube of half extents 0.5, whatever the size
      g->MakeHull(HullLibrary::Get().cube, HullLibrary::Get().cube->byteSize);
      break;
    // The centres lie one width to either side of the body's origin, which leaves a gap of one
    // width between the boxes: with size.x = 2 they span x from -3 to -1 and from 1 to 3.
    case Shape::kTwoBoxes: {
      g->MakeBox(size.x, size.y, size.z);
      g->SetTransform(Transform(Mat3::Identity(), Vec3(-size.x, 0.0f, 0.0f, 1.0f)));
      TConvex* h = body->AttachGeometry();
      h->MakeBox(size.x, size.y, size.z);
      h->SetTransform(Transform(Mat3::Identity(), Vec3(size.x, 0.0f, 0.0f, 1.0f)));
      break;
    }
  }
  // This has to follow the last AttachGeometry and SetTransform, since the bounds are taken over
  // the primitives as they are at this point.
  body->RecomputeBounds();
  body->transform.rot = r;
  body->SetPosition(Vec3(p.x, p.y, p.z, 1.0f));
  return body;
}

// A floor of two world triangles at height y over [-5, 5] in x and z.
struct Floor {
  Vec3 vertices[4];
  // The two triangles share the diagonal from vertex 0 to vertex 2, so together they cover the
  // square without a gap.
  MeshTriangle triangles[2] = {{0, 1, 2, 0, 0, 0}, {0, 2, 3, 0, 0, 0}};
  int32_t indices[2] = {0, 1};

  AnimatedBody* Place(Simulator* sim, float y) {
    vertices[0] = Vec3(-5.0f, y, -5.0f);
    vertices[1] = Vec3(5.0f, y, -5.0f);
    vertices[2] = Vec3(5.0f, y, 5.0f);
    vertices[3] = Vec3(-5.0f, y, 5.0f);
    AnimatedBody* body = sim->CreateAnimatedBody();
    // The list is built from pointers to this object's own arrays, and the tests keep the Floor in
    // scope for as long as they query the body.
    body->AttachGeometry()->SetTriangleList(indices, 2, triangles, vertices);
    body->RecomputeBounds();
    return body;
  }
};

// Three primitives per body leave room for kTwoBoxes, which attaches two. The body count has to
// include a floor: the random test asks for 400 and creates one floor and 399 shapes.
SimulatorSizeInfo QueryRoom(int32_t bodies) {
  SimulatorSizeInfo info = RoomFor(bodies, bodies);
  info.geometriesCount = 3 * bodies;
  info.overlapPairsCount = 10;
  return info;
}

// The fourth component, which positions set to 1, is not compared. The strings only label a
// failure.
void ExpectNear(const Vec3& a, const Vec3& b, const char* what, const char* name) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what << ": " << name;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what << ": " << name;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what << ": " << name;
}

TEST(Query, RayCastKnownAnswersPerPrimitiveKind) {
  // origin and point are relative to the body's position, which the test adds to both, while
  // direction and normal are world directions. The hull cases leave size empty because Place
  // ignores it for hulls.
  struct Case {
    const char* name;
    Shape shape;
    Mat3 rotation;
    Vec3 size;
    Vec3 origin, direction;
    float distance;
    Vec3 point, normal;
  };
  // A quarter turn about y swaps the extents along x and z. The 4 x 2 x 2 box then reaches only 1
  // along x, so a ray from x = -5 meets it at x = -1 after 4 units, not at -2 after 3.
  const Mat3 quarterY = RotationAbout(Vec3(0, 1, 0), 1.5707964f);
  const Case cases[] = {
      {"box face", Shape::kBox, Mat3::Identity(), Vec3(2, 2, 2), Vec3(-5, 0.3f, 0), Vec3(3, 0, 0),
       4.0f, Vec3(-1, 0.3f, 0), Vec3(-1, 0, 0)},
      {"turned long box", Shape::kBox, quarterY, Vec3(4, 2, 2), Vec3(-5, 0, 0), Vec3(1, 0, 0), 4.0f,
       Vec3(-1, 0, 0), Vec3(-1, 0, 0)},
      {"box from above", Shape::kBox, Mat3::Identity(), Vec3(2, 2, 2), Vec3(0.5f, 7, 0),
       Vec3(0, -1, 0), 6.0f, Vec3(0.5f, 1, 0), Vec3(0, 1, 0)},
      {"origin inside a box", Shape::kBox, Mat3::Identity(), Vec3(2, 2, 2), Vec3(0.2f, 0, 0),
       Vec3(0, 0, 1), 0.0f, Vec3(0.2f, 0, 0), Vec3(0, 0, -1)},
      {"sphere", Shape::kSphere, Mat3::Identity(), Vec3(2, 0, 0), Vec3(0, 10, 0), Vec3(0, -1, 0),
       9.0f, Vec3(0, 1, 0), Vec3(0, 1, 0)},
      {"capsule side", Shape::kCapsule, Mat3::Identity(), Vec3(1, 2, 0), Vec3(-5, 0.5f, 0),
       Vec3(1, 0, 0), 4.5f, Vec3(-0.5f, 0.5f, 0), Vec3(-1, 0, 0)},
      {"capsule cap", Shape::kCapsule, Mat3::Identity(), Vec3(1, 2, 0), Vec3(0, 10, 0),
       Vec3(0, -1, 0), 8.5f, Vec3(0, 1.5f, 0), Vec3(0, 1, 0)},
      {"lying capsule cap", Shape::kCapsule, RotationAbout(Vec3(0, 0, 1), 1.5707964f),
       Vec3(1, 2, 0), Vec3(-10, 0, 0), Vec3(1, 0, 0), 8.5f, Vec3(-1.5f, 0, 0), Vec3(-1, 0, 0)},
      {"hull cube", Shape::kHull, Mat3::Identity(), Vec3(), Vec3(0.1f, 0.2f, -5), Vec3(0, 0, 1),
       4.5f, Vec3(0.1f, 0.2f, -0.5f), Vec3(0, 0, -1)},
      {"turned hull cube", Shape::kHull, RotationAbout(Vec3(0, 0, 1), 0.5f), Vec3(),
       Vec3(0.1f, 0.2f, 3), Vec3(0, 0, -1), 2.5f, Vec3(0.1f, 0.2f, 0.5f), Vec3(0, 0, 1)},
      {"second of two boxes", Shape::kTwoBoxes, Mat3::Identity(), Vec3(2, 2, 2), Vec3(2, 9, 0),
       Vec3(0, -1, 0), 8.0f, Vec3(2, 1, 0), Vec3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    // A new world for each case keeps the earlier shapes out of the ray's way.
    World world(QueryRoom(4));
    // A position away from the origin makes an answer given in the body's own frame fail.
    const Vec3 at(3.0f, -2.0f, 1.0f, 1.0f);
    Body* body = Place(world.sim, c.shape, at, c.rotation, c.size);
    RayHit hit;
    ASSERT_TRUE(world.sim->RayCast(c.origin + at, c.direction, kInf, QueryFilter(), hit)) << c.name;
    EXPECT_EQ(hit.body, body) << c.name;
    // Distance is in world units, not in multiples of the direction: the first case has a
    // direction of length 3 and still expects 4.
    EXPECT_NEAR(hit.distance, c.distance, 1e-4f) << c.name;
    ExpectNear(hit.point, c.point + at, "point", c.name);
    ExpectNear(hit.normal, c.normal, "normal", c.name);
    // A distance of 4 gives a ray of length 3.959, which ends before the surface. The case that
    // starts inside the box has distance 0, so its length becomes -0.001, and a negative length is
    // refused, which also returns false.
    EXPECT_FALSE(world.sim->RayCast(c.origin + at, c.direction, c.distance * 0.99f - 1e-3f,
                                    QueryFilter(), hit))
        << c.name << ": too short";
    // A hundred directions further on, the origin has passed the shape and the ray leads away from
    // it, so a surface behind the origin must not count.
    EXPECT_FALSE(world.sim->RayCast(c.origin + at + c.direction * 100.0f, c.direction, kInf,
                                    QueryFilter(), hit))
        << c.name << ": starting beyond it";
  }
}

// Both triangles are wound so that the cross product of their edges points along -y. The test
// expects +y from above and -y from below, so the reported normal faces the side the ray comes
// from, whatever the winding.
TEST(Query, RayCastMeetsTriangleListsFromEitherSide) {
  World world(QueryRoom(4));
  Floor floor;
  Body* body = floor.Place(world.sim, 1.0f);
  RayHit hit;
  ASSERT_TRUE(world.sim->RayCast(Vec3(1, 4, 2), Vec3(0, -2, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, body);
  // The hit names the whole triangle list as its primitive, not the single triangle that was met.
  EXPECT_EQ(hit.primitive, body->geometry.firstGeometry);
  EXPECT_NEAR(hit.distance, 3.0f, 1e-5f);
  ExpectNear(hit.normal, Vec3(0, 1, 0), "normal", "from above");
  ASSERT_TRUE(world.sim->RayCast(Vec3(-3, -1, 4), Vec3(0, 1, 0), kInf, QueryFilter(), hit));
  ExpectNear(hit.normal, Vec3(0, -1, 0), "normal", "from below");
  ExpectNear(hit.point, Vec3(-3, 1, 4), "point", "from below");
  // The floor ends at x = 5, so a ray down at x = 6 passes it.
  EXPECT_FALSE(world.sim->RayCast(Vec3(6, 4, 0), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
}

// A height field rising along x: height 0.5 * x over [0, 8] in x and z.
bool SetSlope(Simulator* sim, std::vector<float>& heights) {
  HeightField field;
  // Nine samples at spacing 1 make eight cells, which is why the field ends at 8.
  field.columns = 9;
  field.rows = 9;
  field.cellSize = 1.0f;
  heights.assign(81, 0.0f);
  for (int z = 0; z < 9; ++z) {
    // Samples lie row by row along x, so sample (x, z) is at z * 9 + x; with the two swapped the
    // slope would rise along z instead.
    for (int x = 0; x < 9; ++x) heights[z * 9 + x] = 0.5f * x;
  }
  // The field gets a bare pointer, so the samples live in the caller's vector, which stays in
  // scope during its queries, and not in a local of this function.
  field.heights = heights.data();
  return sim->SetTerrainHeightField(field);
}

TEST(Query, TheTerrainAnswersAsTheTerrainBody) {
  World world(QueryRoom(4));
  std::vector<float> heights;
  ASSERT_TRUE(SetSlope(world.sim, heights));
  Body* box = Place(world.sim, Shape::kBox, Vec3(6.5f, 8.0f, 4.0f));
  RayHit hit;
  // At x = 3 the slope is 1.5 high, so a ray from height 10 travels 8.5. A rise of 0.5 per unit of
  // x gives a normal along (-0.5, 1, 0).
  ASSERT_TRUE(
      world.sim->RayCast(Vec3(3.0f, 10.0f, 2.5f), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, &world.sim->terrainBody);
  // A terrain hit carries no primitive, so code that reads hit.primitive has to allow for null.
  EXPECT_EQ(hit.primitive, nullptr);
  EXPECT_NEAR(hit.distance, 8.5f, 1e-4f);
  ExpectNear(hit.normal, Normalized(Vec3(-0.5f, 1.0f, 0.0f)), "normal", "slope");
  QueryFilter noTerrain;
  noTerrain.terrainClass = false;
  // The box spans x from 5.5 to 7.5, so with the terrain filtered out nothing is left under x = 3.
  EXPECT_FALSE(world.sim->RayCast(Vec3(3.0f, 10.0f, 2.5f), Vec3(0, -1, 0), kInf, noTerrain, hit));
  ASSERT_TRUE(
      world.sim->RayCast(Vec3(6.5f, 20.0f, 4.0f), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, box) << "the box above the slope is met first";
  int32_t count = 0;
  auto counter = [](const RayHit&, void* user) {
    ++*static_cast<int32_t*>(user);
    return true;
  };
  // The two hits are the box and the terrain. At z = 4 the ray runs down a border between cells,
  // and the terrain still counts once.
  EXPECT_EQ(world.sim->RayCastAll(Vec3(6.5f, 20.0f, 4.0f), Vec3(0, -1, 0), kInf, QueryFilter(),
                                  counter, &count),
            2);
  std::set<Body*> listed;
  auto gather = [](Body* b, void* user) {
    static_cast<std::set<Body*>*>(user)->insert(b);
    return true;
  };
  // Over the cell from x = 1 to 2 the triangles' boxes span heights 0.5 to 1.
  EXPECT_EQ(world.sim->OverlapBox(Vec3(1.2f, 2, 1.2f), Vec3(1.8f, 3, 1.8f), QueryFilter(), gather,
                                  &listed),
            0);
  EXPECT_EQ(world.sim->OverlapBox(Vec3(1.2f, 0.6f, 1.2f), Vec3(1.8f, 0.7f, 1.8f), QueryFilter(),
                                  gather, &listed),
            1);
  // The set was not cleared after the query that returned 0, so a body wrongly passed to the
  // callback there would show up here.
  EXPECT_EQ(listed, std::set<Body*>{&world.sim->terrainBody});
}

TEST(Query, FilterAndAllHits) {
  World world(QueryRoom(4));
  Body* near = Place(world.sim, Shape::kBox, Vec3(0, 0, 0));
  Body* far = Place(world.sim, Shape::kSphere, Vec3(5, 0, 0));
  near->SetResponseClass(3);
  QueryFilter skipThree;
  // Each response class is one bit of a 64-bit mask. The one being shifted is 64 bits wide too, so
  // the same expression works for classes from 32 up.
  skipThree.classes &= ~(uint64_t{1} << 3);
  RayHit hit;
  ASSERT_TRUE(world.sim->RayCast(Vec3(-9, 0, 0), Vec3(1, 0, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, near);
  ASSERT_TRUE(world.sim->RayCast(Vec3(-9, 0, 0), Vec3(1, 0, 0), kInf, skipThree, hit));
  EXPECT_EQ(hit.body, far);
  // The sphere at x = 5 has radius 1, so its near side is at 4, which is 13 from -9.
  EXPECT_NEAR(hit.distance, 13.0f, 1e-5f);

  std::set<Body*> met;
  auto collect = [](const RayHit& h, void* user) {
    static_cast<std::set<Body*>*>(user)->insert(h.body);
    return true;
  };
  EXPECT_EQ(
      world.sim->RayCastAll(Vec3(-9, 0, 0), Vec3(1, 0, 0), kInf, QueryFilter(), collect, &met), 2);
  // Comparing sets leaves the order in which the callback gets the hits open.
  EXPECT_EQ(met, (std::set<Body*>{near, far}));
  auto first = [](const RayHit&, void*) { return false; };
  // The hit whose callback returned false is itself counted, hence 1 and not 0.
  EXPECT_EQ(
      world.sim->RayCastAll(Vec3(-9, 0, 0), Vec3(1, 0, 0), kInf, QueryFilter(), first, nullptr), 1)
      << "a callback returning false ends the query";

  std::set<Body*> overlapping;
  auto gather = [](Body* b, void* user) {
    static_cast<std::set<Body*>*>(user)->insert(b);
    return true;
  };
  // The query box ends at x = 4.5 and so reaches half a unit into the sphere, which begins at 4.
  EXPECT_EQ(world.sim->OverlapBox(Vec3(-2, -2, -2), Vec3(4.5f, 2, 2), QueryFilter(), gather,
                                  &overlapping),
            2);
  overlapping.clear();
  EXPECT_EQ(
      world.sim->OverlapBox(Vec3(-2, -2, -2), Vec3(4.5f, 2, 2), skipThree, gather, &overlapping),
      1);
  EXPECT_EQ(overlapping, std::set<Body*>{far});
}

// The callback runs once per body even when several of its primitives overlap. The second query
// lies between the boxes, inside the extent of the body as a whole, and finds nothing, so the
// overlap is decided per primitive.
TEST(Query, ABodyOfManyPrimitivesOverlapsOnce) {
  World world(QueryRoom(4));
  Body* pair = Place(world.sim, Shape::kTwoBoxes, Vec3(0, 0, 0));
  int32_t calls = 0;
  auto count = [](Body*, void* user) {
    ++*static_cast<int32_t*>(user);
    return true;
  };
  EXPECT_EQ(world.sim->OverlapBox(Vec3(-5, -5, -5), Vec3(5, 5, 5), QueryFilter(), count, &calls),
            1);
  EXPECT_EQ(calls, 1);
  (void)pair;
  EXPECT_EQ(
      world.sim->OverlapBox(Vec3(-0.5f, -5, -5), Vec3(0.5f, 5, 5), QueryFilter(), count, &calls), 0)
      << "the gap between the two boxes";
}

TEST(Query, QueriesSeeBodiesWhereTheyAreNow) {
  World world(QueryRoom(4));
  world.AddGround();
  RigidBody* box = world.AddBox(Vec3(1, 1, 1), Vec3(0, 5, 0));
  RayHit hit;
  ASSERT_TRUE(world.sim->RayCast(Vec3(0, 20, 0), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, box);
  // The box is 1 high and centred at 5, so its top is at 5.5, and 20 - 5.5 = 14.5.
  EXPECT_NEAR(hit.distance, 14.5f, 1e-4f);
  world.Step(10);
  ASSERT_TRUE(world.sim->RayCast(Vec3(0, 20, 0), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  EXPECT_NEAR(hit.distance, 20.0f - box->GetPosition().y - 0.5f, 1e-4f) << "after steps";
  // No step runs between this move and the next ray, so the query itself has to take account of
  // the new position. The top is now at 2.5, which gives 17.5.
  box->SetPosition(Vec3(3, 2, 0, 1));
  ASSERT_TRUE(world.sim->RayCast(Vec3(3, 20, 0), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  EXPECT_EQ(hit.body, box);
  EXPECT_NEAR(hit.distance, 17.5f, 1e-4f) << "after SetPosition";
  world.sim->DestroyRigidBody(box);
  ASSERT_TRUE(world.sim->RayCast(Vec3(3, 20, 0), Vec3(0, -1, 0), kInf, QueryFilter(), hit));
  // The pointer is only compared here; after DestroyRigidBody it must not be dereferenced. The ray
  // still has to meet something, which is the ground below.
  EXPECT_NE(hit.body, box) << "a destroyed body is gone";
}

// Every primitive of every body, tested one by one.
struct BruteForce {
  Simulator* sim;
  template <typename F>
  void ForEachPrimitive(F f) const {
    for (AnimatedBody* b = sim->animatedBodies.head; b != nullptr; b = b->next) {
      for (TConvex* g = b->geometry.firstGeometry; g != nullptr; g = g->next) f(*b, *g);
    }
  }
  bool Closest(const Vec3& o, const Vec3& d, RayHit& best) const {
    bool found = false;
    ForEachPrimitive([&](Body& b, TConvex& g) {
      RayHit hit;
      // The strict comparison keeps the first of several equally near primitives, and best is left
      // alone if nothing is hit. The distances compare with those of RayCast only if d has unit
      // length.
      if (RayPrimitive(o, d, kInf, g, b, hit) && (!found || hit.distance < best.distance)) {
        best = hit;
        found = true;
      }
    });
    return found;
  }
  // Overlap means that the world boxes of the primitives meet the query box, not their exact
  // shapes, and boxes that only touch count as well. A primitive for which PrimitiveWorldBox
  // returns false is skipped.
  std::set<Body*> Overlapping(const Vec3& lo, const Vec3& hi) const {
    std::set<Body*> bodies;
    ForEachPrimitive([&](Body& b, TConvex& g) {
      Vec3 min, max;
      if (!PrimitiveWorldBox(g, b, min, max)) return;
      if (min.x <= hi.x && lo.x <= max.x && min.y <= hi.y && lo.y <= max.y && min.z <= hi.z &&
          lo.z <= max.z) {
        bodies.insert(&b);
      }
    });
    return bodies;
  }
};

TEST(Query, RandomQueriesAgreeWithBruteForce) {
  World world(QueryRoom(400));
  // The fixed seed repeats the scene from run to run, but not across compilers: the order in which
  // call arguments draw from rng is unspecified, and so is the exact output of the distributions.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> coord(-30.0f, 30.0f);
  std::uniform_real_distribution<float> extent(0.2f, 3.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  Floor floor;
  floor.Place(world.sim, -31.0f);
  for (int i = 0; i < 399; ++i) {
    const Shape shape = static_cast<Shape>(rng() % 5);
    // Adding 1.5 keeps the axis's z at 0.5 or more, so the axis can't be the zero vector.
    const Mat3 r = RotationAbout(Vec3(unit(rng), unit(rng), unit(rng) + 1.5f), 3.0f * unit(rng));
    Place(world.sim, shape, Vec3(coord(rng), coord(rng), coord(rng)), r,
          Vec3(extent(rng), extent(rng), extent(rng)));
  }
  const BruteForce brute{world.sim};
  int hits = 0;
  for (int i = 0; i < 500; ++i) {
    // Halfway, a third of the bodies move: the index refits its boxes.
    if (i == 250) {
      // Every third body in list order is moved, after 250 rounds of queries have already run
      // against the old positions.
      int n = 0;
      for (AnimatedBody* b = world.sim->animatedBodies.head; b != nullptr; b = b->next) {
        if (n++ % 3 == 0) b->SetPosition(Vec3(coord(rng), coord(rng), coord(rng), 1.0f));
      }
    }
    const Vec3 o(coord(rng), coord(rng), coord(rng));
    const Vec3 d = Normalized(Vec3(unit(rng), unit(rng), unit(rng)));
    RayHit expected, got;
    const bool want = brute.Closest(o, d, expected);
    ASSERT_EQ(world.sim->RayCast(o, d, kInf, QueryFilter(), got), want) << "ray " << i;
    if (want) {
      ++hits;
      // The query makes its own unit direction, which may differ in the last bit.
      const float tolerance = 1e-5f * std::max(1.0f, expected.distance);
      EXPECT_NEAR(got.distance, expected.distance, tolerance) << "ray " << i;
      // Two primitives can be equally near, for example when the origin lies inside two
      // overlapping boxes and both distances are 0. Another primitive is then accepted if a direct
      // test of it gives the expected distance.
      if (got.primitive != expected.primitive) {
        RayHit other;
        ASSERT_TRUE(RayPrimitive(o, d, kInf, *got.primitive, *got.body, other));
        EXPECT_NEAR(other.distance, expected.distance, tolerance) << "ray " << i << ": a tie";
      }
    }

    const Vec3 lo(coord(rng), coord(rng), coord(rng));
    // The added sides are positive, about 0.6 to 9 long, so the minimum never exceeds the maximum
    // and the query is not refused.
    const Vec3 hi = lo + Vec3(extent(rng), extent(rng), extent(rng)) * 3.0f;
    std::set<Body*> listed;
    auto gather = [](Body* b, void* user) {
      static_cast<std::set<Body*>*>(user)->insert(b);
      return true;
    };
    world.sim->OverlapBox(lo, hi, QueryFilter(), gather, &listed);
    EXPECT_EQ(listed, brute.Overlapping(lo, hi)) << "box " << i;
  }
  // Without this, a scene in which every ray missed would pass while comparing no distances.
  EXPECT_GT(hits, 50) << "the rays must meet something to compare";
}

TEST(Query, BadRaysAndBoxesAreRefused) {
  World world(QueryRoom(4));
  Place(world.sim, Shape::kBox, Vec3(0, 0, 0));
  LogCapture log(world.sim);
  auto none = [](const RayHit&, void*) { return true; };
  auto any = [](Body*, void*) { return true; };
  struct Case {
    const char* name;
    Vec3 origin, direction;
    float length;
    const char* message;
  };
  const Case rays[] = {
      {"NaN origin", Vec3(kNaN, 0, 0), Vec3(1, 0, 0), kInf, "ray is not finite"},
      {"infinite direction", Vec3(-5, 0, 0), Vec3(kInf, 0, 0), kInf, "ray is not finite"},
      {"zero direction", Vec3(-5, 0, 0), Vec3(0, 0, 0), kInf, "ray has no direction"},
      {"negative length", Vec3(-5, 0, 0), Vec3(1, 0, 0), -1.0f, "ray length is negative or NaN"},
      {"NaN length", Vec3(-5, 0, 0), Vec3(1, 0, 0), kNaN, "ray length is negative or NaN"},
  };
  for (const Case& c : rays) {
    log.Clear();
    RayHit hit;
    // A marker value: a refused RayCast must leave the caller's hit as it was.
    hit.distance = 7.0f;
    EXPECT_FALSE(world.sim->RayCast(c.origin, c.direction, c.length, QueryFilter(), hit)) << c.name;
    EXPECT_EQ(hit.distance, 7.0f) << c.name;
    // Refusal is -1, distinct from the 0 of a valid query that meets nothing.
    EXPECT_EQ(world.sim->RayCastAll(c.origin, c.direction, c.length, QueryFilter(), none, nullptr),
              -1)
        << c.name;
    // One message comes from RayCast and one from RayCastAll; only the text of the first is
    // compared below.
    ASSERT_EQ(log.messages().size(), 2u) << c.name;
    EXPECT_EQ(log.messages()[0], std::string("Simulator::RayCast - error: ") + c.message + "\n");
  }
  struct BoxCase {
    const char* name;
    Vec3 min, max;
    const char* message;
  };
  const BoxCase boxes[] = {
      {"NaN corner", Vec3(0, kNaN, 0), Vec3(1, 1, 1), "box is not finite"},
      {"infinite corner", Vec3(0, 0, 0), Vec3(1, kInf, 1), "box is not finite"},
      {"inside out", Vec3(0, 2, 0), Vec3(1, 1, 1), "box minimum exceeds its maximum"},
  };
  for (const BoxCase& c : boxes) {
    log.Clear();
    EXPECT_EQ(world.sim->OverlapBox(c.min, c.max, QueryFilter(), any, nullptr), -1) << c.name;
    ASSERT_EQ(log.messages().size(), 1u) << c.name;
    EXPECT_EQ(log.messages()[0], std::string("Simulator::OverlapBox - error: ") + c.message + "\n");
  }
  log.Clear();
  // A null callback is refused in the same way, with -1 and one message from each of the two
  // calls.
  EXPECT_EQ(world.sim->OverlapBox(Vec3(), Vec3(1, 1, 1), QueryFilter(), nullptr, nullptr), -1);
  EXPECT_EQ(world.sim->RayCastAll(Vec3(), Vec3(1, 0, 0), kInf, QueryFilter(), nullptr, nullptr),
            -1);
  EXPECT_EQ(log.messages().size(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace halvorn
