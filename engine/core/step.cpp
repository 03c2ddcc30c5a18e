// Simulator::Simulate and the phases of one sub-step, in the order they run.

#include <algorithm>
#include <cmath>

#include "collision/broadphase.h"
#include "collision/collision_pass.h"
#include "collision/sensors.h"
#include "collision/terrain.h"
#include "core/phase_timers.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "dynamics/rest.h"
#include "dynamics/solver.h"
#include "dynamics/stacking.h"

namespace halvorn {

namespace {

// Calls `f` for every rigid body, then every rigid particle, in creation order.
template <typename F>
void ForEachRigid(Simulator& sim, F f) {
  for (RigidBody* b = sim.rigidBodies.head; b != nullptr; b = b->next) f(*b);
  for (RigidBody* b = sim.rigidParticles.head; b != nullptr; b = b->next) f(*b);
}

// Phase timing while a report is requested: zeroing the report and resetting the timers,
// marking the end of a phase, and folding the phase times into the report.
void BeginReport(Simulator& sim) {
  sim.perfReport->BeginCall();
  if (sim.timers != nullptr) sim.timers->Reset();
}
void MarkTimer(Simulator& sim, int slot) {
  if (sim.perfReport != nullptr && sim.timers != nullptr) sim.timers->Mark(slot);
}
void FoldReport(Simulator& sim) {
  if (sim.timers != nullptr) sim.perfReport->Fold(*sim.timers);
}

// Clears the sensor hits of every body with sensors: animated bodies, then rigid particles,
// then rigid bodies.
void ClearSensorHits(Simulator& sim) {
  for (AnimatedBody* b = sim.animatedBodies.head; b != nullptr; b = b->next) {
    if (b->firstSensor != nullptr) ClearSensors(*b);
  }
  for (RigidBody* b = sim.rigidParticles.head; b != nullptr; b = b->next) {
    if (b->firstSensor != nullptr) ClearSensors(*b);
  }
  for (RigidBody* b = sim.rigidBodies.head; b != nullptr; b = b->next) {
    if (b->firstSensor != nullptr) ClearSensors(*b);
  }
}

// Largest distance a body's contacts look ahead (17.5 m/s in a step, a body fallen 15 m):
// more would fill tall falling piles with pairs of bodies that never meet, less lets a body
// knocked off a pile's top sink into the ones below.
constexpr float kMaxSpeculativeDistance = 0.35f;

// Largest distance a body's world box reaches ahead along its motion (100 m/s in a step).
// Beyond the look-ahead, so that a body falling faster than that already has its pairs with
// what it reaches within the step, and the margins lent through them, when it gets there.
constexpr float kMaxSweep = 2.0f;

// How much of a body's travel in a step its world box reaches on every side (5 m/s): a slow
// body knocked aside within the step still finds what it is knocked into, as does a body
// stopped under one falling onto it; only a faster body's travel beyond this reaches along its
// motion alone.
constexpr float kTravelAllRound = 0.1f;

// The contact margin plus the distance a point of the body's bound travels in one step: its
// centre's travel (kept as a vector as well) and the turn of its farthest corner. A ball turns
// within its own surface: only its centre's offset from the body's origin is carried round.
void MeasureTravel(RigidBody& b, float dt) {
  b.travelSweep = Vec3();
  b.sweepLength = 0.0f;
  b.travelMargin = kContactMargin;
  // A still body (every resting one) travels nothing: no need to measure its bound.
  if (LengthSquared(b.velocity) == 0.0f && LengthSquared(b.angularVelocity) == 0.0f) return;
  const float corner = b.ballRadius > 0.0f ? 0.0f
                                           : std::sqrt(LengthSquared(b.boundAxes[0]) +
                                                       LengthSquared(b.boundAxes[1]) +
                                                       LengthSquared(b.boundAxes[2]));
  const float reach = Length(b.boundCentre) + corner;
  const float speed = Length(b.velocity);
  const float travel = (speed + Length(b.angularVelocity) * reach) * dt;
  if (!std::isfinite(travel)) return;
  const float ahead = std::min(travel, kMaxSpeculativeDistance);
  const float along = std::min(speed * dt, ahead);
  if (along > kTravelAllRound) {
    const float swept = std::min(speed * dt, kMaxSweep) - kTravelAllRound;
    b.travelSweep = b.velocity * (swept / speed);
    b.sweepLength = along - kTravelAllRound;
  }
  b.travelMargin = kContactMargin + ahead;
}

// A body struck within the step is driven on towards what lies beyond it, at up to the speed
// its striker closed on it: each rigid body of a pair that the last step's bounds found looks
// further ahead by the speed at which the two close on each other along the line between
// their centres (within the largest look-ahead). Bodies moving side by side or apart lend
// nothing, nor do jointed bodies whose contacts are ignored: they never strike each other.
void LendMargins(Simulator& sim) {
  if (sim.broadphase == nullptr) return;
  for (const OverlapPair* p = sim.broadphase->firstPair; p != nullptr; p = p->next) {
    if (!p->bodyA->isRigid || !p->bodyB->isRigid) continue;
    RigidBody& a = *static_cast<RigidBody*>(p->bodyA);
    RigidBody& b = *static_cast<RigidBody*>(p->bodyB);
    const Vec3 apart = b.state.pos - a.state.pos;
    const float closing = Dot(a.velocity - b.velocity, apart);
    if (!(closing > 0.0f) || JointedContactsIgnored(&a, &b)) continue;
    const float lent = closing * sim.dt / std::max(Length(apart), kContactMargin);
    const float most = kContactMargin + kMaxSpeculativeDistance;
    a.contactMargin = std::max(a.contactMargin, std::min(a.travelMargin + lent, most));
    b.contactMargin = std::max(b.contactMargin, std::min(b.travelMargin + lent, most));
  }
}

// Every rigid body's world box, then those of the animated bodies moved since the last call
// (or reshaped since their bounds were computed, so that the update reports them).
void UpdateBounds(Simulator& sim) {
  const float dt = sim.dt;
  ForEachRigid(sim, [dt](RigidBody& b) {
    MeasureTravel(b, dt);
    b.contactMargin = b.travelMargin;
  });
  LendMargins(sim);
  ForEachRigid(sim, [](RigidBody& b) { b.UpdateWorldBounds(); });
  for (AnimatedBody* b = sim.animatedBodies.head; b != nullptr; b = b->next) {
    if (b->moved || b->BoundsStale()) b->UpdateWorldBounds();
  }
}

// Re-sorts the broadphase's axis lists and refreshes its overlap records.
void UpdateBroadphase(Simulator& sim) {
  if (sim.broadphase != nullptr) sim.broadphase->Update();
}

// Tests every overlapping body pair and hands its contact on.
void CollidePairs(Simulator& sim) {
  ForEachRigid(sim, [](RigidBody& b) {
    TrackContactDepth(b);
    b.contactDepth = 0.0f;
  });
  CollisionPass(&sim);
}

// The terrain collision phase: the terrain pass, then, as the last collision phase, every
// rigid body's `projected` flag (set when a contact correction moved it) carried into
// `projectedMark`, which the next sub-step's collision pass and stacking read.
void CollideTerrain(Simulator& sim) {
  TerrainPass(&sim);
  ForEachRigid(sim, [](RigidBody& b) {
    b.projectedMark = b.projected != 0 ? 1 : 0;
    b.projected = 0;
  });
}

void ClearAccumulators(Simulator& sim) {
  ForEachRigid(sim, [](RigidBody& b) {
    b.accumulatedTorque = Vec3();
    b.accumulatedForce = Vec3();
  });
}

// Calls `f` for every enabled joint of every constraint set in use, in list order.
template <typename F>
void ForEachEnabledJoint(Simulator& sim, F f) {
  for (ConstraintSet* set = sim.constraintSets.head; set != nullptr; set = set->next) {
    for (Joint* joint = set->firstJoint; joint != nullptr; joint = joint->next) {
      if (joint->enabled) f(*joint);
    }
  }
}

// Joint damping torques into the bodies' accumulators, for every enabled joint of every set.
void ApplyJointDamping(Simulator& sim) {
  ForEachEnabledJoint(sim, [](Joint& joint) { joint.ApplyDamping(); });
}

void UpdateVelocities(Simulator& sim) {
  const float dt = sim.dt;
  ForEachRigid(sim, [dt](RigidBody& b) { b.UpdateVelocity(dt); });
}

// Clears the solved mark of every stack in use.
void ClearStackSolvedMarks(Simulator& sim) {
  for (Stack* s = sim.activeStacks.head; s != nullptr; s = s->next) s->solved = 0;
}

// Rest test of free bodies and integration of every moving body.
void IntegrateBodies(Simulator& sim) {
  const float dt = sim.dt;
  ForEachRigid(sim, [dt](RigidBody& b) {
    b.supportRowsPending = 1;
    if (b.AtRest()) return;
    if (b.constraintSet == nullptr) b.CheckRest();
    if (!b.AtRest()) b.IntegratePosition(dt);
  });
}

// The application controllers of every enabled joint of every set.
void RunJointControllers(Simulator& sim) {
  ForEachEnabledJoint(sim, [](Joint& joint) { joint.RunControllers(); });
}

void SubStep(Simulator& sim) {
  ClearSensorHits(sim);
  UpdateBounds(sim);
  UpdateBroadphase(sim);
  MarkTimer(sim, kTimerBroadphase);
  CollidePairs(sim);
  MarkTimer(sim, kTimerCollision);
  CollideTerrain(sim);
  MarkTimer(sim, kTimerTerrain);
  ClearAccumulators(sim);
  ApplyJointDamping(sim);
  sim.restingCount = 0;
  UpdateVelocities(sim);
  MarkTimer(sim, kTimerVelocity);
  ClearStackSolvedMarks(sim);
  SolveConstraintSets(&sim);
  MarkTimer(sim, kTimerConstraintSets);
  UpdateStacks(&sim);
  SolveStacks(&sim);
  MarkTimer(sim, kTimerSolver);
  IntegrateBodies(sim);
  MarkTimer(sim, kTimerIntegration);
  RunJointControllers(sim);
  MarkTimer(sim, kTimerJoints);
}

// A sub-step count outside 1..kMaxSubSteps, or a sub-step outside kSubStepRange (a time
// span of 0 or below, or not finite, among them), would run for ever, run backwards or make
// every body NaN (an infinite 1/dt): such a call advances nothing, with one message, and
// keeps the last good dt.
bool AdvanceAccepted(Simulator& sim, float timeSpan, int32_t steps) {
  if (steps < 1 || steps > kMaxSubSteps) {
    sim.ReportFailure(
        "Simulator::Simulate - error: steps must be within 1..10000; nothing advanced\n");
    return false;
  }
  if (!Within(timeSpan / static_cast<float>(steps), kSubStepRange)) {
    sim.ReportFailure(
        "Simulator::Simulate - error: time span / steps must be finite and within 1e-06..1 s; "
        "nothing advanced\n");
    return false;
  }
  return true;
}

}  // namespace

int32_t Simulator::Simulate(float timeSpan, int32_t steps, PerformanceReport* report) {
  perfReport = report;
  if (report != nullptr) BeginReport(*this);
  if (AdvanceAccepted(*this, timeSpan, steps)) {
    dt = timeSpan / static_cast<float>(steps);
    invDt = 1.0f / dt;
    for (int32_t i = 0; i < steps; ++i) SubStep(*this);
  }
  for (AnimatedBody* b = animatedBodies.head; b != nullptr; b = b->next) b->moved = 0;
  if (report != nullptr) FoldReport(*this);
  ++stepCount;
  return stepCount;
}

}  // namespace halvorn
