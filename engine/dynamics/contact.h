#pragma once

#include <cstdint>

#include "collision/collision_result.h"
#include "core/grow_array.h"
#include "math/vec3.h"

namespace halvorn {

struct Body;
struct ContactManifold;
struct RigidBody;
struct Simulator;
struct TConvex;

// Contact depth that position correction works with at most: deeper overlaps are corrected
// over several steps instead of in one jump.
constexpr float kContactDepthCap = 0.05f;
// Penetration left uncorrected: resting contacts keep this slight overlap, so that position
// correction does not push them apart and let them fall back every step.
constexpr float kPenetrationSlop = 0.002f;
// Share of the remaining penetration that position correction removes per step.
constexpr float kContactCorrection = 0.2f;
// Approach speeds below this bounce back with no restitution: slow contacts of a settling
// pile come to rest instead of rattling.
constexpr float kRestitutionThreshold = 0.5f;

// Velocity of the contact's point on A (arm `pointA`) relative to its point on B (arm
// `pointB`); a side without a rigid body stands still.
Vec3 RelativeVelocity(const CollisionResult& contact, const RigidBody* a, const RigidBody* b);

// Answers one contact found by a collision pass: a frictional impulse with restitution at once,
// and a support of the upper body for stacking. The contact's `normal` points from B towards A;
// `type` is ContactImpulse and `K`/`invK` are formed here.
void MakeContact(Simulator* sim, Body* a, Body* b, CollisionResult& contact);

// The same for every point of a manifold (world points sharing `contact`'s normal): the
// points are answered together, so that a face landing flat is stopped flat, and each becomes
// a support of its own. `contact` (the deepest point, as the pair test reported it) receives
// the relative velocity the collision callback reports.
void MakeManifoldContacts(Simulator* sim, Body* a, Body* b, CollisionResult& contact,
                          const ContactManifold& manifold);

// Measures the contact and answers it: type ContactImpulse with one frictional impulse with
// restitution (nothing when the bodies already separate), type Contact with one visit of the
// contact row rule. Returns how much a Contact row's impulse changed, 0 for ContactImpulse.
float ApplyContactImpulse(Simulator* sim, Body* a, Body* b, CollisionResult& contact, RowType type);

// Impulse in contact-frame coordinates (tangent1, tangent2, normal) that stops the contact
// point, with restitution on the normal part unless `restitutionOff`, limited to the friction
// cone of the two materials.
Vec3 ContactImpulseRule(const Simulator* sim, const ConstraintRow& row, bool restitutionOff);

// The contact row rule, one visit of a row of type Contact whose rowVelocity has just been
// measured. The row accumulates its impulse over its visits: the normal part drives the normal
// speed to the row's target (no approach; a speculative row lets its gap close within the step;
// the second pass also removes a share of the penetration beyond the slop) and never pulls;
// the friction part stops sliding within mu times the normal part; a row with a round side
// also meets rolling resistance (dynamics/rolling_resistance) before its friction. Returns how
// much the visit changed the row's impulse (the sum of the three parts' magnitudes), by which
// the sweeps tell that the rows have settled.
float ContactRowRule(Simulator* sim, ConstraintRow& row);

// The friction coefficient of a contact: the smaller of its two materials' (an index outside
// the material table reads as the default material).
float CombinedFriction(const Simulator* sim, const ConstraintRow& row);

// Applies the impulse that a support kept from its last solve to a freshly prepared contact
// row, projected onto the row's frame and limited to its friction cone; a stored impulse that
// would pull, or is not finite, starts the row at zero.
void WarmStartContactRow(ConstraintRow& row, const Vec3& stored);

// Warm-starts every row that was built from a support with the impulse the support kept.
void WarmStartContactRows(GrowArray<ConstraintRow>& rows);

// Hands the row's accumulated impulse (as a world vector) back to its support.
void StoreContactImpulse(const ConstraintRow& row);

// Applies a contact impulse J at arm r to a rigid body and records the change in its rings.
void ApplyImmediateImpulse(RigidBody* body, const Vec3& impulse, const Vec3& arm);

// Moves the one rigid body of the contact out of the penetration by the full depth and flags
// it as pushed.
void ProjectApart(CollisionResult& contact);

// Limits the impulse that primitive g of body b passes across its break direction and, for a
// breaking primitive, splits g off into a new body that takes its share at `point`.
void ApplyBreakage(Simulator* sim, TConvex* g, Body* b, const Vec3& point, Vec3& impulse);

}  // namespace halvorn
