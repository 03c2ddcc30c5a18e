#include "collision/collision_pass.h"

#include <algorithm>
#include <cmath>

#include "collision/body_pair.h"
#include "collision/broadphase.h"
#include "collision/contact_manifold.h"
#include "collision/sensors.h"
#include "core/animated_body.h"
#include "core/input_rules.h"
#include "core/prefetch.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/contact.h"
#include "dynamics/joint.h"
#include "math/basis.h"

namespace halvorn {

namespace {

// A normal whose components all stay below this in magnitude gives contact creation no
// direction to work with.
constexpr float kUnusableNormal = 1e-6f;

// Shared by the collision pass and the terrain pass of one thread, overwritten before every
// report.
thread_local CollisionInfo gCollisionInfo;

bool AtRestUnpushed(const RigidBody* body) { return body->AtRest() && !body->projectedMark; }

// A normal that contact creation can work with: finite and not (nearly) zero.
bool NormalUsable(const Vec3& n) { return IsFinite(n) && !AllComponentsBelow(n, kUnusableNormal); }

// The contact of a pair whose body asks for custom collision, from the application's record.
// `swapped` means the callback was called as (B, A).
void FillFromCustomRecord(CollisionResult& result, Body* a, Body* b,
                          const CustomCollisionRecord& rec, bool swapped) {
  const Vec3& onA = swapped ? rec.pointSecond : rec.pointFirst;
  const Vec3& onB = swapped ? rec.pointFirst : rec.pointSecond;
  result.valid = 1;
  result.bodyA = a;
  result.bodyB = b;
  result.normal = swapped ? -rec.normal : rec.normal;
  result.materialA = swapped ? rec.materialSecond : rec.materialFirst;
  result.materialB = swapped ? rec.materialFirst : rec.materialSecond;
  result.depth = rec.depth;
  SetContactPoints(result, onA, onB, a->WorldTransform(), b->WorldTransform());
  // The application names no primitives: contact creation then skips the breakage rule.
  result.geometryA = nullptr;
  result.geometryB = nullptr;
  BasisFromNormal(result.normal, result.tangent1, result.tangent2);
}

// A record the application filled: a unit normal (within 1e-3), points within the coordinate
// range and a depth within kDepthRange. Anything else would carry NaN or a huge impulse into
// contact creation: the pair then yields no contact, with a message.
bool RecordAccepted(Simulator* sim, const CustomCollisionRecord& rec) {
  const bool accepted = IsFinite(rec.normal) && std::fabs(Length(rec.normal) - 1.0f) <= 1e-3f &&
                        Within(rec.pointFirst, kCoordinateRange) &&
                        Within(rec.pointSecond, kCoordinateRange) && Within(rec.depth, kDepthRange);
  if (!accepted) {
    sim->ReportFailure(
        "CustomCollisionRecord - error: normal must be unit, points within -1e+06..1e+06 and "
        "depth within -1e+04..1e+04\n");
  }
  return accepted;
}

// Asks the application for the contact of a pair; false when no callback is set (the pair
// then produces nothing).
bool CustomContact(Simulator* sim, Body* a, Body* b, CollisionResult& result) {
  CustomCollisionRecord rec = {};
  int32_t found = 0;
  bool swapped = false;
  if (a->isRigid && b->isRigid) {
    if (sim->customRigidCollision == nullptr) return false;
    CallbackScope scope(sim);
    found = sim->customRigidCollision(static_cast<RigidBody*>(a), static_cast<RigidBody*>(b), &rec);
  } else {
    if (sim->customAnimatedCollision == nullptr) return false;
    swapped = !a->isRigid;
    RigidBody* rigid = static_cast<RigidBody*>(swapped ? b : a);
    AnimatedBody* animated = static_cast<AnimatedBody*>(swapped ? a : b);
    CallbackScope scope(sim);
    found = sim->customAnimatedCollision(rigid, animated, &rec);
  }
  if (found != 0 && RecordAccepted(sim, rec)) FillFromCustomRecord(result, a, b, rec, swapped);
  return true;
}

// Whether the pair is to be tested at all in this sub-step.
bool PairWanted(const Body* a, const Body* b) {
  if (!a->isRigid) {
    const RigidBody* rb = static_cast<const RigidBody*>(b);
    return !(AtRestUnpushed(rb) && !static_cast<const AnimatedBody*>(a)->moved);
  }
  const RigidBody* ra = static_cast<const RigidBody*>(a);
  if (!b->isRigid) return !(AtRestUnpushed(ra) && !static_cast<const AnimatedBody*>(b)->moved);
  const RigidBody* rb = static_cast<const RigidBody*>(b);
  if (a->constraintSet != nullptr && a->constraintSet == b->constraintSet) {
    return a->collideInSet && b->collideInSet && !(ra->AtRest() && rb->AtRest());
  }
  return !(AtRestUnpushed(ra) && AtRestUnpushed(rb));
}

// A pair of jointed rigid bodies whose contacts contact creation would ignore, when nothing
// else would see its test: neither body has sensors and the contact would not be reported.
bool JointedPairUnseen(const Simulator* sim, const Body* a, const Body* b, int32_t response) {
  if (!a->isRigid || !b->isRigid || a->firstSensor != nullptr || b->firstSensor != nullptr)
    return false;
  if ((response & kResponseReport) && sim->collisionCallback != nullptr) return false;
  return JointedContactsIgnored(a, b);
}

// How far apart two bodies still get a contact: the contact margin and what each travels in a
// step.
float PairMargin(const Body& a, const Body& b) {
  return a.contactMargin + b.contactMargin - kContactMargin;
}

// A world box reaches beyond the body's own by its margin, less the travel that it reaches
// along the motion only, all round, and by that travel along the motion.
float GrowthBelow(const Body& body, int axis) {
  return body.contactMargin - body.sweepLength + std::max(-body.travelSweep[axis], 0.0f);
}
float GrowthAbove(const Body& body, int axis) {
  return body.contactMargin - body.sweepLength + std::max(body.travelSweep[axis], 0.0f);
}

bool BoxesApart(const Body& a, const Body& b, float margin) {
  // Boxes that reach no travel along a motion grow by the margins alone: the pair test itself
  // turns such near misses away, and most pairs (all of a settling heap's) are of that kind.
  if (a.sweepLength == 0.0f && b.sweepLength == 0.0f) return false;
  for (int i = 0; i < 3; ++i) {
    const float aOverB = (a.worldMin[i] + GrowthBelow(a, i)) - (b.worldMax[i] - GrowthAbove(b, i));
    const float bOverA = (b.worldMin[i] + GrowthBelow(b, i)) - (a.worldMax[i] - GrowthAbove(a, i));
    if (aOverB > margin || bOverA > margin) return true;
  }
  return false;
}

int32_t KindOf(const Body* body) { return body->isRigid ? kKindRigid : kKindAnimated; }

void Report(Simulator* sim, Body* a, Body* b, const CollisionResult& r, int32_t kindB) {
  CollisionInfo& info = gCollisionInfo;
  info.bodyA = a;
  info.bodyB = b;
  info.kindA = KindOf(a);
  info.kindB = kindB;
  info.geometryA = r.geometryA;
  info.geometryB = r.geometryB;
  info.materialA = r.materialA;
  info.materialB = r.materialB;
  info.localArmA = r.localArmA;
  info.localArmB = r.localArmB;
  info.worldPointA = r.worldPointA;
  info.worldPointB = r.worldPointB;
  info.relativeVelocity = r.relativeVelocity;
  info.normal = r.normal;
  CallbackScope scope(sim);
  sim->collisionCallback(&info);
}

}  // namespace

CollisionInfo& SharedCollisionInfo() { return gCollisionInfo; }

void HandOverContact(Simulator* sim, Body* a, Body* b, CollisionResult& result, int32_t response,
                     bool userResult, int32_t kindB, const ContactManifold* manifold) {
  if (!result.valid) return;
  result.type = RowType::ContactImpulse;
  if ((response & kResponseContact) && NormalUsable(result.normal)) {
    result.bodyA = a;
    result.bodyB = b;
    if (manifold != nullptr && manifold->count > 1) {
      MakeManifoldContacts(sim, a, b, result, *manifold);
    } else {
      MakeContact(sim, a, b, result);
    }
  }
  if ((response & kResponseReport) && sim->collisionCallback != nullptr && !userResult) {
    Report(sim, a, b, result, kindB);
  }
}

namespace {

// One pair of the list: filtered, tested and answered.
void CollidePair(Simulator* sim, OverlapPair* pair) {
  Body* a = pair->bodyA;
  Body* b = pair->bodyB;
  if (!a->isRigid && !b->isRigid) return;
  const int32_t response = sim->CollisionResponse(a->responseClass, b->responseClass);
  if (response == 0 || !PairWanted(a, b)) return;
  if (!a->customCollision && !b->customCollision && JointedPairUnseen(sim, a, b, response)) return;

  CollisionResult result;
  result.valid = 0;
  ContactManifold manifold;
  bool userResult = false;
  if (a->customCollision || b->customCollision) {
    if (!CustomContact(sim, a, b, result)) return;
    userResult = true;
  } else {
    const Transform ta = a->WorldTransform();
    const Transform tb = b->WorldTransform();
    manifold.margin = PairMargin(*a, *b);
    manifold.hint = &pair->hint;
    if (!BoxesApart(*a, *b, manifold.margin)) {
      CollideBodies(result, a->geometry, ta, b->geometry, tb, &manifold);
    }
    // Only a rigid body's sensors probe the other side; two animated bodies never get here.
    if (a->isRigid && a->firstSensor != nullptr) {
      TestSensors(a->firstSensor, ta, b->geometry, tb, b);
    }
    if (b->isRigid && b->firstSensor != nullptr) {
      TestSensors(b->firstSensor, tb, a->geometry, ta, a);
    }
  }
  HandOverContact(sim, a, b, result, response, userResult, KindOf(b), &manifold);
}

// The line that tells a body's kind and where its primitives are.
HALVORN_PREFETCH_INLINE void PrefetchBodyHead(const Body* body) { Prefetch(&body->isRigid); }

// The lines of a rigid body that tell whether it rests unpushed, once its head line is at hand.
HALVORN_PREFETCH_INLINE void PrefetchRestState(const Body* body) {
  if (!body->isRigid) return;
  const RigidBody* rigid = static_cast<const RigidBody*>(body);
  Prefetch(&rigid->restState);
  Prefetch(&rigid->projectedMark);
}

// The rest of what filtering, testing and answering a pair read of a body whose head line is
// already at hand: the shared part from its bound's type (the pair test asks whether the
// other side is a triangle mesh), the pose, mass and rest state of its kind, and its first
// primitive.
HALVORN_PREFETCH_INLINE void PrefetchBodyRest(const Body* body) {
  PrefetchRange(&body->geometry.bound.type, body + 1);
  if (body->isRigid) {
    const RigidBody* rigid = static_cast<const RigidBody*>(body);
    PrefetchRange(&rigid->mass, &rigid->stackData);
  } else {
    const AnimatedBody* animated = static_cast<const AnimatedBody*>(body);
    PrefetchRange(&animated->transform, &animated->moved + 1);
  }
  const TConvex* first = body->geometry.firstGeometry;
  if (first != nullptr) PrefetchRange(first, first + 1);
}

// Every rigid body of the pair rests unpushed: the pass will skip it (or at most test it
// against a moved animated body), so the rest of its bodies is not fetched ahead. Most pairs
// of a settled scene are such pairs, and fetching their bodies' records cost more than the
// whole pass otherwise does for them.
bool RestingPair(const OverlapPair* pair) {
  const Body* a = pair->bodyA;
  const Body* b = pair->bodyB;
  return (!a->isRigid || AtRestUnpushed(static_cast<const RigidBody*>(a))) &&
         (!b->isRigid || AtRestUnpushed(static_cast<const RigidBody*>(b)));
}

}  // namespace

// Pairs ahead of the one being tested at which the pass asks for its records: the pair record
// first, then the bodies' head lines, their rest state, then the rest of the bodies (see
// CollisionPass).
constexpr int kLeadPair = 16;
constexpr int kLeadHead = 12;
constexpr int kLeadState = 10;
constexpr int kLeadRest = 8;

// Once the bodies outnumber the caches, the records one pair reads (pair, bodies, primitives)
// lie far apart and each would wait on memory. They are asked for ahead of the pair's turn in
// four stages that each read only what the stage before fetched, far enough apart for the
// memory to answer while other pairs are tested: the pair, the bodies' head lines, their rest
// state, and the rest of the bodies unless both rest. `ahead[k % kLeadPair]` holds the pair k
// places on in the list; the walk takes the next pair from the farthest one, fetched a turn
// earlier.
void CollisionPass(Simulator* sim) {
  if (sim->broadphase == nullptr) return;
  OverlapPair* ahead[kLeadPair] = {};
  OverlapPair* farthest = sim->broadphase->firstPair;
  ahead[0] = farthest;
  for (int k = 1; k < kLeadPair && farthest != nullptr; ++k) {
    farthest = farthest->next;
    ahead[k] = farthest;
  }
  for (int k = 0; ahead[k % kLeadPair] != nullptr; ++k) {
    OverlapPair* pair = ahead[k % kLeadPair];
    if (farthest != nullptr) {
      farthest = farthest->next;
      if (farthest != nullptr) Prefetch(farthest);
    }
    ahead[k % kLeadPair] = farthest;
    if (OverlapPair* head = ahead[(k + kLeadHead) % kLeadPair]) {
      PrefetchBodyHead(head->bodyA);
      PrefetchBodyHead(head->bodyB);
    }
    if (OverlapPair* state = ahead[(k + kLeadState) % kLeadPair]) {
      PrefetchRestState(state->bodyA);
      PrefetchRestState(state->bodyB);
    }
    OverlapPair* rest = ahead[(k + kLeadRest) % kLeadPair];
    if (rest != nullptr && !RestingPair(rest)) {
      PrefetchBodyRest(rest->bodyA);
      PrefetchBodyRest(rest->bodyB);
    }
    CollidePair(sim, pair);
  }
}

}  // namespace halvorn
