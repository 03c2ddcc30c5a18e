// Every primitive pair test on random primitives and poses. An answer must be finite and
// follow the contact convention (unit normal from B towards A, pointB = pointA + depth *
// normal, depth no less than -kContactMargin), and pushing A along the normal by the depth
// must separate the pair. A violation aborts the run.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "collision/contact_manifold.h"
#include "collision/dispatch.h"
#include "fuzz/fuzz_input.h"
#include "halvorn.h"

namespace halvorn {
namespace fuzz {
namespace {

TConvex Primitive(FuzzInput& in) {
  TConvex g;
  switch (in.Pick(3)) {
    case 0:
      g.MakeBox(0.05f + in.Grid(0.0f, 4.0f), 0.05f + in.Grid(0.0f, 4.0f),
                0.05f + in.Grid(0.0f, 4.0f));
      break;
    case 1:
      g.MakeSphere(0.05f + in.Grid(0.0f, 4.0f));
      break;
    default:
      g.MakeCylinder(0.05f + in.Grid(0.0f, 2.0f), in.Grid(0.0f, 4.0f));
      break;
  }
  return g;
}

// Longest distance across the primitive, the scale of the tolerances.
float Extent(const TConvex& g) {
  switch (g.type) {
    case Box:
      return 2.0f * Length(g.HalfExtents());
    case Sphere:
      return 2.0f * g.Radius();
    default:
      return 2.0f * (g.Radius() + g.HalfHeight());
  }
}

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckConvention(const CollisionResult& r, float tolerance) {
  Check(IsFinite(r.pointA) && IsFinite(r.pointB) && IsFinite(r.normal) && std::isfinite(r.depth));
  Check(std::fabs(Length(r.normal) - 1.0f) <= 1e-4f);
  Check(r.depth >= -kContactMargin - tolerance);
  const Vec3 gap = r.pointB - (r.pointA + r.depth * r.normal);
  Check(Length(gap) <= tolerance);
}

}  // namespace
}  // namespace fuzz
}  // namespace halvorn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvorn;
  using namespace halvorn::fuzz;
  FuzzInput in(data, size);
  const TConvex a = Primitive(in);
  const TConvex b = Primitive(in);
  const Transform ta(in.Rotation(),
                     Vec3(in.Grid(-4.0f, 4.0f), in.Grid(-4.0f, 4.0f), in.Grid(-4.0f, 4.0f), 1.0f));
  Transform tb(in.Rotation(), Vec3(0.0f, 0.0f, 0.0f, 1.0f));
  // Half the time B sits on A's centre, where the fallbacks live.
  if (in.Pick(2)) tb.pos = ta.pos;
  const float tolerance = 1e-4f * (1.0f + Extent(a) + Extent(b) + Length(ta.pos));

  CollisionResult r;
  Collide(r, a, ta, b, tb);
  if (!r.valid) return 0;
  CheckConvention(r, tolerance);
  // Box against box is the contact rebuild's; its separation is checked there.
  if (a.type == Box && b.type == Box) return 0;
  Transform pushed = ta;
  pushed.pos += r.depth * r.normal;
  CollisionResult after;
  Collide(after, a, pushed, b, tb);
  Check(!after.valid || after.depth <= 10.0f * tolerance);
  return 0;
}
