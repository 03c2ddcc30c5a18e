#include "collision/mesh_triangle.h"

#include <cmath>

namespace halvorn {

WorldTriangle::WorldTriangle(const Vec3& v0, const Vec3& v1, const Vec3& v2) {
  vertex[0] = v0;
  vertex[1] = v1;
  vertex[2] = v2;
  edge[0] = v1 - v0;
  edge[1] = v2 - v1;
  edge[2] = v0 - v2;
  normal = Normalized(Cross(edge[0], edge[1]));
  offset = Dot(normal, v0);
}

namespace {

// A point this far (metres) outside a triangle's edge still lies on it.
constexpr float kOnEdgeTolerance = 1e-5f;

// Region codes by which of the three edge functions are positive (bit k: F_k > 0). A point
// on the inner side of every edge, or of none (the projection seen from behind), is inside.
constexpr int32_t kRegionBySigns[8] = {
    kInsideTriangle,  // none
    kBeyondVertex2,   // F0
    kBeyondVertex0,   // F1
    kBeyondEdge2,     // F0, F1
    kBeyondVertex1,   // F2
    kBeyondEdge1,     // F0, F2
    kBeyondEdge0,     // F1, F2
    kInsideTriangle,  // all three
};

}  // namespace

int32_t TriangleRegion(const WorldTriangle& t, const Vec3& q) {
  const Vec3& n = t.normal;
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  int dropped = 0;
  if (ay > az && ay > ax) {
    dropped = 1;
  } else if (ay <= az && ax < az) {
    dropped = 2;
  }
  const int a = (dropped + 1) % 3;
  const int b = (dropped + 2) % 3;
  int positive = 0;
  for (int k = 0; k < 3; ++k) {
    const Vec3 d = q - t.vertex[k];
    const float f = t.edge[k][a] * d[b] - t.edge[k][b] * d[a];
    if (f > 0.0f) positive |= 1 << k;
  }
  int32_t code = kRegionBySigns[positive];
  if (n[dropped] <= 0.0f && code != kInsideTriangle) code = (code + 3) % 6;
  return code;
}

bool OnTriangle(const WorldTriangle& t, const Vec3& p) {
  for (int k = 0; k < 3; ++k) {
    const float side = Dot(Cross(t.edge[k], p - t.vertex[k]), t.normal);
    if (side < -kOnEdgeTolerance * Length(t.edge[k])) return false;
  }
  return true;
}

bool DepthAlong(const WorldTriangle& t, const Vec3& p, const Vec3& n, float& depth) {
  const float facing = Dot(t.normal, n);
  if (std::fabs(facing) < kNeighbourCosine) return false;
  depth = (t.offset - Dot(t.normal, p)) / facing;
  return OnTriangle(t, p + depth * n);
}

}  // namespace halvorn
