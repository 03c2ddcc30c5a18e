/*
 * Samples one smooth height function at the grid vertices to build the simulator's terrain, and
 * measures box corners against the same surface. Both sides take the grid constants and vertex
 * heights from the same place, so a measured depth refers to the triangles handed to the
 * simulator, not to the smooth curve between vertices.
 */
#include "terrain_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halvorn {
namespace bench {

double TerrainHeight(double x, double z) { return 1.5 * std::sin(x / 7.0) * std::cos(z / 9.0); }

double TerrainMeshHeight(double x, double z) {
  const double fx = (x + kTerrainHalfWidth) / kTerrainCell;
  const double fz = (z + kTerrainHalfWidth) / kTerrainCell;
  // Written as a negated test so that a NaN coordinate is turned away too, before the casts to
  // int.
  if (!(fx >= 0.0 && fz >= 0.0 && fx <= kTerrainCells && fz <= kTerrainCells)) return NAN;
  // The far edge belongs to the last cell: x = 48 gives fx = 64, so i = 63 and u = 1.
  const int i = std::min(static_cast<int>(fx), kTerrainCells - 1);
  const int k = std::min(static_cast<int>(fz), kTerrainCells - 1);
  const double u = fx - i, w = fz - k;
  const double x0 = -kTerrainHalfWidth + kTerrainCell * i, x1 = x0 + kTerrainCell;
  const double z0 = -kTerrainHalfWidth + kTerrainCell * k, z1 = z0 + kTerrainCell;
  const double h00 = TerrainHeight(x0, z0), h10 = TerrainHeight(x1, z0);
  const double h01 = TerrainHeight(x0, z1), h11 = TerrainHeight(x1, z1);
  // The cell's diagonal from (x0, z0) to (x1, z1) parts its two triangles.
  return u >= w ? h00 + u * (h10 - h00) + w * (h11 - h10) : h00 + w * (h01 - h00) + u * (h11 - h01);
}

bool AddTerrainGround(Simulator& sim) {
  // 64 cells need 65 vertices a side; x runs fastest in the array.
  const int n = kTerrainCells + 1;
  std::vector<float> heights(n * n);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) {
      heights[k * n + i] = static_cast<float>(TerrainHeight(-kTerrainHalfWidth + kTerrainCell * i,
                                                            -kTerrainHalfWidth + kTerrainCell * k));
    }
  }
  HeightField field;
  field.origin =
      Vec3(static_cast<float>(-kTerrainHalfWidth), 0.0f, static_cast<float>(-kTerrainHalfWidth));
  field.cellSize = static_cast<float>(kTerrainCell);
  field.columns = n;
  field.rows = n;
  field.heights = heights.data();
  return sim.SetTerrainHeightField(field);
}

double TerrainGroundPenetration(const WorldShape& s) {
  // A centre under the smooth surface, or a NaN one, gives no depth.
  if (s.kind != WorldShape::kBox || !(s.centre[1] >= TerrainHeight(s.centre[0], s.centre[2]))) {
    return -INFINITY;
  }
  double deepest = -INFINITY;
  for (int c = 0; c < 8; ++c) {
    // Bits of c pick the signs: c = 5 gives +, -, +.
    const double sign[3] = {c & 1 ? 1.0 : -1.0, c & 2 ? 1.0 : -1.0, c & 4 ? 1.0 : -1.0};
    double corner[3];
    for (int i = 0; i < 3; ++i) {
      corner[i] = s.centre[i];
      for (int a = 0; a < 3; ++a) corner[i] += sign[a] * s.half[a] * s.axes[a][i];
    }
    const double surface = TerrainMeshHeight(corner[0], corner[2]);
    // Corners off the footprint are skipped; a negative result is the clearance of the lowest
    // corner relative to the surface.
    if (std::isfinite(surface)) deepest = std::max(deepest, surface - corner[1]);
  }
  return deepest;
}

}  // namespace bench
}  // namespace halvorn
