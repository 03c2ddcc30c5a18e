#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mat3.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct SupportSlot;
struct TConvex;

// What a row asks of the solver. Rows of `ContactImpulse` are answered at once by contact
// creation and never iterated; code 9 is not used.
enum class RowType : int32_t {
  ContactImpulse = 1,
  Contact = 2,
  AnchorPoint = 3,
  AnchorLine = 4,
  SlideLimit = 5,
  AngleLimit = 6,
  TwistLimitRow = 7,
  HingeMotor = 8,
  SlideMotor = 10,
};

// One contact between body A and body B, and at the same time one solver row: the
// narrowphase fills the geometric part, the body pair test turns its points into arms,
// contact creation and the solver fill the rest. Joint rows reuse the same slots with their
// own meaning (noted per field).
//
// Contact convention: when `valid` is 1, `normal` is a unit vector pointing from B towards
// A, `depth` is the overlap along it (positive when the shapes overlap) and
// pointB = pointA + depth * normal. Pushing A along `normal` by `depth` separates the pair.
struct CollisionResult {
  // Pair test: contact point on A's surface, world coordinates. After the body pair test:
  // its arm from body A's position, world orientation. Joint rows: anchor arm.
  Vec3 pointA;
  // The same for B (joint rows: the world anchor itself when B is not rigid).
  Vec3 pointB;
  Vec3 localArmA;    // A's arm in A's frame; joint rows: axisA
  Vec3 localArmB;    // B's arm in B's frame; joint rows: axisB
  Vec3 worldPointA;  // contact point on A, world; joint rows: separation vector
  Vec3 worldPointB;  // contact point on B, world; joint rows: direction
  Vec3 tangent1;     // unit, perpendicular to `normal` and to `tangent2`
  Vec3 tangent2;
  Vec3 normal;            // unit, world, from B towards A
  Mat3 contactFrame;      // rows tangent1, tangent2, normal
  Vec3 relativeVelocity;  // velocity of A's contact point relative to B's
  Vec3 rowVelocity;       // relativeVelocity in contact-frame coordinates
  int32_t materialA = 0;
  int32_t materialB = 0;  // B's primitive, or the triangle hit
  float depth = 0.0f;     // penetration; joint rows: scalar, limit error or motor maximum
  int32_t valid = 0;      // 1 while the record holds a contact
  Body* bodyA = nullptr;
  Body* bodyB = nullptr;  // the terrain body for a terrain contact
  float axisSpeed = 0.0f;
  float speed = 0.0f;
  TConvex* geometryA = nullptr;  // joint limit rows: the joint
  TConvex* geometryB = nullptr;  // box terrain contacts: the triangle's application value
  Mat3 K;                        // effective mass matrix
  Mat3 invK;                     // its inverse
  float excess = 0.0f;
  RowType type = RowType::ContactImpulse;
  // Contact rows: the radius rolling resistance acts at, found at the row's first visit (0
  // before it, negative for a row without a round rigid side); next to `impulse`, which every
  // visit reads anyway.
  float rollingArm = 0.0f;
  // Contact rows: the impulse accumulated over the row's visits in contact-frame coordinates
  // (tangent1, tangent2, normal), and the support it was built from, which keeps it for the
  // next step's warm start (none for a fresh contact).
  Vec3 impulse;
  SupportSlot* support = nullptr;
  // Contact rows, taken when the row is prepared: 1 / K_nn, the inverse of the shared tangent
  // mass (the mean of K_11 and K_22), and the combined friction coefficient. Every visit reads
  // them instead of dividing and looking up the materials again.
  float normalMass = 0.0f;
  float tangentMass = 0.0f;
  float friction = 0.0f;
  // Contact rows: the angular impulse on A that rolling resistance accumulated (world), the
  // angular impulse that stops a unit relative turn of the bodies and the contact points'
  // relative velocity change per unit angular impulse on A (contact frame), both formed at the
  // row's first visit when it has a round side.
  Vec3 rollingImpulse;
  Mat3 rollingMass;
  Mat3 rollingPointRate;
};

using ConstraintRow = CollisionResult;

// Places a contact at world points onA (on A) and onB (on B): the world points, the arms from
// each body's position (world orientation) and the arms in each body's frame.
inline void SetContactPoints(CollisionResult& c, Vec3 onA, Vec3 onB, const Transform& ta,
                             const Transform& tb) {
  c.worldPointA = onA;
  c.worldPointB = onB;
  c.pointA = onA - ta.pos;
  c.pointB = onB - tb.pos;
  c.localArmA = TransposeMul(ta.rot, c.pointA);
  c.localArmB = TransposeMul(tb.rot, c.pointB);
}

static_assert(offsetof(CollisionResult, pointA) == 0, "contact points lead the record");
static_assert(offsetof(CollisionResult, normal) == 128, "normal follows the two tangents");
static_assert(offsetof(CollisionResult, contactFrame) == 144, "frame follows the normal");
static_assert(offsetof(CollisionResult, materialA) == 224, "materials follow the velocities");
static_assert(offsetof(CollisionResult, depth) == 232, "depth follows the materials");
static_assert(offsetof(CollisionResult, valid) == 236, "valid follows depth");

}  // namespace halvorn
