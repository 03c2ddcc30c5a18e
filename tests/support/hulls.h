#pragma once

#include <vector>

#include "halvorn.h"

namespace halvorn {
namespace testing {

// The twelve corners of an icosahedron of the given circumradius about the origin.
std::vector<Vec3> IcosahedronPoints(float circumradius);
// The eight corners of a box of half extents h about the origin.
std::vector<Vec3> BoxPoints(const Vec3& h);

// Hull blocks built once for a test binary, from a simulator of their own.
struct HullLibrary {
  HullLibrary();
  ~HullLibrary();
  HullLibrary(const HullLibrary&) = delete;
  HullLibrary& operator=(const HullLibrary&) = delete;

  static const HullLibrary& Get();
  // A hull primitive of a block, at the identity local transform.
  static TConvex Shape(const HullData* hull);

  Simulator* sim = nullptr;
  HullData* cube = nullptr;         // half extents 0.5
  HullData* slab = nullptr;         // half extents (1, 0.25, 0.75)
  HullData* icosahedron = nullptr;  // circumradius 0.6
  HullData* ball = nullptr;         // 80 random points on a sphere of radius 0.5
  HullData* tetrahedron = nullptr;  // corner-cut unit cube corner, centred on its centroid
};

}  // namespace testing
}  // namespace halvorn
