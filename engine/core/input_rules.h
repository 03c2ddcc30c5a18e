#pragma once

#include <cmath>
#include <cstdint>

#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

// The one validation rule of every public input: a value must be finite and lie within the
// closed range of its quantity below. A setter given anything else reports
// "<operation> - error: <quantity> must be finite and within <lo>..<hi>\n" at level 1,
// returns false (none for a creation) and keeps what it had.
//
// The ranges hold every real scene, from millimetre parts to kilometre terrain and from a
// gram to ten thousand tonnes, with room to spare, while keeping every product the step
// forms (mass ratios, lever arms, squared speeds over millions of sub-steps) inside single
// precision.
struct InputRange {
  float lo;
  float hi;
};

// Box edges, sphere and capsule diameters (m): 0.1 mm to 10 km.
constexpr InputRange kSizeRange{1e-4f, 1e4f};
// Capsule height between the end centres (m); 0 makes a sphere.
constexpr InputRange kHeightRange{0.0f, 1e4f};
// Each coordinate of a position or placement (m), where single precision still resolves
// centimetres.
constexpr InputRange kCoordinateRange{-1e6f, 1e6f};
// Mass (kg): a gram to ten thousand tonnes.
constexpr InputRange kMassRange{1e-3f, 1e7f};
// Each principal moment of inertia (kg m^2): the gram at 0.1 mm to ten thousand tonnes at
// 10 km, m s^2 / 6, rounded out.
constexpr InputRange kMomentRange{1e-12f, 1e15f};
// Each velocity component (m/s), well beyond any projectile.
constexpr InputRange kVelocityRange{-1e4f, 1e4f};
// Each component of a force (N) or torque (N m): a large rocket engine, times a hundred.
constexpr InputRange kForceRange{-1e9f, 1e9f};
// Per-step damping factors: 0 keeps the motion, 1 removes it in one step.
constexpr InputRange kDampingRange{0.0f, 1.0f};
// Each gravity component (m/s^2): up to about a hundred g.
constexpr InputRange kGravityRange{-1e3f, 1e3f};
// The length of one sub-step (s): a megahertz rate to one step a second.
constexpr InputRange kSubStepRange{1e-6f, 1.0f};
// Each entry of a rotation must be within this of an orthonormal matrix's (R Rt = I).
constexpr float kRotationTolerance = 1e-3f;

// Sub-steps of one Simulate call: a bounded amount of work per call.
constexpr int32_t kMaxSubSteps = 10000;
// Pool capacities of the size record; three body pools of this size still give body
// identifiers that fit 32 bits.
constexpr int32_t kMaxCapacity = 1 << 24;

// Joints: anchor distance (m), limit bounds (rad or m), motor speed (rad/s or m/s), motor
// force or torque bound, angular damping (N m s), twist limit (rad) and error tolerance (m;
// -1 is its "no request" value). The iteration request has its rule with the joint.
constexpr InputRange kJointLengthRange{0.0f, 1e4f};
constexpr InputRange kLimitRange{-1e4f, 1e4f};
constexpr InputRange kMotorSpeedRange{-1e4f, 1e4f};
constexpr InputRange kMotorMaximumRange{0.0f, 1e9f};
constexpr InputRange kJointDampingRange{0.0f, 1e9f};
constexpr InputRange kTwistRange{0.0f, 3.14159265f};
constexpr InputRange kToleranceRange{0.0f, 1e4f};

// Breakage: each component of the breaking direction (a unit-scale direction), the impulse
// limit (N s) and the share taken by the broken-off piece.
constexpr InputRange kBreakDirectionRange{-1.0f, 1.0f};
constexpr InputRange kBreakThresholdRange{0.0f, 1e9f};
constexpr InputRange kFractionRange{0.0f, 1.0f};
constexpr int32_t kMaxBreakMode = 4;

// Contact depth a custom-collision callback may report (m).
constexpr InputRange kDepthRange{-1e4f, 1e4f};

// NaN fails both comparisons, so it is never within a range.
inline bool Within(float v, InputRange r) { return v >= r.lo && v <= r.hi; }
inline bool Within(const Vec3& v, InputRange r) {
  return Within(v.x, r) && Within(v.y, r) && Within(v.z, r);
}

// A rotation matrix within kRotationTolerance of orthonormal, placed within the coordinate
// range: a shear, a scale or a zero matrix would break every contact and joint frame.
inline bool IsPlacement(const Transform& t) {
  if (!IsFinite(t) || !Within(t.pos, kCoordinateRange)) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const float expected = i == j ? 1.0f : 0.0f;
      if (!(std::fabs(Dot(t.rot.col[i], t.rot.col[j]) - expected) <= kRotationTolerance)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace halvorn
