#pragma once

// Hand-made contacts for the contact and stacking tests: a record as the collision pass hands
// it to contact creation, with points, arms and body-frame arms filled in from the bodies'
// current poses.

#include "collision/collision_result.h"
#include "halvorn.h"

namespace halvorn {
namespace testing {

// A contact of body A on body B at A's deepest point `pointOnA` (world), with `normal`
// pointing from B towards A and overlap `depth`; B's point is pointOnA + depth * normal.
CollisionResult ContactAt(Body* a, Body* b, const Vec3& pointOnA, const Vec3& normal, float depth);

// World velocity of a rigid body's point.
Vec3 PointVelocityOf(const RigidBody* body, const Vec3& worldPoint);

}  // namespace testing
}  // namespace halvorn
