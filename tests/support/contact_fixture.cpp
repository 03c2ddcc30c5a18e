/*
 * Derives both contact points and their arms from one point on A, the normal and the depth, so
 * they agree with each other and with the bodies' poses.
 */
#include "support/contact_fixture.h"

namespace halvorn {
namespace testing {

CollisionResult ContactAt(Body* a, Body* b, const Vec3& pointOnA, const Vec3& normal, float depth) {
  CollisionResult c;
  const Transform ta = a->WorldTransform();
  const Transform tb = b->WorldTransform();
  c.valid = 1;
  c.type = RowType::ContactImpulse;
  c.bodyA = a;
  c.bodyB = b;
  c.normal = normal;
  c.depth = depth;
  c.worldPointA = pointOnA;
  c.worldPointB = pointOnA + normal * depth;
  c.pointA = c.worldPointA - ta.pos;
  c.pointB = c.worldPointB - tb.pos;
  // pointA and pointB are still in world axes here; the transposed rotation takes them into body
  // axes.
  c.localArmA = TransposeMul(ta.rot, c.pointA);
  c.localArmB = TransposeMul(tb.rot, c.pointB);
  return c;
}

Vec3 PointVelocityOf(const RigidBody* body, const Vec3& worldPoint) {
  return body->velocity + Cross(body->angularVelocity, worldPoint - body->state.pos);
}

}  // namespace testing
}  // namespace halvorn
