#include "dynamics/contact.h"

#include <algorithm>
#include <cmath>

#include "collision/collision_pass.h"
#include "collision/contact_manifold.h"
#include "core/animated_body.h"
#include "core/body_pose.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/contact_rule.h"
#include "dynamics/rolling_resistance.h"
#include "dynamics/solver.h"
#include "dynamics/stacking.h"
#include "math/lanes.h"
#include "math/quat.h"

namespace halvorn {

namespace {

// Sliding impulses whose tangential excess over the cone is this small are dropped: the
// scale factor that puts them on the cone would divide by (nearly) zero.
constexpr float kConeSlack = 1e-6f;

// Break modes whose primitive splits off into a body of its own; other non-zero modes only
// limit the impulse.
constexpr int32_t kBreakOff = 1;
constexpr int32_t kBreakOffToo = 4;

// Some joint is in both bodies' joint lists.
bool ShareJoint(const Body* a, const Body* b) {
  for (const JointLink* la = a->firstJoint; la != nullptr; la = la->next) {
    for (const JointLink* lb = b->firstJoint; lb != nullptr; lb = lb->next) {
      if (la->joint == lb->joint) return true;
    }
  }
  return false;
}

// What an index outside the material table reads as.
constexpr Material kDefaultMaterial{};

// Read from the table directly: every visit of a contact row combines two entries.
const Material& MaterialOf(const Simulator* sim, int32_t index) {
  return index >= 0 && index < kMaterialCount ? sim->materials[index] : kDefaultMaterial;
}

// World position of a body's origin.
Vec3& Position(RigidBody* body) { return body->state.pos; }

// Angular momentum += `turn`, the derived angular velocity following.
void TurnBy(RigidBody* body, Lanes turn) {
  const Lanes momentum = Load(body->state.angularMomentum) + turn;
  StoreXyz(body->state.angularMomentum, momentum);
  body->angularVelocity = ToVec3(Mul(body->worldInvInertia, momentum));
}

// Visits of the points of one fresh contact when they are answered together.
constexpr int32_t kImmediateSweeps = 4;

// Records the support of `upper` on `lower` that this contact makes, seen from the upper
// body: its own arm, the lower body's arm and the normal in the lower body's frame. Slots in
// `claimed` hold other points of the same contact and are not matched again.
void RecordSupport(Simulator* sim, RigidBody* upper, Body* lower, const Vec3& upperArm,
                   const Vec3& lowerArm, const Vec3& worldNormal, float depth,
                   int32_t upperMaterial, int32_t lowerMaterial, uint32_t& claimed) {
  SupportData data;
  data.other = lower;
  data.localPoint = upperArm;
  data.otherLocalPoint = lowerArm;
  data.localNormal = TransposeMul(PoseRotation(*lower), worldNormal);
  data.depth = depth;
  data.uprightness = -Dot(worldNormal, sim->gravityDirection);
  data.ownMaterial = upperMaterial;
  data.otherMaterial = lowerMaterial;
  AddSupport(sim, upper, data, &claimed);
}

// Answers a fresh contact at once.
void AnswerNow(Simulator* sim, Body* a, Body* b, CollisionResult& contact) {
  PrepareRow(contact, false, false);
  ApplyContactImpulse(sim, a, b, contact, RowType::ContactImpulse);
}

// The velocity change a rigid body's prepared gravity gives it in a step; none for no body.
Lanes GravityStep(const RigidBody* body, float dt) {
  if (body == nullptr) return Lanes{};
  return Load(body->gravityForce) * Splat(body->invMass * dt);
}

// Velocity of A's contact point relative to B's, in the contact frame.
Lanes FrameVelocity(const ConstraintRow& row, const RigidBody* a, const RigidBody* b) {
  return Mul(row.contactFrame, PointVelocity(a, row.pointA) - PointVelocity(b, row.pointB));
}

float CombinedRestitution(const Simulator* sim, const ConstraintRow& row) {
  return std::min(MaterialOf(sim, row.materialA).restitution,
                  MaterialOf(sim, row.materialB).restitution);
}

// Answers the points of one fresh contact together with accumulated impulses: each point that
// closes within this step leaves at the restitution share of its approach speed, a
// speculative point that does not close may keep approaching up to its gap, a point without a
// support (`supported` false) also gets the position correction of a support row, and
// friction holds each point within its cone.
void AnswerTogether(Simulator* sim, CollisionResult* contacts, int32_t count,
                    const bool* supported) {
  RigidBody* a = AsRigid(contacts[0].bodyA);
  RigidBody* b = AsRigid(contacts[0].bodyB);
  float target[kManifoldCapacity];
  for (int32_t i = 0; i < count; ++i) {
    CollisionResult& c = contacts[i];
    PrepareRow(c, false, false);
    c.impulse = Vec3();
    c.rollingImpulse = Vec3();
    c.rollingArm = 0.0f;
    c.relativeVelocity = RelativeVelocity(c, a, b);
    c.rowVelocity = ToVec3(Mul(c.contactFrame, Load(c.relativeVelocity)));
    c.axisSpeed = Length(c.relativeVelocity);
    // The bodies meet within this step, after this step's gravity has acted on them: a
    // bounce returns that whole approach speed, less the gravity still to come.
    const float fall = Dot(ToVec3(GravityStep(a, sim->dt) - GravityStep(b, sim->dt)), c.normal);
    const float approach = c.rowVelocity.z;
    const float gap = std::max(-c.depth, 0.0f);
    const bool closes = approach < 0.0f && approach * sim->dt + gap < 0.0f;
    const float impact = std::min(approach + fall, 0.0f);
    const float e = impact < -kRestitutionThreshold ? CombinedRestitution(sim, c) : 0.0f;
    const float bounce = e > 0.0f ? -e * impact - fall : 0.0f;
    target[i] = closes ? bounce : -gap * sim->invDt;
    // A point that no support row will correct is pushed out of its overlap here.
    if (!supported[i] && c.depth > kPenetrationSlop) {
      const float depth = std::min(c.depth, kContactDepthCap);
      target[i] = std::max(target[i], kContactCorrection * (depth - kPenetrationSlop) * sim->invDt);
    }
  }
  auto apply = [&](const CollisionResult& c, Lanes impulse, Lanes turn) {
    const Vec3 j = ToVec3(impulse);
    if (!IsFinite(j)) return;
    if (a != nullptr) {
      TurnBy(a, turn);
      ApplyImmediateImpulse(a, j, c.pointA);
    }
    if (b != nullptr) {
      TurnBy(b, -turn);
      ApplyImmediateImpulse(b, -j, c.pointB);
    }
  };
  for (int32_t sweep = 0; sweep < kImmediateSweeps; ++sweep) {
    for (int32_t i = 0; i < count; ++i) {
      CollisionResult& c = contacts[i];
      const Lanes v = FrameVelocity(c, a, b);
      VisitContact(c, c, a, b, v, target[i],
                   [&](Lanes impulse, Lanes turn) { apply(c, impulse, turn); });
    }
  }
}

// Every point of the contact is held by a support and none approaches fast enough to bounce:
// the support rows answer it in this step's solve, and answering it here as well would only
// repeat their work.
bool LeftToSupportRows(const Simulator* sim, const CollisionResult* contacts, int32_t count,
                       const bool* supported) {
  if (sim->breakCallback != nullptr) return false;  // impulses must pass the breakage rules
  for (int32_t i = 0; i < count; ++i) {
    const float closing = -Dot(contacts[i].relativeVelocity, contacts[i].normal);
    if (!supported[i] || closing > kRestitutionThreshold) return false;
  }
  return true;
}

// Answers the contact's points at once: together, or one by one through the breakage rules
// when the application watches for breaking primitives.
void Answer(Simulator* sim, Body* a, Body* b, CollisionResult* contacts, int32_t count,
            const bool* supported) {
  if (sim->breakCallback != nullptr) {
    for (int32_t i = 0; i < count; ++i) AnswerNow(sim, a, b, contacts[i]);
    return;
  }
  AnswerTogether(sim, contacts, count, supported);
}

// The contact creation shared by single contacts and manifolds; every point shares the
// normal of the first.
void MakeContacts(Simulator* sim, Body* a, Body* b, CollisionResult* contacts, int32_t count) {
  RigidBody* ra = AsRigid(a);
  RigidBody* rb = AsRigid(b);
  if (ra == nullptr && rb == nullptr) return;
  if (ShareJoint(a, b) && !(a->collideJointed && b->collideJointed)) return;
  const CollisionResult& first = contacts[0];
  float deepest = first.depth;
  for (int32_t i = 1; i < count; ++i) deepest = std::max(deepest, contacts[i].depth);
  if (ra != nullptr) ra->contactDepth = std::max(ra->contactDepth, deepest);
  if (rb != nullptr) rb->contactDepth = std::max(rb->contactDepth, deepest);

  const bool unsupported[kManifoldCapacity] = {};
  if (ra != nullptr && rb != nullptr && rb->isParticle) {
    // A rigid particle is pushed fully out after the impulse.
    Answer(sim, a, b, contacts, count, unsupported);
    if (deepest > 0.0f) Position(rb) -= first.normal * deepest;
    return;
  }

  for (int32_t i = 0; i < count; ++i) {
    contacts[i].relativeVelocity = RelativeVelocity(contacts[i], ra, rb);
  }
  // The upper rigid body records a support for every point (its rows answer them later in the
  // step); the points are answered at once unless the support rows can do it alone.
  const bool aAbove = Dot(first.normal, sim->gravityDirection) < 0.0f;
  bool supported[kManifoldCapacity] = {};
  RigidBody* upper = aAbove ? ra : rb;
  if (upper != nullptr) {
    Body* lower = aAbove ? b : a;
    const float side = aAbove ? 1.0f : -1.0f;
    uint32_t claimed = 0;
    for (int32_t i = 0; i < count; ++i) {
      const CollisionResult& c = contacts[i];
      const uint32_t before = claimed;
      RecordSupport(sim, upper, lower, aAbove ? c.localArmA : c.localArmB,
                    aAbove ? c.localArmB : c.localArmA, c.normal * side, c.depth,
                    aAbove ? c.materialA : c.materialB, aAbove ? c.materialB : c.materialA,
                    claimed);
      supported[i] = claimed != before;
    }
    if (!LeftToSupportRows(sim, contacts, count, supported)) {
      Answer(sim, a, b, contacts, count, supported);
    }
    return;
  }
  // The upper body is not rigid: the lower, rigid one is moved out of it.
  CollisionResult push = first;
  push.depth = deepest;
  if (deepest > 0.0f) {
    ProjectApart(push);
    // Moved out by the deepest overlap, no point overlaps any more.
    for (int32_t i = 0; i < count; ++i) contacts[i].depth -= deepest;
  }
  Answer(sim, a, b, contacts, count, unsupported);
}

// Passes the impulse through the breakage rule of one primitive when it can break.
void BreakThrough(Simulator* sim, TConvex* g, Body* b, const Vec3& point, Vec3& impulse) {
  if (g != nullptr && g->breakMode != 0) ApplyBreakage(sim, g, b, point, impulse);
}

// Applies J to A and -J to B, each only when it counts; with a break callback the impulse
// first passes the breakage rules of both primitives. A's primitive sees it first when both
// count or only B does; when only A counts, B's primitive limits it first.
void ApplyContactPair(Simulator* sim, CollisionResult& c, RigidBody* a, RigidBody* b,
                      Vec3 impulse) {
  if (sim->breakCallback != nullptr) {
    if (b != nullptr) {
      BreakThrough(sim, c.geometryA, c.bodyA, c.worldPointA, impulse);
      Vec3 onB = -impulse;
      BreakThrough(sim, c.geometryB, c.bodyB, c.worldPointB, onB);
      impulse = -onB;
    } else {
      Vec3 onB = -impulse;
      BreakThrough(sim, c.geometryB, c.bodyB, c.worldPointB, onB);
      impulse = -onB;
      BreakThrough(sim, c.geometryA, c.bodyA, c.worldPointA, impulse);
    }
  }
  if (a != nullptr) ApplyImmediateImpulse(a, impulse, c.pointA);
  if (b != nullptr) ApplyImmediateImpulse(b, -impulse, c.pointB);
}

// The contact impulse rule with its result in lanes, as the row visit applies it.
Lanes ContactImpulseLanes(const Simulator* sim, const ConstraintRow& row, bool restitutionOff) {
  const Vec3& v = row.rowVelocity;
  const float j0 = -v.z / row.K.At(2, 2);
  const Lanes p = -Mul(row.invK, Load(v));
  const float px = p[0], py = p[1], pz = p[2];
  const Material& ma = MaterialOf(sim, row.materialA);
  const Material& mb = MaterialOf(sim, row.materialB);
  const float mu = std::min(ma.friction, mb.friction);
  const float e = restitutionOff ? 0.0f : std::min(ma.restitution, mb.restitution);
  const float bouncedZ = pz + e * j0;
  const float normalLimit = mu * bouncedZ;
  if (px * px + py * py <= normalLimit * normalLimit) {
    return Lanes{px, py, bouncedZ, 0.0f};  // sticking
  }
  // Sliding: scale the tangential part onto the cone, the normal part following.
  const float d = std::sqrt(px * px + py * py) - mu * (pz - j0);
  if (std::fabs(d) <= kConeSlack) return Lanes{};
  const float kappa = mu * (1.0f + e) * j0 / d;
  return Lanes{kappa * px, kappa * py, (1.0f + e) * j0 + kappa * (pz - j0), 0.0f};
}

}  // namespace

float CombinedFriction(const Simulator* sim, const ConstraintRow& row) {
  return std::min(MaterialOf(sim, row.materialA).friction, MaterialOf(sim, row.materialB).friction);
}

Vec3 RelativeVelocity(const CollisionResult& contact, const RigidBody* a, const RigidBody* b) {
  return ToVec3(PointVelocity(a, contact.pointA) - PointVelocity(b, contact.pointB));
}

void MakeContact(Simulator* sim, Body* a, Body* b, CollisionResult& contact) {
  const Vec3 arrival = RelativeVelocity(contact, AsRigid(a), AsRigid(b));
  MakeContacts(sim, a, b, &contact, 1);
  // The report names the velocity at arrival, before the contact's own impulse.
  contact.relativeVelocity = arrival;
}

void MakeManifoldContacts(Simulator* sim, Body* a, Body* b, CollisionResult& contact,
                          const ContactManifold& manifold) {
  const Transform ta = a->WorldTransform();
  const Transform tb = b->WorldTransform();
  CollisionResult points[kManifoldCapacity];
  const int32_t count = std::min(manifold.count, static_cast<int32_t>(kManifoldCapacity));
  for (int32_t i = 0; i < count; ++i) {
    const ManifoldPoint& m = manifold.points[i];
    CollisionResult& c = points[i];
    c = contact;
    SetContactPoints(c, m.pointA, m.pointB, ta, tb);
    c.depth = m.depth;
  }
  contact.relativeVelocity = RelativeVelocity(contact, AsRigid(a), AsRigid(b));
  MakeContacts(sim, a, b, points, count);
}

float ApplyContactImpulse(Simulator* sim, Body* a, Body* b, CollisionResult& contact,
                          RowType type) {
  RigidBody* ra = AsRigid(a);
  RigidBody* rb = AsRigid(b);
  contact.relativeVelocity = RelativeVelocity(contact, ra, rb);
  contact.rowVelocity = ToVec3(Mul(contact.contactFrame, Load(contact.relativeVelocity)));
  contact.axisSpeed = Length(contact.relativeVelocity);
  if (type == RowType::Contact) return ContactRowRule(sim, contact);
  if (contact.rowVelocity.z >= 0.0f) return 0.0f;  // already separating
  const Lanes p = ContactImpulseLanes(sim, contact, false);
  if (!IsFinite(ToVec3(p))) return 0.0f;
  ApplyContactPair(sim, contact, ra, rb, ToVec3(WorldImpulse(contact, p)));
  return 0.0f;
}

Vec3 ContactImpulseRule(const Simulator* sim, const ConstraintRow& row, bool restitutionOff) {
  return ToVec3(ContactImpulseLanes(sim, row, restitutionOff));
}
float ContactRowRule(Simulator* sim, ConstraintRow& row) {
  row.depth = std::min(row.depth, kContactDepthCap);
  const Lanes v = Load(row.rowVelocity);
  return VisitSupportRow(sim, row, row, AsRigid(row.bodyA), AsRigid(row.bodyB), row.pointA,
                         row.pointB, v, row.depth);
}

void WarmStartContactRow(ConstraintRow& row, const Vec3& stored) {
  WarmStartRow(row, stored, AsRigid(row.bodyA), AsRigid(row.bodyB), row.pointA, row.pointB);
}

void WarmStartContactRows(GrowArray<ConstraintRow>& rows) {
  for (int32_t i = 0; i < rows.count; ++i) {
    ConstraintRow& row = rows[i];
    if (row.support != nullptr) WarmStartContactRow(row, row.support->impulse);
  }
}

void StoreContactImpulse(const ConstraintRow& row) {
  if (row.support != nullptr) StoreRowImpulse(row, *row.support);
}

void ApplyImmediateImpulse(RigidBody* body, const Vec3& impulse, const Vec3& arm) {
  const int slot = body->simulator->RingSlot();
  const Lanes j = Load(impulse);
  const Lanes dv = j * Splat(body->invMass);
  StoreXyz(body->velocity, Load(body->velocity) + dv);
  StoreXyz(body->velocityChanges[slot], Load(body->velocityChanges[slot]) + dv);
  const Lanes angular = Cross(Load(arm), j);
  StoreXyz(body->angularVelocityChanges[slot],
           Load(body->angularVelocityChanges[slot]) + Mul(body->worldInvInertia, angular));
  const Lanes momentum = Load(body->state.angularMomentum) + angular;
  StoreXyz(body->state.angularMomentum, momentum);
  body->angularVelocity = ToVec3(Mul(body->worldInvInertia, momentum));
  body->orientationRate = Rate(body->state.orientation, body->angularVelocity);
}

void ProjectApart(CollisionResult& contact) {
  const Vec3 push = contact.normal * contact.depth;
  if (RigidBody* a = AsRigid(contact.bodyA)) {
    a->projected = 1;
    Position(a) += push;
  } else if (RigidBody* b = AsRigid(contact.bodyB)) {
    b->projected = 1;
    Position(b) -= push;
  }
}

void ApplyBreakage(Simulator* sim, TConvex* g, Body* b, const Vec3& point, Vec3& impulse) {
  const Mat3 rot = b->WorldTransform().rot * g->localTransform.rot;
  const Vec3 axis = rot * g->breakDirection;
  const float along = Dot(axis, impulse);
  const Vec3 across = impulse - axis * along;
  const float h = Length(across);
  if (h < g->breakThreshold) return;
  const Vec3 limited = across * (g->breakThreshold / h);
  impulse = axis * along + limited * (1.0f - g->breakFraction);
  const Vec3 share = limited * g->breakFraction;

  // Other modes only limit; the breaking ones split the piece off, and an animated body then
  // passes on no more than the piece's share.
  RigidBody* split = nullptr;
  if (g->breakMode == kBreakOff || g->breakMode == kBreakOffToo) {
    split = sim->SplitGeometry(g, b);
    if (split != nullptr) ApplyImmediateImpulse(split, share, point - split->state.pos);
    if (!b->isRigid) impulse = share;
  }
  if (split != nullptr) {
    // The body lost a piece, and the application may move bodies in its callback.
    OutdateSupportRefresh(sim);
    CallbackScope scope(sim);
    sim->breakCallback(b, b->isRigid ? kKindRigid : kKindAnimated, g, split);
  }
}

}  // namespace halvorn
