#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/collision_result.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct Simulator;
struct TConvex;

// Bits of a collision-response entry.
constexpr int32_t kResponseContact = 1;  // make a contact
constexpr int32_t kResponseReport = 2;   // report the contact to the collision callback

// Body kind codes: CollisionInfo::kindA and kindB, and the break callback's `kind`.
constexpr int32_t kKindTerrain = 0;
constexpr int32_t kKindRigid = 1;
constexpr int32_t kKindAnimated = 2;

// Filled by a custom-collision callback for the pair (first, second) in the order in which it
// was called; all zeros before every call.
struct ContactManifold;

struct CustomCollisionRecord {
  Vec3 normal;       // unit, world, from the second body towards the first
  Vec3 pointFirst;   // contact point on the first body, world
  Vec3 pointSecond;  // contact point on the second body, world
  float depth;       // penetration depth
  int32_t materialFirst;
  int32_t materialSecond;
};

static_assert(offsetof(CustomCollisionRecord, depth) == 48, "depth follows the three vectors");

// What the collision callback receives for one contact; valid only during the call.
struct CollisionInfo {
  Body* bodyA;
  Body* bodyB;    // the terrain body for a terrain contact
  int32_t kindA;  // 1 rigid, 2 animated
  int32_t kindB;  // 1 rigid, 2 animated, 0 terrain
  TConvex* geometryA;
  TConvex* geometryB;  // none for a contact a custom-collision callback supplied
  int32_t materialA;
  int32_t materialB;
  Vec3 localArmA;  // contact point on A in A's frame, relative to A's position
  Vec3 localArmB;
  Vec3 worldPointA;
  Vec3 worldPointB;
  // Velocity of A's contact point relative to B's as contact creation measured it; zero when
  // no contact was made.
  Vec3 relativeVelocity;
  Vec3 normal;  // from B towards A
};

// The phase: every overlapping pair the broadphase lists is filtered by kind, rest state and
// response, tested (or handed to the application's custom callback), and its contact handed
// to contact creation and reported.
void CollisionPass(Simulator* sim);

// The last step shared by every collision pass: a found contact becomes a contact when the
// response asks for one and its normal is usable, and is reported when the response asks for
// a report and the contact did not come from the application. `kindB` is 0 for the terrain.
// With a manifold of world points (as CollideBodies gives it), every point becomes a contact
// of its own; the report still names one contact per pair, the deepest.
void HandOverContact(Simulator* sim, Body* a, Body* b, CollisionResult& result, int32_t response,
                     bool userResult, int32_t kindB, const ContactManifold* manifold = nullptr);

// The process-wide record handed to the collision callback.
CollisionInfo& SharedCollisionInfo();

}  // namespace halvorn
