#include "collision/dispatch.h"

#include "collision/box_box.h"
#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "collision/tests/convex.h"
#include "collision/tests/pair_tests.h"
#include "collision/tests/triangle_tests.h"

namespace halvorn {

namespace {

using PairTest = void (*)(CollisionResult&, const TConvex&, const Transform&, const TConvex&,
                          const Transform&);

// A pair test that can also report every point of a face contact.
using ManifoldPairTest = void (*)(CollisionResult&, const TConvex&, const Transform&,
                                  const TConvex&, const Transform&, ContactManifold*);

struct DispatchEntry {
  PairTest test;                // none: the pair yields no contact
  bool reversed;                // call the test as (B, A) and mirror its answer
  ManifoldPairTest manifold{};  // the same test with a manifold, where there is one
};

// The triangle-list tests take no transform for the list: its vertices are world
// coordinates.
template <void (*ListTest)(CollisionResult&, const TConvex&, const Transform&, const TConvex&)>
void AgainstList(CollisionResult& result, const TConvex& a, const Transform& ta,
                 const TConvex& list, const Transform&) {
  ListTest(result, a, ta, list);
}

void CapsuleAgainstList(CollisionResult& result, const TConvex& capsule, const Transform& ta,
                        const TConvex& list, const Transform&, ContactManifold* manifold) {
  CylinderTriangleListTest(result, capsule, ta, list, manifold);
}

void BoxAgainstList(CollisionResult& result, const TConvex& box, const Transform& ta,
                    const TConvex& list, const Transform&, ContactManifold* manifold) {
  BoxTriangleListTest(result, box, ta, list, manifold);
}

// The convex test in the pair-test form; a face contact fills the manifold.
void ConvexPairTest(CollisionResult& result, const TConvex& a, const Transform& ta,
                    const TConvex& b, const Transform& tb, ContactManifold* manifold) {
  ConvexConvexTest(result, a, ta, b, tb, manifold);
}

// The hull-triangle-list test in the pair-test form: the triangles are in world
// coordinates, so B's transform is not used; a face contact fills the manifold.
void ConvexListPairTest(CollisionResult& result, const TConvex& a, const Transform& ta,
                        const TConvex& b, const Transform&, ContactManifold* manifold) {
  ConvexTriangleListTest(result, a, ta, b, manifold);
}

// Type codes run from 0 to ConvexHull; anything outside has no test.
constexpr int kTypeCodeCount = ConvexHull + 1;

// Rows are A's type, columns B's. A body holding a single triangle may come first in a pair,
// so triangles are tested either way round; a triangle list (the terrain) is only ever B.
struct DispatchTable {
  DispatchEntry entry[kTypeCodeCount][kTypeCodeCount] = {};

  constexpr DispatchTable() {
    entry[Box][Box] = {nullptr, false, BoxBoxTest};
    entry[Box][Sphere] = {nullptr, false, BoxSphereTest};
    entry[Box][Cylinder] = {nullptr, false, BoxCylinderTest};
    entry[Sphere][Box] = {nullptr, true, BoxSphereTest};
    entry[Sphere][Sphere] = {nullptr, false, SphereSphereTest};
    entry[Sphere][Cylinder] = {nullptr, true, CylinderSphereTest};
    entry[Cylinder][Box] = {nullptr, true, BoxCylinderTest};
    entry[Cylinder][Sphere] = {nullptr, false, CylinderSphereTest};
    entry[Cylinder][Cylinder] = {CylinderCylinderTest, false};
    entry[Box][Triangle] = {nullptr, false, BoxTriangleTest};
    entry[Sphere][Triangle] = {SphereSingleTriangleTest, false};
    entry[Cylinder][Triangle] = {CylinderSingleTriangleTest, false};
    entry[Triangle][Box] = {nullptr, true, BoxTriangleTest};
    entry[Triangle][Sphere] = {SphereSingleTriangleTest, true};
    entry[Triangle][Cylinder] = {CylinderSingleTriangleTest, true};
    entry[Box][TriangleList] = {nullptr, false, BoxAgainstList};
    entry[Sphere][TriangleList] = {AgainstList<SphereTriangleListTest>, false};
    entry[Cylinder][TriangleList] = {nullptr, false, CapsuleAgainstList};
    entry[Box][ConvexHull] = {nullptr, false, ConvexPairTest};
    entry[ConvexHull][Box] = {nullptr, true, ConvexPairTest};
    entry[ConvexHull][ConvexHull] = {nullptr, false, ConvexPairTest};
    entry[ConvexHull][TriangleList] = {nullptr, false, ConvexListPairTest};
    // Round shapes against a hull: the hull's tests run with the hull first.
    entry[ConvexHull][Sphere] = {nullptr, false, HullSphereTest};
    entry[Sphere][ConvexHull] = {nullptr, true, HullSphereTest};
    entry[ConvexHull][Cylinder] = {nullptr, false, HullCylinderTest};
    entry[Cylinder][ConvexHull] = {nullptr, true, HullCylinderTest};
  }
};

constexpr DispatchTable kDispatch;

// Turns an answer of the test run as (B, A) into one that reads (A, B).
void Mirror(CollisionResult& result) {
  result.normal.x = -result.normal.x;
  result.normal.y = -result.normal.y;
  result.normal.z = -result.normal.z;
  const Vec3 p = result.pointA;
  result.pointA = result.pointB;
  result.pointB = p;
}

inline bool IsKnownCode(int code) { return code >= 0 && code < kTypeCodeCount; }

// Runs the entry's test in the given order, with the manifold where the test fills one.
void RunTest(const DispatchEntry& e, CollisionResult& result, const TConvex& a, const Transform& ta,
             const TConvex& b, const Transform& tb, ContactManifold* manifold) {
  if (e.manifold != nullptr) {
    e.manifold(result, a, ta, b, tb, manifold);
  } else {
    e.test(result, a, ta, b, tb);
  }
}

}  // namespace

void Collide(CollisionResult& result, const TConvex& a, const Transform& ta, const TConvex& b,
             const Transform& tb, ContactManifold* manifold) {
  if (manifold != nullptr) manifold->count = 0;
  if (!IsKnownCode(a.type) || !IsKnownCode(b.type)) return;
  const DispatchEntry& e = kDispatch.entry[a.type][b.type];
  if (e.test == nullptr && e.manifold == nullptr) return;
  if (!e.reversed) {
    RunTest(e, result, a, ta, b, tb, manifold);
    return;
  }
  RunTest(e, result, b, tb, a, ta, manifold);
  if (!result.valid) return;
  Mirror(result);
  if (manifold != nullptr) MirrorManifold(*manifold);
}

}  // namespace halvorn
