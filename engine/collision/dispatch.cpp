#include "collision/dispatch.h"

#include "collision/box_box.h"
#include "collision/geometry.h"
#include "collision/tests/pair_tests.h"

namespace halvorn {

namespace {

using PairTest = void (*)(CollisionResult&, const TConvex&, const Transform&, const TConvex&,
                          const Transform&);

struct DispatchEntry {
  PairTest test;  // none: the pair yields no contact
  bool reversed;  // call the test as (B, A) and mirror its answer
};

// Type codes run from 0 to ConvexHull; anything outside has no test.
constexpr int kTypeCodeCount = ConvexHull + 1;

// Rows are A's type, columns B's. A pair with a triangle, triangle list or hull has no entry
// and so yields no contact.
struct DispatchTable {
  DispatchEntry entry[kTypeCodeCount][kTypeCodeCount] = {};

  constexpr DispatchTable() {
    entry[Box][Box] = {BoxBoxTest, false};
    entry[Box][Sphere] = {BoxSphereTest, false};
    entry[Box][Cylinder] = {BoxCylinderTest, false};
    entry[Sphere][Box] = {BoxSphereTest, true};
    entry[Sphere][Sphere] = {SphereSphereTest, false};
    entry[Sphere][Cylinder] = {CylinderSphereTest, true};
    entry[Cylinder][Box] = {BoxCylinderTest, true};
    entry[Cylinder][Sphere] = {CylinderSphereTest, false};
    entry[Cylinder][Cylinder] = {CylinderCylinderTest, false};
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

}  // namespace

void Collide(CollisionResult& result, const TConvex& a, const Transform& ta, const TConvex& b,
             const Transform& tb) {
  if (!IsKnownCode(a.type) || !IsKnownCode(b.type)) return;
  const DispatchEntry& e = kDispatch.entry[a.type][b.type];
  if (e.test == nullptr) return;
  if (!e.reversed) {
    e.test(result, a, ta, b, tb);
    return;
  }
  e.test(result, b, tb, a, ta);
  if (result.valid) Mirror(result);
}

}  // namespace halvorn
