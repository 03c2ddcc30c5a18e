#include "collision/shape_mass.h"

#include <cmath>

namespace halvorn {

namespace {

constexpr float kPi = 3.14159265f;

Mat3 Add(const Mat3& a, const Mat3& b) {
  return Mat3(a.col[0] + b.col[0], a.col[1] + b.col[1], a.col[2] + b.col[2]);
}

Mat3 Scaled(const Mat3& m, float s) { return Mat3(m.col[0] * s, m.col[1] * s, m.col[2] * s); }

// Moments about the primitive's own centre and axes, per unit density.
bool CentralMoments(const TConvex& shape, float& volume, Vec3& moments) {
  switch (shape.type) {
    case Box: {
      const Vec3 h = shape.HalfExtents();
      if (!(h.x > 0.0f && h.y > 0.0f && h.z > 0.0f)) return false;
      volume = 8.0f * h.x * h.y * h.z;
      // m (b^2 + c^2) / 12 with full edges b = 2 hy, c = 2 hz.
      moments = Vec3(h.y * h.y + h.z * h.z, h.x * h.x + h.z * h.z, h.x * h.x + h.y * h.y) *
                (volume / 3.0f);
      return true;
    }
    case Sphere: {
      const float r = shape.Radius();
      if (!(r > 0.0f)) return false;
      volume = 4.0f / 3.0f * kPi * r * r * r;
      const float i = 0.4f * volume * r * r;
      moments = Vec3(i, i, i);
      return true;
    }
    case Cylinder: {
      // A capsule along local y: a cylinder of length 2h between two hemispheres, each
      // hemisphere's centre of mass 3r/8 beyond its flat face.
      const float r = shape.Radius();
      const float h = shape.HalfHeight();
      if (!(r > 0.0f) || !(h >= 0.0f)) return false;
      const float length = 2.0f * h;
      const float cylinder = kPi * r * r * length;
      const float caps = 4.0f / 3.0f * kPi * r * r * r;
      volume = cylinder + caps;
      const float capOffset = h + 0.375f * r;
      const float axial = 0.5f * cylinder * r * r + 0.4f * caps * r * r;
      const float across = cylinder * (3.0f * r * r + length * length) / 12.0f +
                           caps * (83.0f / 320.0f * r * r + capOffset * capOffset);
      moments = Vec3(across, axial, across);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

ShapeMass UnitDensityMass(const TConvex& shape) {
  ShapeMass result;
  Vec3 moments;
  if (!CentralMoments(shape, result.volume, moments) || !std::isfinite(result.volume)) {
    return ShapeMass();
  }
  // Turn the central tensor into the body frame, then move it to the body origin
  // (parallel axes: + V (|p|^2 E - p p^T)).
  const Mat3& r = shape.localTransform.rot;
  const Vec3 p(shape.localTransform.pos.x, shape.localTransform.pos.y, shape.localTransform.pos.z);
  const Mat3 turned = r * Mat3::Diagonal(moments) * Transpose(r);
  const Mat3 outer(p * p.x, p * p.y, p * p.z);
  const Mat3 shift = Add(Scaled(Mat3::Identity(), Dot(p, p)), Scaled(outer, -1.0f));
  result.inertia = Add(turned, Scaled(shift, result.volume));
  result.valid = true;
  return result;
}

}  // namespace halvorn
