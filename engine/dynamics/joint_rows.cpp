// The per-step work of a joint: world frames and anchors, the rows it hands to the solver,
// its angular damping before the velocity update and its controllers after the solve.

#include <cmath>

#include "core/input_rules.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "dynamics/joint_rows.h"
#include "dynamics/row_fields.h"
#include "dynamics/solver.h"
#include "dynamics/stacking.h"
#include "math/quat.h"

namespace halvorn {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// A cosine within this of +-1 counts as aligned or opposed axes.
constexpr float kCosineTolerance = 1e-6f;
// Angle a bound is watched from beyond what the joint turns in one step.
constexpr float kLimitMargin = 0.05f;
// Largest slide-limit violation one row corrects.
constexpr float kSlideDepthCap = 0.05f;

// acos with its argument held in [-1, 1], so that rounding never yields NaN.
float SafeAcos(float c) { return std::acos(std::fmax(-1.0f, std::fmin(1.0f, c))); }

// A cleared row at the end of jointRows with the joint's bodies, or none when the array is
// full and cannot grow (the row is dropped).
ConstraintRow* NewRow(Joint& joint, RowType type) {
  ConstraintRow* row = AppendJointRow(joint.simulator);
  if (row == nullptr) return nullptr;
  *row = ConstraintRow();
  row->type = type;
  row->bodyA = joint.bodyA;
  row->bodyB = joint.bodyB;
  return row;
}

// A body resting on its own inside a moving set.
bool RestingRigid(const Body* body) {
  return body != nullptr && body->isRigid && static_cast<const RigidBody*>(body)->AtRest();
}

// K and invK of a joint row. A resting body opposite a moving one stands still in the row,
// as a resting side of a contact row does: the row neither counts nor moves it, and hands it
// its impulses instead (the rest rules wake it when they would move it at the rest speed).
void PrepareJointRow(ConstraintRow& row) {
  const bool restA = RestingRigid(row.bodyA);
  const bool restB = RestingRigid(row.bodyB);
  const bool movingA = row.bodyA != nullptr && row.bodyA->isRigid && !restA;
  const bool movingB = row.bodyB != nullptr && row.bodyB->isRigid && !restB;
  const bool standA = restA && movingB;
  const bool standB = restB && movingA;
  PrepareRow(row, standA, standB);
  if (standA) {
    SetRowStanding(row, AsRigid(row.bodyA));
    row.bodyA = nullptr;
  } else if (standB) {
    SetRowStanding(row, AsRigid(row.bodyB));
    row.bodyB = nullptr;
  }
}

// Limit rows carry their joint in the first geometry slot.
void SetRowJoint(ConstraintRow& row, Joint& joint) {
  row.geometryA = reinterpret_cast<TConvex*>(&joint);
}

// Arm of a world point from body B's position when B is rigid, else the point itself.
Vec3 ArmOnB(const Joint& joint, const Vec3& point) {
  const RigidBody* b = AsRigid(joint.bodyB);
  return b != nullptr ? point - b->state.pos : point;
}

// Largest turn per step (rad) for which the circle of a turning point is followed.
constexpr float kLargestFollowedTurn = 0.5f;

// w x (w x r) dt / 2 of a body's point: over the step the orientation update moves a point on
// a circle about the centre, which leaves the straight line of its velocity by
// w x (w x r) dt^2 / 2. Beyond kLargestFollowedTurn per step that expansion no longer
// describes the turn, and the point is taken to move with its velocity alone.
Vec3 CircleDeparture(Body* body, const Vec3& arm, float dt) {
  const RigidBody* rigid = AsRigid(body);
  if (rigid == nullptr) return Vec3();
  const Vec3& w = rigid->angularVelocity;
  const float turn = kLargestFollowedTurn / dt;
  if (!(LengthSquared(w) <= turn * turn)) return Vec3();
  return Cross(w, Cross(w, arm)) * (0.5f * dt);
}

void BuildAnchorPointRow(Joint& joint, int i) {
  ConstraintRow* row = NewRow(joint, RowType::AnchorPoint);
  if (row == nullptr) return;
  const Vec3& a = joint.anchorsA[i].world;
  const Vec3& b = joint.anchorsB[i].world;
  row->pointA = a - joint.bodyA->state.pos;
  row->pointB = ArmOnB(joint, b);
  RowError(*row) = a - b;
  row->depth = Length(RowError(*row));
  PrepareJointRow(*row);
}

void BuildAnchorLineRow(Joint& joint, int i) {
  ConstraintRow* row = NewRow(joint, RowType::AnchorLine);
  if (row == nullptr) return;
  const Vec3& p = joint.anchorsA[i].world;
  const Vec3& o = joint.worldFrameB.pos;
  const Vec3& d = joint.worldFrameB.rot.col[1];
  const Vec3 q = o + d * Dot(p - o, d);
  joint.anchorsB[i].world = q;
  row->pointA = p - joint.bodyA->state.pos;
  row->pointB = ArmOnB(joint, q);
  RowError(*row) = p - q;
  row->speed = Length(p - q);
  RowDirection(*row) = d;
  PrepareJointRow(*row);
}

// Relative angular speed of the joint's bodies about an axis.
float AxisSpeed(const Joint& joint, const Vec3& axis) {
  const RigidBody* b = AsRigid(joint.bodyB);
  const Vec3 wb = b != nullptr ? b->angularVelocity : Vec3();
  return Dot(joint.bodyA->angularVelocity - wb, axis);
}

void AppendAngleLimitRow(Joint& joint, float depth, float side) {
  ConstraintRow* row = NewRow(joint, RowType::AngleLimit);
  if (row == nullptr) return;
  RowAxisB(*row) = joint.limit.axis;
  row->depth = depth;
  RowLimitSide(*row) = side;
  // Arms to the joint's pivot (the frame's origin, between a hinge's anchors).
  row->pointA = joint.worldFrameA.pos - joint.bodyA->state.pos;
  row->pointB = ArmOnB(joint, joint.worldFrameB.pos);
  SetRowJoint(*row, joint);
  PrepareJointRow(*row);
}

// A bound gets a row once the joint is past it or could reach it within the step, so that the
// row can stop the joint at the bound instead of answering the overshoot a step later. The
// limit counts as active (and atLower, error tell which bound) only while a bound is passed.
void BuildAngleLimitRow(Joint& joint) {
  JointLimit& limit = joint.limit;
  limit.active = 0;
  if (limit.lower > limit.upper) return;  // an empty range holds nothing
  const bool fullTurn = limit.lower > 0.0f || joint.type == JointType::Ball;
  const float v = fullTurn ? joint.position : joint.signedAngle;
  if (v < limit.lower) {
    limit.active = 1;
    limit.atLower = 1;
    limit.error = v - limit.lower;
  } else if (v > limit.upper) {
    limit.active = 1;
    limit.atLower = 0;
    limit.error = v - limit.upper;
  }
  // A bound at or beyond the end of the measured range can never be passed; a row for it would
  // only brake the joint where the measure turns (a ball swinging through its cone's centre).
  const float least = fullTurn ? 0.0f : -kPi;
  const float most = joint.type == JointType::Ball ? kPi : (fullTurn ? kTwoPi : kPi);
  const float reach = kLimitMargin + std::fabs(AxisSpeed(joint, limit.axis)) * joint.simulator->dt;
  if (limit.lower > least && v - limit.lower < reach) {
    AppendAngleLimitRow(joint, v - limit.lower, -1.0f);
  }
  if (limit.upper < most && limit.upper - v < reach) {
    AppendAngleLimitRow(joint, v - limit.upper, 1.0f);
  }
}

void BuildSlideLimitRow(Joint& joint) {
  JointLimit& limit = joint.limit;
  if (limit.lower > limit.upper) {  // an empty range holds nothing
    limit.active = 0;
    return;
  }
  const Vec3& d = joint.worldFrameB.rot.col[1];
  const float v = Dot(joint.worldFrameA.pos - joint.worldFrameB.pos, d);
  float excess;
  float sign;
  if (v > limit.upper) {
    limit.atLower = 0;
    excess = v - limit.upper;
    sign = 1.0f;
  } else if (v < limit.lower) {
    limit.atLower = 1;
    excess = limit.lower - v;
    sign = -1.0f;
  } else {
    limit.active = 0;
    return;
  }
  limit.active = 1;
  ConstraintRow* row = NewRow(joint, RowType::SlideLimit);
  if (row == nullptr) return;
  row->depth = std::fmin(excess, kSlideDepthCap);
  row->pointA = joint.worldFrameA.pos - joint.bodyA->state.pos;
  row->pointB = joint.bodyB != nullptr ? joint.worldFrameB.pos - joint.bodyB->WorldTransform().pos
                                       : joint.worldFrameB.pos;
  RowDirection(*row) = d * sign;
  SetRowJoint(*row, joint);
  PrepareJointRow(*row);
}

// Twist of A's frame about the cone axis relative to B's frame, with the cone swing taken
// out: A's column 2 is turned back by the cone angle about the limit axis first.
void BuildTwistLimitRow(Joint& joint) {
  TwistLimit& twist = joint.twistLimit;
  twist.active = 0;
  const float half = -joint.position * 0.5f;
  const Vec3 n = joint.limit.axis * std::sin(half);
  const Quat swingBack(n.x, n.y, n.z, std::cos(half));
  const Mat3 back = RotationFromQuat(swingBack);
  const Vec3 v = back * joint.worldFrameA.rot.col[2];
  const Vec3& w = joint.worldFrameB.rot.col[2];
  const float c = Dot(v, w);
  float t;
  if (std::fabs(c - 1.0f) < kCosineTolerance) {
    t = 0.0f;
  } else if (std::fabs(c + 1.0f) < kCosineTolerance) {
    t = kPi;
  } else {
    t = SafeAcos(c);
    if (Dot(Normalized(Cross(w, v)), joint.worldFrameB.rot.col[0]) < 0.0f) t = -t;
  }
  const float limitAngle = twist.limitAngle;
  float excess;
  if (t > limitAngle) {
    excess = t - limitAngle;
  } else if (t < -limitAngle) {
    excess = t + limitAngle;
  } else {
    return;
  }
  twist.excess[0] = twist.excess[1] = excess;
  twist.active = 1;
  ConstraintRow* row = NewRow(joint, RowType::TwistLimitRow);
  if (row == nullptr) return;
  RowAxisA(*row) = joint.worldFrameA.rot.col[0];
  RowAxisB(*row) = joint.worldFrameB.rot.col[0];
  row->depth = excess;
  row->excess = excess;
  RowTwistRotation(*row) = back;
  PrepareJointRow(*row);
}

void BuildMotorRow(Joint& joint) {
  if (joint.type == JointType::Ball) return;
  const JointLimit& limit = joint.limit;
  const float speed = joint.motor.desiredSpeed;
  if (limit.enabled && limit.active) {
    // A motor never drives further into the bound that is violated.
    if ((speed > 0.0f && !limit.atLower) || (speed < 0.0f && limit.atLower)) return;
  }
  const RowType type = joint.type == JointType::Hinge ? RowType::HingeMotor : RowType::SlideMotor;
  ConstraintRow* row = NewRow(joint, type);
  if (row == nullptr) return;
  row->speed = speed;
  row->depth = joint.motor.maximum;
  RowAxisA(*row) = joint.worldFrameA.rot.col[1];
  RowAxisB(*row) = joint.worldFrameB.rot.col[1];
  PrepareJointRow(*row);
}

// Largest absolute row sum: a bound on the largest eigenvalue of a symmetric matrix.
float RowSumNorm(const Mat3& m) {
  float largest = 0.0f;
  for (int r = 0; r < 3; ++r) {
    const float sum = std::fabs(m.At(r, 0)) + std::fabs(m.At(r, 1)) + std::fabs(m.At(r, 2));
    largest = std::fmax(largest, sum);
  }
  return largest;
}

// Damping is an explicit torque: in one step it changes the relative spin by the factor
// 1 - damping * dt * (IA^-1 + IB^-1). While that factor is at least -1 the spin cannot grow;
// beyond it (a light body under a large damping) the spin grows step after step without
// bound, so such a damping is replaced by the one that stops the relative spin in one step.
// A negative damping, which would feed the spin, acts as none.
constexpr float kLargestStableResponse = 2.0f;

// Joints that damp a body's turn: enabled, damped by type and with a positive damping.
int32_t DampingJointCount(const Body* body) {
  int32_t count = 0;
  for (const JointLink* link = body->firstJoint; link != nullptr; link = link->next) {
    const Joint* j = link->joint;
    if (j->enabled && j->damping > 0.0f && j->type != JointType::Slide) ++count;
  }
  return count;
}

// The torques of all joints that damp a body add up: each joint counts a body's inverse
// inertia once for every joint that damps it, so that the response of all the joints together
// stays within the bound above (for one joint per body, the joint's own response).
float StableDamping(float damping, const RigidBody* a, const RigidBody* b, float dt) {
  if (!(damping > 0.0f)) return 0.0f;
  const float countA = static_cast<float>(DampingJointCount(a));
  const float countB = b != nullptr ? static_cast<float>(DampingJointCount(b)) : 0.0f;
  Mat3 inverseInertia;
  for (int i = 0; i < 3; ++i) {
    inverseInertia.col[i] = a->worldInvInertia.col[i] * countA;
    if (b != nullptr) inverseInertia.col[i] += b->worldInvInertia.col[i] * countB;
  }
  const float response = dt * RowSumNorm(inverseInertia);
  if (damping * response <= kLargestStableResponse) return damping;
  return 1.0f / response;
}

void JoinStackOf(Simulator* sim, Body* body) {
  RigidBody* rigid = AsRigid(body);
  if (rigid != nullptr && rigid->supportLink != nullptr) JoinStackToSolve(sim, rigid);
}

// A controller's share goes into the body's controller force and torque, which the next
// velocity update adds (the accumulators are cleared before that update, so forces put
// there would never act). Those are prepared anew only when a body is integrated. A body
// at rest whose controller force or torque is large enough to wake it still holds the share
// it was given before it came to rest; adding again would count that share twice when it
// wakes at its next velocity update, so it gets nothing more.
void AddControllerShare(RigidBody* body, const Vec3& force, const Vec3& torque) {
  if (body->AtRest() &&
      (WakesRestingBody(body->controllerForce) || WakesRestingBody(body->controllerTorque))) {
    return;
  }
  body->controllerForce += force;
  body->controllerTorque += torque;
}

// The application writes a joint controller's forces directly: each component must be
// finite and within kForceRange, or the controller adds nothing this step (with a message).
bool ControllerForcesAccepted(Simulator* sim, const JointController& c) {
  if (Within(c.forceA, kForceRange) && Within(c.torqueA, kForceRange) &&
      Within(c.forceB, kForceRange) && Within(c.torqueB, kForceRange)) {
    return true;
  }
  return sim->RefuseInput("JointController", "each force and torque component", kForceRange);
}

}  // namespace

Vec3 PartingRate(const ConstraintRow& row, float dt) {
  return CircleDeparture(row.bodyA, row.pointA, dt) - CircleDeparture(row.bodyB, row.pointB, dt);
}

void Joint::UpdateWorldFrames() {
  worldFrameA = bodyA->WorldTransform() * frameA;
  worldFrameB = bodyB != nullptr ? bodyB->WorldTransform() * frameB : frameB;
  const Vec3& a0 = worldFrameA.rot.col[0];
  const Vec3& a1 = worldFrameA.rot.col[1];
  const Vec3& b0 = worldFrameB.rot.col[0];
  const Vec3& b1 = worldFrameB.rot.col[1];
  const float c = Dot(b0, a0);
  switch (type) {
    case JointType::Hinge: {
      limit.axis = Normalized(a1 + b1);
      if (std::fabs(c - 1.0f) < kCosineTolerance) {
        position = signedAngle = 0.0f;
      } else if (std::fabs(c + 1.0f) < kCosineTolerance) {
        position = kPi;
        signedAngle = -kPi;
      } else {
        const float angle = SafeAcos(c);
        if (Dot(Normalized(Cross(b0, a0)), limit.axis) > 0.0f) {
          position = signedAngle = angle;
        } else {
          signedAngle = -angle;
          position = kTwoPi - angle;
        }
      }
      break;
    }
    case JointType::Ball:
      if (std::fabs(c - 1.0f) < kCosineTolerance) {
        position = 0.0f;
        limit.axis = a1;
      } else if (std::fabs(c + 1.0f) < kCosineTolerance) {
        position = kPi;
        limit.axis = a1;
      } else {
        limit.axis = Normalized(Cross(b0, a0));
        position = SafeAcos(c);
      }
      break;
    case JointType::Slide:
      limit.axis = Normalized(a1 + b1);
      position = Dot(worldFrameA.pos - worldFrameB.pos, b1);
      break;
  }
}

void Joint::UpdateWorldAnchors() {
  const Transform ta = bodyA->WorldTransform();
  for (int i = 0; i < anchorCount; ++i) anchorsA[i].world = ta.Apply(anchorsA[i].local);
  if (type == JointType::Slide) return;  // B's world slots hold projections, set by the rows
  if (bodyB == nullptr) {
    for (int i = 0; i < anchorCount; ++i) anchorsB[i].world = anchorsB[i].local;
    return;
  }
  const Transform tb = bodyB->WorldTransform();
  for (int i = 0; i < anchorCount; ++i) anchorsB[i].world = tb.Apply(anchorsB[i].local);
}

void Joint::BuildRows() {
  if (limit.enabled) {
    if (type == JointType::Slide) {
      BuildSlideLimitRow(*this);
    } else {
      BuildAngleLimitRow(*this);
    }
  }
  if (type == JointType::Ball && twistLimit.enabled) BuildTwistLimitRow(*this);
  for (int i = 0; i < anchorCount; ++i) {
    if (type == JointType::Slide) {
      BuildAnchorLineRow(*this, i);
    } else {
      BuildAnchorPointRow(*this, i);
    }
  }
  JoinStackOf(simulator, bodyA);
  JoinStackOf(simulator, bodyB);
  if (motor.enabled) BuildMotorRow(*this);
}

void Joint::ApplyDamping() {
  if (damping == 0.0f) return;  // adds nothing
  RigidBody* b = AsRigid(bodyB);
  const Vec3 wa = bodyA->angularVelocity;
  const Vec3 wb = b != nullptr ? b->angularVelocity : Vec3();
  Vec3 relative;
  switch (type) {
    case JointType::Ball:
      relative = wa - wb;
      break;
    case JointType::Hinge: {
      worldFrameA = bodyA->WorldTransform() * frameA;
      worldFrameB = bodyB != nullptr ? bodyB->WorldTransform() * frameB : frameB;
      const Vec3 n = Normalized(worldFrameA.rot.col[1] + worldFrameB.rot.col[1]);
      relative = n * Dot(n, wa) - n * Dot(n, wb);
      break;
    }
    case JointType::Slide:
      return;  // slides are not damped
  }
  const Vec3 torque = relative * StableDamping(damping, bodyA, b, simulator->dt);
  bodyA->accumulatedTorque -= torque;
  if (b != nullptr) b->accumulatedTorque += torque;
}

void Joint::RunControllers() {
  RigidBody* b = AsRigid(bodyB);
  for (JointController* c = controllers; c != nullptr; c = c->next) {
    if (c->countdown > 0) {
      --c->countdown;
    } else {
      if (c->callback != nullptr) {
        CallbackScope scope(simulator);
        c->callback->Update(c, simulator->dt);
      }
      c->countdown = c->period;
    }
    if (!ControllerForcesAccepted(simulator, *c)) continue;
    AddControllerShare(bodyA, c->forceA, c->torqueA);
    if (b != nullptr) AddControllerShare(b, c->forceB, c->torqueB);
  }
}

}  // namespace halvorn
