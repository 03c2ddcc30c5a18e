#pragma once

#include "collision/geometry.h"
#include "math/mat3.h"

namespace halvorn {

// Volume and inertia tensor of a solid primitive filled at density 1, the inertia taken
// about its body's origin (the primitive's local transform applied). `valid` is false for a
// primitive without a volume of its own (triangles, triangle lists, hulls) or with a size
// that is not above 0.
struct ShapeMass {
  bool valid = false;
  float volume = 0.0f;
  Mat3 inertia = Mat3::Zero();
};

ShapeMass UnitDensityMass(const TConvex& shape);

}  // namespace halvorn
