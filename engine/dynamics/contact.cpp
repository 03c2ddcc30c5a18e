#include "dynamics/contact.h"

#include <algorithm>
#include <cmath>

#include "collision/collision_pass.h"
#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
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

// The material entry of an index; an index outside the table reads as the default material.
// What an index outside the material table reads as.
constexpr Material kDefaultMaterial{};

// Read from the table directly: every visit of a contact row combines two entries.
const Material& MaterialOf(const Simulator* sim, int32_t index) {
  return index >= 0 && index < kMaterialCount ? sim->materials[index] : kDefaultMaterial;
}

// World position of a body's origin.
Vec3& Position(RigidBody* body) { return body->state.pos; }

// Records the support of `upper` on `lower` that this contact makes, seen from the upper
// body: its own arm, the lower body's arm and the normal in the lower body's frame.
void RecordSupport(Simulator* sim, RigidBody* upper, Body* lower, const Vec3& upperArm,
                   const Vec3& lowerArm, const Vec3& worldNormal, float depth,
                   int32_t upperMaterial, int32_t lowerMaterial) {
  SupportData data;
  data.other = lower;
  data.localPoint = upperArm;
  data.otherLocalPoint = lowerArm;
  data.localNormal = TransposeMul(lower->WorldTransform().rot, worldNormal);
  data.depth = depth;
  data.ownMaterial = upperMaterial;
  data.otherMaterial = lowerMaterial;
  AddSupport(sim, upper, data);
}

// Answers a fresh contact at once.
void AnswerNow(Simulator* sim, Body* a, Body* b, CollisionResult& contact) {
  PrepareRow(contact, false, false);
  ApplyContactImpulse(sim, a, b, contact, RowType::ContactImpulse);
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

// P.x tangent1 + P.y tangent2 + P.z normal: an impulse in contact-frame coordinates in world
// coordinates.
Lanes WorldImpulse(const ConstraintRow& row, Lanes p) {
  return Load(row.tangent1) * Splat(p[0]) + Load(row.tangent2) * Splat(p[1]) +
         Load(row.normal) * Splat(p[2]);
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

Vec3 RelativeVelocity(const CollisionResult& contact, const RigidBody* a, const RigidBody* b) {
  return ToVec3(PointVelocity(a, contact.pointA) - PointVelocity(b, contact.pointB));
}

void MakeContact(Simulator* sim, Body* a, Body* b, CollisionResult& contact) {
  RigidBody* ra = AsRigid(a);
  RigidBody* rb = AsRigid(b);
  if (ra == nullptr && rb == nullptr) return;
  if (ShareJoint(a, b) && !(a->collideJointed && b->collideJointed)) return;

  if (ra != nullptr && rb != nullptr && rb->isParticle) {
    // A rigid particle is pushed fully out after the impulse.
    AnswerNow(sim, a, b, contact);
    Position(rb) -= contact.normal * contact.depth;
    return;
  }

  contact.relativeVelocity = RelativeVelocity(contact, ra, rb);
  const bool aAbove = Dot(contact.normal, sim->gravityDirection) < 0.0f;
  if (aAbove && ra != nullptr) {
    AnswerNow(sim, a, b, contact);
    RecordSupport(sim, ra, b, contact.localArmA, contact.localArmB, contact.normal, contact.depth,
                  contact.materialA, contact.materialB);
    return;
  }
  if (!aAbove && rb != nullptr) {
    AnswerNow(sim, a, b, contact);
    RecordSupport(sim, rb, a, contact.localArmB, contact.localArmA, -contact.normal, contact.depth,
                  contact.materialB, contact.materialA);
    return;
  }
  // The upper body is not rigid: the lower, rigid one is moved out of it.
  ProjectApart(contact);
  AnswerNow(sim, a, b, contact);
}

float ApplyContactImpulse(Simulator* sim, Body* a, Body* b, CollisionResult& contact,
                          RowType type) {
  RigidBody* ra = AsRigid(a);
  RigidBody* rb = AsRigid(b);
  contact.relativeVelocity = RelativeVelocity(contact, ra, rb);
  contact.rowVelocity = ToVec3(Mul(contact.contactFrame, Load(contact.relativeVelocity)));
  contact.axisSpeed = Length(contact.relativeVelocity);
  if (type == RowType::Contact) {
    ContactRowRule(sim, contact);
    return 0.0f;
  }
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
  Lanes p{};
  if (row.rowVelocity.z < 0.0f) {
    p = ContactImpulseLanes(sim, row, sim->passIndex != 0);
    row.rowVelocity.z = 0.0f;
  }
  row.depth = std::min(row.depth, kContactDepthCap);
  float result = 0.0f;
  if (row.depth > 0.0f && sim->passIndex != 0) {
    const float allowance = kPenetrationAllowance * sim->gravityMagnitude;
    const float goal = (row.depth - allowance) * kContactCorrection * sim->invDt;
    if (goal > 0.0f && goal > row.rowVelocity.z) {
      const float r = goal - 0.5f * row.rowVelocity.z;
      p += Mul(row.invK, Lanes{0.0f, 0.0f, r, 0.0f});
      result = std::fabs(r);
    }
  }
  const Lanes impulse = WorldImpulse(row, p);
  RigidBody* a = AsRigid(row.bodyA);
  RigidBody* b = AsRigid(row.bodyB);
  if (a != nullptr) ApplyPointImpulse(a, impulse, row.pointA);
  if (b != nullptr && !sim->lastSweep) ApplyPointImpulse(b, -impulse, row.pointB);
  return result;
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
    sim->breakCallback(b, b->isRigid ? kKindRigid : kKindAnimated, g, split);
  }
}

}  // namespace halvorn
