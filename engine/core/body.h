#pragma once

#include <cstdint>

#include "collision/contact_manifold.h"
#include "collision/geometry.h"
#include "dynamics/support.h"
#include "math/transform.h"

namespace halvorn {

struct Body;
struct BroadphaseEntry;
struct ConstraintSet;
struct Endpoint;
struct Joint;
struct Sensor;
struct Simulator;
struct TConvex;

// Node by which a body hangs in its constraint set's list of bodies.
struct BodySetLink {
  Body* item = nullptr;
  Body* next = nullptr;
  Body* prev = nullptr;
  uint8_t linked = 0;
};

// Node by which a joint hangs in one of its bodies' joint lists (a joint holds two).
struct JointLink {
  Joint* joint = nullptr;
  JointLink* next = nullptr;
  JointLink* prev = nullptr;
};

// Index of a body's minimum or maximum endpoint on an axis in Body::endpoints.
inline int EndpointSlot(int axis, bool isMax) { return 2 * axis + (isMax ? 1 : 0); }

// Whether a body's bounds still describe its primitives (Body::boundsState).
enum BoundsState : int32_t {
  kBoundsCurrent = 0,   // computed since the last geometry change
  kBoundsStale = 1,     // a primitive was attached or reshaped since
  kBoundsReported = 2,  // stale, and reported once through the log
};

// Body::boundReach of a body whose world box the turned bound box alone gives.
constexpr float kNoBoundReach = 1e30f;

// The shared prefix of RigidBody and AnimatedBody. Code that handles either kind works on
// this base and tells the kinds apart by `isRigid`.
struct Body {
  BodySetLink setNode;
  JointLink* firstJoint = nullptr;
  JointLink* lastJoint = nullptr;
  int32_t jointCount = 0;
  TConvex* geometryCursor = nullptr;
  int32_t spare[2] = {0, 0};
  GeometryCollection geometry;
  int32_t id = 0;
  int32_t responseClass = 0;  // -1 selects the simulator's terrain response row
  ConstraintSet* constraintSet = nullptr;
  int32_t isRigid = 0;
  int32_t collidable = 1;
  int32_t collideInSet = 0;
  int32_t collideJointed = 0;
  Sensor* firstSensor = nullptr;
  BroadphaseEntry* broadphaseEntry = nullptr;
  Simulator* simulator = nullptr;
  Vec3 boundAxes[3];  // bound's rotation columns scaled by its half extents
  Vec3 boundCentre;
  // Radius of a ball about boundCentre that holds every primitive of a body of hulls only, or
  // of a ball (kNoBoundReach otherwise): the world box never reaches beyond it.
  float boundReach = kNoBoundReach;
  // The radius of a body whose one primitive is a sphere and that has no sensors, 0 for any
  // other: it turns within its own surface, so a turn carries only its centre round.
  float ballRadius = 0.0f;
  int32_t customCollision = 0;
  Vec3 worldMin;
  Vec3 worldMax;
  Endpoint* endpoints[6] = {};  // min x, max x, min y, max y, min z, max z
  Vec3 smoothedMotion;
  SupportList contacts;  // supports of other bodies resting on this one
  int32_t broadphaseState = 0;
  // How far ahead of touching the body's contacts are reported and its world box reaches: the
  // contact margin, and for a moving rigid body also the distance it travels in a step, so
  // that a fast body meets what it would pass into before it gets there.
  float contactMargin = kContactMargin;
  // The contact margin and the body's own travel in a step, without what its partners lend.
  float travelMargin = kContactMargin;
  // The centre's travel in a step beyond its first 0.1 m (up to 2 m in all), and the part of
  // the contact margin that it stands for: the world box reaches that travel only along the
  // motion and the rest of the margin all round, so that bodies falling together do not reach
  // each other.
  Vec3 travelSweep;
  float sweepLength = 0.0f;
  int32_t boundsState = kBoundsCurrent;

  // Public geometry operations, shared by both kinds.
  TConvex* AttachGeometry();
  void RecomputeBounds();
  void RewindGeometry() { geometryCursor = geometry.firstGeometry; }
  TConvex* NextGeometry();
  // A sensor segment from `origin` to `origin` + `direction` (body frame) at the end of the
  // body's sensor list; the body's bounds are recomputed to take in both end points. None
  // (with a message) when the sensor pool is exhausted or a coordinate of the segment is
  // not finite or outside kCoordinateRange.
  Sensor* AttachSensor(const Vec3& origin, const Vec3& direction);
  int32_t GetGeometryCount() const { return geometry.geometryCount; }
  // Selects the body's row of the collision response table: 0..63, or -1 for the terrain
  // row. False (with a message, and no change) for any other value.
  bool SetResponseClass(int32_t responseClassIndex);
  // While set, the body's pairs are resolved by the simulator's custom-collision callbacks.
  void SetCustomCollision(int32_t on) { customCollision = on ? 1 : 0; }
  void SetCustomCollision(bool on) { customCollision = on ? 1 : 0; }

  // Attaching or reshaping a primitive makes the bounds stale until RecomputeBounds. The
  // bounds are not recomputed behind the application's back; instead the first world-box
  // update of a stale body checks them: primitives still inside make them current again,
  // primitives reaching outside (the body would fall through what it should land on) are
  // reported once at level 1, until the next RecomputeBounds.
  void MarkBoundsStale() {
    if (boundsState == kBoundsCurrent) boundsState = kBoundsStale;
  }
  bool BoundsStale() const { return boundsState == kBoundsStale; }
  void CheckStaleBounds();

  // The base defaults of a fresh body of either kind.
  void InitBase(Simulator* sim, int32_t bodyId, int32_t rigid);

  // World transform: a rigid body's current state, an animated body's transform.
  Transform WorldTransform() const;

  // Carries the body-frame bounding box into world space (worldMin/worldMax) under the
  // given world transform and hands the new box to the broadphase; nothing happens for a
  // body without geometry unless it collides through the custom callback.
  void UpdateWorldBoundsWith(const Mat3& rot, const Vec3& pos);

  // Broadphase hand-off: registration on the first geometry, removal when the body is
  // released, and the new coordinates of the body's six endpoints.
  void RegisterWithBroadphase(Body* hint);
  void UnregisterFromBroadphase();
  void WriteEndpoints();
};

}  // namespace halvorn
