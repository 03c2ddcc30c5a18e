#pragma once

#include "collision/hull.h"
#include "math/mat3.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

// Mass properties of a solid hull of uniform density, in the hull block's frame.
struct HullMassProperties {
  float volume = 0.0f;
  float mass = 0.0f;
  Vec3 centre;   // centre of mass
  Mat3 inertia;  // inertia tensor about the centre of mass
};

// Volume, centre of mass and inertia tensor of a (checked) hull block for `density`; false
// for a hull without volume.
bool ComputeHullMass(const HullData& hull, float density, HullMassProperties& out);

// The inertia tensor of the hull placed by `local` in a body's frame, about the body origin
// (the body's centre of mass): the rotated tensor plus the shift of the hull's centre of
// mass away from the origin.
Mat3 BodyFrameInertia(const HullMassProperties& props, const Transform& local);

}  // namespace halvorn
