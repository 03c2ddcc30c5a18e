/*
 * Turns the simulator's present state into calls on a DebugRenderer, without changing the
 * simulator. DebugDraw walks the rigid, particle and animated body lists, and DrawBody places each
 * body's primitives by its world transform, then adds the world box, rest point and contacts that
 * the flags ask for. Joints come in a second pass over the rigid and particle lists, so a renderer
 * receives them after all bodies. Each helper reads poses afresh, so a picture matches the state
 * at the moment of the call.
 */
#include "core/debug_draw.h"

#include <cmath>
#include <initializer_list>

#include "collision/mesh_triangle.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "math/mat3.h"

namespace halvorn {

namespace {

// Rest shows in the colour only when kDrawSleepState is set; otherwise a resting rigid body is
// coloured like a moving one. The const_cast only satisfies AsRigid's parameter, as nothing is
// written through the result.
DebugColour BodyColour(const Body& body, uint32_t flags) {
  const RigidBody* rigid = AsRigid(const_cast<Body*>(&body));
  if (rigid == nullptr) return kDebugAnimated;
  return (flags & kDrawSleepState) != 0 && rigid->AtRest() ? kDebugResting : kDebugRigid;
}

void DrawTriangleList(DebugRenderer& r, const TConvex& g, DebugColour colour) {
  const int32_t* indices = g.TriangleIndices();
  const MeshTriangle* triangles = g.Triangles();
  const Vec3* v = g.vertices;
  if (indices == nullptr || triangles == nullptr || v == nullptr) return;
  for (int32_t k = 0; k < g.TriangleIndexCount(); ++k) {
    // Two lookups: an entry of the index list picks a triangle, and that triangle's three indices
    // pick its corners. An entry of 7 draws triangles[7].
    const MeshTriangle& t = triangles[indices[k]];
    r.DrawTriangle(v[t.vertexIndex0], v[t.vertexIndex1], v[t.vertexIndex2], colour);
  }
}

void DrawPrimitive(DebugRenderer& r, const TConvex& g, const Transform& body, DebugColour colour) {
  const Transform pose = body * g.localTransform;
  switch (g.type) {
    case Box:
      r.DrawBox(pose, g.HalfExtents(), colour);
      return;
    case Sphere:
      r.DrawSphere(pose.pos, g.Radius(), colour);
      return;
    case Cylinder:
      r.DrawCapsule(pose, g.Radius(), g.HalfHeight(), colour);
      return;
    case Triangle:
      if (g.vertices == nullptr) return;
      r.DrawTriangle(g.vertices[g.dimensions.i[0]], g.vertices[g.dimensions.i[1]],
                     g.vertices[g.dimensions.i[2]], colour);
      return;
    case TriangleList:
      DrawTriangleList(r, g, colour);
      return;
    default:
      return;
  }
}

void DrawBody(DebugRenderer& r, const Body& body, uint32_t flags) {
  const Transform pose = body.WorldTransform();
  if ((flags & kDrawShapes) != 0) {
    const DebugColour colour = BodyColour(body, flags);
    for (const TConvex* g = body.geometry.firstGeometry; g != nullptr; g = g->next) {
      DrawPrimitive(r, *g, pose, colour);
    }
  }
  if ((flags & kDrawWorldBoxes) != 0 && body.broadphaseEntry != nullptr) {
    // The box includes the contact margin and travel sweep, so it is normally drawn larger than
    // the shapes. Corners at -1 and 3 on an axis give centre 1 and half extent 2. The centre is
    // rebuilt to set its fourth component to 1.
    const Vec3 centre = (body.worldMin + body.worldMax) * 0.5f;
    r.DrawBox(Transform(Mat3::Identity(), Vec3(centre.x, centre.y, centre.z, 1.0f)),
              (body.worldMax - body.worldMin) * 0.5f, kDebugWorldBox);
  }
  const RigidBody* rigid = AsRigid(const_cast<Body*>(&body));
  if (rigid == nullptr) return;
  if ((flags & kDrawSleepState) != 0) {
    r.DrawPoint(pose.pos, rigid->AtRest() ? kDebugResting : kDebugRigid);
  }
  if ((flags & kDrawContacts) == 0) return;
  // Computed from the slots' frames, so the points follow both bodies' present poses.
  ForEachSupport(rigid->stackData, [&](const SupportSlot& slot) {
    const Transform other = slot.other->WorldTransform();
    const Vec3 point = other.Apply(slot.otherLocalPoint);
    // The normal is a direction, so it is only rotated, while the point also takes the other
    // body's translation.
    const Vec3 normal = other.rot * slot.localNormal;
    r.DrawPoint(point, kDebugContact);
    r.DrawLine(point, point + normal * kDebugNormalLength, kDebugContact);
  });
}

// A hinge's limits are angles of A's x axis from B's about the axis, a slide's are
// displacements along B's axis; ball joint limits are not drawn.
void DrawLimits(DebugRenderer& r, const Joint& j, const Transform& frameA,
                const Transform& frameB) {
  const Vec3& centre = frameB.pos;
  const Vec3& axis = frameB.rot.col[1];
  if (j.type == JointType::Slide) {
    r.DrawLine(centre + axis * j.limit.lower, centre + axis * j.limit.upper, kDebugLimit);
    return;
  }
  if (j.type != JointType::Hinge) return;
  // The two hinge axes can differ slightly while the joint is in error, so the angle is swept
  // about their normalized mean.
  const Vec3 axisA = Normalized(frameA.rot.col[1] + axis);
  const Vec3& zero = frameB.rot.col[0];
  const Vec3 side = Cross(axisA, zero);
  for (float angle : {j.limit.lower, j.limit.upper}) {
    // Rotates the zero direction about the axis by the limit angle. With aligned axes, y cross x
    // is -z, so a limit of pi/2 has cosine 0 and sine 1 and points along B's -z.
    const Vec3 dir = zero * std::cos(angle) + side * std::sin(angle);
    r.DrawLine(centre, centre + dir * kDebugJointLength, kDebugLimit);
  }
}

void DrawJoint(DebugRenderer& r, const Joint& j) {
  const Transform ta = j.bodyA->WorldTransform();
  const Transform frameA = ta * j.frameA;
  // Without a body B the joint is tied to the world, and frameB and the B anchors are used as
  // world coordinates directly.
  const Transform frameB = j.bodyB != nullptr ? j.bodyB->WorldTransform() * j.frameB : j.frameB;
  for (int i = 0; i < j.anchorCount; ++i) {
    const Vec3 a = ta.Apply(j.anchorsA[i].local);
    r.DrawPoint(a, kDebugJoint);
    // A slide shows only its A anchors, with no B points or connecting lines.
    if (j.type == JointType::Slide) continue;
    const Vec3 b = j.bodyB != nullptr ? j.bodyB->WorldTransform().Apply(j.anchorsB[i].local)
                                      : j.anchorsB[i].local;
    r.DrawPoint(b, kDebugJoint);
    r.DrawLine(a, b, kDebugJoint);
  }
  if (j.type != JointType::Ball) {
    const Vec3 axis = frameB.rot.col[1] * kDebugJointLength;
    r.DrawLine(frameB.pos - axis, frameB.pos + axis, kDebugJoint);
  }
  if (j.limit.enabled) DrawLimits(r, j, frameA, frameB);
}

void DrawJointsOf(DebugRenderer& r, const IntrusiveList<RigidBody>& bodies) {
  for (const RigidBody* b = bodies.head; b != nullptr; b = b->next) {
    for (const JointLink* l = b->firstJoint; l != nullptr; l = l->next) {
      // A joint between two bodies hangs in both their lists by separate links; comparing the
      // link's address with linkA lets just one of them draw it.
      if (l == &l->joint->linkA) DrawJoint(r, *l->joint);
    }
  }
}

template <typename T>
void DrawBodies(DebugRenderer& r, const IntrusiveList<T>& bodies, uint32_t flags) {
  for (const T* b = bodies.head; b != nullptr; b = b->next) DrawBody(r, *b, flags);
}

}  // namespace

void Simulator::DebugDraw(DebugRenderer& renderer, uint32_t flags) const {
  DrawBodies(renderer, rigidBodies, flags);
  DrawBodies(renderer, rigidParticles, flags);
  DrawBodies(renderer, animatedBodies, flags);
  if ((flags & kDrawJoints) == 0) return;
  // Every joint is drawn once, from the joint list of its rigid body A.
  DrawJointsOf(renderer, rigidBodies);
  // Particles have a list of their own, so joints whose body A is a particle need this second
  // walk.
  DrawJointsOf(renderer, rigidParticles);
}

}  // namespace halvorn
