#pragma once

#include <cstdint>

namespace halvorn {

struct RigidBody;

// 1 when the body has barely moved since its rest reference (at least 60 steps old); a
// body that fails one of the motion tests takes a new reference.
int32_t RestReferenceTest(RigidBody& body);

// 1 when the body has its own stack node, at least one support in use by the last support
// rows, and each still coincides with the body under it; a support that came apart is
// released.
int32_t SupportsInPlace(RigidBody& body);

// Support class of a body under its summed force: 3 three or more supports around the force
// line (or no net force), 2 two supports with the force line through them, 1 one support
// under the force line (a ball on the ground), 0 unsupported.
int32_t SupportStable(const RigidBody& body);

// The body has no support of its own but other bodies have supports on it: it is wedged between
// neighbours that each took their near-level side contact with it as their own support, and the
// friction of those contacts holds it up.
bool Wedged(const RigidBody& body);

// Wedged, and every body with a support on it rests.
bool WedgedBetweenResting(const RigidBody& body);

// Whether a body may be put to rest now: it moves and turns slower than the simulator's rest
// speed, and no support of it is deeper than kRestDepth (a body put to rest deep inside
// another would be pushed every step without moving), or kSteadyRestDepth once its overlap
// has stopped changing.
bool MayRest(const RigidBody& body);

// Slow steps in a row a body must have before it may rest on its supports.
constexpr int32_t kRestSteps = 10;

// Steps a rest reference must age before the reference test can pass.
constexpr int32_t kReferenceSteps = 60;

// Deepest support penetration with which a body may still be put to rest.
constexpr float kRestDepth = 0.005f;
// The same for a body whose deepest contact has stayed within kSteadyDepthBand for
// kSteadyDepthSteps sub-steps. Position correction acts through the velocities, so it cannot
// push a box of a jammed heap out of its neighbour against the friction that holds the box in
// place; a heap that waits for it never rests.
constexpr float kSteadyRestDepth = 0.01f;
constexpr float kSteadyDepthBand = 0.001f;
constexpr int32_t kSteadyDepthSteps = 60;

// Deepest contact with which a body may rest while other bodies of its stack still move. Resting
// stops the position correction of its contacts, and those of a heap that rests around its last
// moving bodies would otherwise keep overlaps the correction takes out of a heap resting as a
// whole; this lets them rest once it has brought them to its slop.
constexpr float kShallowRestDepth = 0.0025f;

// No contact the last sub-step found on the body, and no support of it, is deeper than
// kShallowRestDepth.
bool ContactsShallow(const RigidBody& body);

// Carries the deepest contact the last sub-step found on the body into its steady-depth count.
void TrackContactDepth(RigidBody& body);

}  // namespace halvorn
