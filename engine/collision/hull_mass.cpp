#include "collision/hull_mass.h"

#include <cmath>

namespace halvorn {

namespace {

// Second moments sum(x_r x_s dV) of a solid, as a symmetric matrix kept in doubles.
struct Moments {
  double m[3][3] = {};
};

// Adds the tetrahedron (0, a, b, c) of signed volume det/6: its second moments are
// det/120 (a a^T + b b^T + c c^T + s s^T) with s = a + b + c.
void AddTetrahedron(Moments& c, const double* a, const double* b, const double* d, double det) {
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 3; ++s) {
      const double sr = a[r] + b[r] + d[r];
      const double ss = a[s] + b[s] + d[s];
      c.m[r][s] += det / 120.0 * (a[r] * a[s] + b[r] * b[s] + d[r] * d[s] + sr * ss);
    }
  }
}

// Inertia from second moments: trace(C) E - C.
Mat3 InertiaOf(const Moments& c, double scale) {
  const double trace = c.m[0][0] + c.m[1][1] + c.m[2][2];
  Mat3 out;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      const double v = (row == col ? trace : 0.0) - c.m[row][col];
      out.col[col][row] = static_cast<float>(v * scale);
    }
    out.col[col].w = 0.0f;
  }
  return out;
}

}  // namespace

bool ComputeHullMass(const HullData& hull, float density, HullMassProperties& out) {
  const Vec3* v = hull.Vertices();
  // Tetrahedra from the mean of the vertices keep the sums small for a hull off the origin.
  double o[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < hull.vertexCount; ++i) {
    for (int k = 0; k < 3; ++k) o[k] += v[i][k] / hull.vertexCount;
  }
  double volume = 0.0;
  double centre[3] = {0.0, 0.0, 0.0};
  Moments c;
  for (int32_t f = 0; f < hull.faceCount; ++f) {
    const uint8_t* fv = hull.Bytes() + hull.Faces()[f].vertices;
    double p[3][3];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) p[j][k] = v[fv[j]][k] - o[k];
    }
    double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                 p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                 p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    // Faces run either way round in a hand-made block: orient each by its outward normal.
    const Vec3& n = hull.Planes()[f];
    const double outward = n.x * p[0][0] + n.y * p[0][1] + n.z * p[0][2];
    if ((det < 0.0) != (outward < 0.0)) det = -det;
    volume += det / 6.0;
    for (int k = 0; k < 3; ++k) centre[k] += det / 24.0 * (p[0][k] + p[1][k] + p[2][k]);
    AddTetrahedron(c, p[0], p[1], p[2], det);
  }
  if (!(volume > 0.0)) return false;
  for (int k = 0; k < 3; ++k) centre[k] /= volume;
  // Move the moments from the mean vertex to the centre of mass.
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 3; ++s) c.m[r][s] -= volume * centre[r] * centre[s];
  }
  out.volume = static_cast<float>(volume);
  out.mass = static_cast<float>(volume * density);
  out.centre = Vec3(static_cast<float>(centre[0] + o[0]), static_cast<float>(centre[1] + o[1]),
                    static_cast<float>(centre[2] + o[2]));
  out.inertia = InertiaOf(c, density);
  return true;
}

Mat3 BodyFrameInertia(const HullMassProperties& props, const Transform& local) {
  const Mat3 rotated = local.rot * props.inertia * Transpose(local.rot);
  const Vec3 c = local.Apply(props.centre);
  const float cc = Dot(c, c);
  Mat3 out;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      const float shift = (row == col ? cc : 0.0f) - c[row] * c[col];
      out.col[col][row] = rotated.col[col][row] + props.mass * shift;
    }
    out.col[col].w = 0.0f;
  }
  return out;
}

}  // namespace halvorn
