#pragma once

// The height-field ground of the terrain<N> scene: 64 x 64 square cells of 1.5 m over
// x, z in [-48, 48], vertex heights 1.5 sin(x / 7) cos(z / 9), each cell split along its
// (x0, z0)-(x1, z1) diagonal into two triangles facing up.

#include "halvorn.h"
#include "penetration.h"

namespace halvorn {
namespace bench {

constexpr int kTerrainCells = 64;
constexpr double kTerrainCell = 1.5;
constexpr double kTerrainHalfWidth = 48.0;
constexpr double kTerrainLift = 3.0;  // terrain<N> bodies stand this much above pile<N>'s

// The smooth height function the vertices sample.
double TerrainHeight(double x, double z);
// The mesh's own surface at (x, z): the plane of the triangle over the point; NaN outside
// the terrain's footprint.
double TerrainMeshHeight(double x, double z);

// Gives the simulator the height-field terrain; false when it was refused.
bool AddTerrainGround(Simulator& sim);

// How deep the deepest corner of a box lies below the mesh surface at the corner's x, z,
// for a box whose centre is above the height function; minus infinity for other shapes.
double TerrainGroundPenetration(const WorldShape& shape);

}  // namespace bench
}  // namespace halvorn
