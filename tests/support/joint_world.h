#pragma once

// Small worlds for the joint and solver tests: a simulator without collisions, boxes and
// anchors placed by hand, and the chain of the chain demo.

#include <cstdint>
#include <vector>

#include "core/simulator.h"
#include "dynamics/joint.h"
#include "math/vec3.h"
#include "support/rotation.h"

namespace halvorn {
namespace testing {

// A simulator with gravity (0, -9.81, 0) and room for `rigid` rigid bodies and `joints`
// joints and sets.
Simulator* MakeWorld(int32_t rigid = 100, int32_t joints = 100, int32_t sets = 100,
                     Allocator* allocator = nullptr);

// A rigid body without geometry (so nothing collides) at p, with mass m and the given
// diagonal inertia.
RigidBody* AddBody(Simulator* sim, const Vec3& p, float mass = 1.0f,
                   const Vec3& inertia = Vec3(1.0f, 1.0f, 1.0f));
AnimatedBody* AddAnchor(Simulator* sim, const Vec3& p);

// A joint between a and b of the given type framed at `world` and enabled.
Joint* AddJoint(Simulator* sim, RigidBody* a, Body* b, JointType type, const Transform& world,
                float length = 1.0f);

Transform FrameAt(const Vec3& p, const Mat3& rot = Mat3::Identity());

// The chain of the chain demo (boxes 1.2 x 0.5 x 0.5 of mass 0.1 along -x, ball joints
// midway, the last joint with tolerance 0.1 and 5 iterations), without geometries.
std::vector<RigidBody*> BuildChain(Simulator* sim, int count, const Vec3& origin = Vec3());

// World distance between the paired anchors of a joint, refreshed from the bodies now.
float AnchorError(Joint* joint, int anchor = 0);

bool BodyIsFinite(const RigidBody* body);

}  // namespace testing
}  // namespace halvorn
