#include "core/body.h"

#include <algorithm>
#include <cmath>

#include "collision/broadphase.h"
#include "collision/contact_manifold.h"
#include "collision/sensors.h"
#include "core/animated_body.h"
#include "core/input_rules.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "math/lanes.h"

namespace halvorn {

namespace {

// Start corners of the union box of a body's primitives.
constexpr float kUnboundedCorner = 1e6f;

void WidenBox(Vec3& min, Vec3& max, const Vec3& lo, const Vec3& hi) {
  for (int i = 0; i < 3; ++i) {
    min[i] = std::min(min[i], lo[i]);
    max[i] = std::max(max[i], hi[i]);
  }
}

// Slack of the stale-bounds test: primitives may reach this far past the bounds (rounding).
constexpr float kBoundsSlack = 1e-4f;

// Union of the body-frame boxes of a body's primitives; types without bounds add nothing.
void PrimitivesBox(const Body& body, Vec3& min, Vec3& max) {
  min = Vec3(kUnboundedCorner, kUnboundedCorner, kUnboundedCorner);
  max = Vec3(-kUnboundedCorner, -kUnboundedCorner, -kUnboundedCorner);
  for (const TConvex* g = body.geometry.firstGeometry; g != nullptr; g = g->next) {
    Vec3 lo = min, hi = max;
    g->GetBounds(lo, hi);
    WidenBox(min, max, lo, hi);
  }
}

// Widens a body-frame box by both end points of every sensor segment of the body, so that
// the broadphase brings a sensor and its targets together.
void WidenBySensors(const Body& body, Vec3& min, Vec3& max) {
  for (const Sensor* s = body.firstSensor; s != nullptr; s = s->next) {
    const Vec3 end = s->origin + s->direction;
    WidenBox(min, max, s->origin, s->origin);
    WidenBox(min, max, end, end);
  }
}

// Radius of a ball about `centre` that holds every primitive of a body made of hulls only.
// A round hull's bound box, turned, reaches up to sqrt(3) times its half extents along an
// axis, further than any vertex: the ball keeps its world box tight. Any other primitive or a
// sensor gives kNoBoundReach (a box's ball never cuts its turned box).
float HullReach(const Body& body, const Vec3& centre) {
  if (body.firstSensor != nullptr || body.geometry.geometryCount == 0) return kNoBoundReach;
  float reach = 0.0f;
  for (const TConvex* g = body.geometry.firstGeometry; g != nullptr; g = g->next) {
    if (g->type != ConvexHull) return kNoBoundReach;
    const Vec3* v = g->HullVertices();
    for (int32_t i = 0; i < g->HullVertexCount(); ++i) {
      reach = std::max(reach, Length(g->localTransform.Apply(v[i]) - centre));
    }
  }
  return reach;
}

}  // namespace

void Body::InitBase(Simulator* sim, int32_t bodyId, int32_t rigid) {
  static_cast<Body&>(*this) = Body();
  simulator = sim;
  id = bodyId;
  isRigid = rigid;
  setNode.item = this;
}

TConvex* Body::AttachGeometry() {
  if (simulator->RefusedInCallback("RigidBody::AttachGeometry")) return nullptr;
  TConvex* g = simulator->geometryPool.Take();
  if (g == nullptr) {
    simulator->ReportFailure("Run out of Geometries. Increase 'geometriesCount'.\n");
    return nullptr;
  }
  g->Reset();
  g->owner = this;
  MarkBoundsStale();
  // Append at the end of the list, after the last attached primitive.
  TConvex* last = geometry.firstGeometry;
  while (last != nullptr && last->next != nullptr) last = last->next;
  g->prev = last;
  g->next = nullptr;
  if (last != nullptr) {
    last->next = g;
  } else {
    geometry.firstGeometry = g;
  }
  ++geometry.geometryCount;
  if (simulator != nullptr) simulator->NoteWorldEdit();
  if (collidable && broadphaseEntry == nullptr) RegisterWithBroadphase(nullptr);
  return g;
}

Sensor* Body::AttachSensor(const Vec3& origin, const Vec3& direction) {
  if (simulator->RefusedInCallback("Body::AttachSensor")) return nullptr;
  // A segment that is not finite would make the body's bounds, and so the broadphase, NaN.
  if (!IsFinite(origin) || !IsFinite(direction)) {
    simulator->ReportFailure("Body::AttachSensor - error: segment is not finite\n");
    return nullptr;
  }
  if (!Within(origin, kCoordinateRange) || !Within(direction, kCoordinateRange)) {
    simulator->RefuseInput("Body::AttachSensor", "each coordinate", kCoordinateRange);
    return nullptr;
  }
  Sensor* s = simulator->sensorPool.Take();
  if (s == nullptr) {
    simulator->ReportFailure("Run out of Sensors. Increase 'sensorsCount'.\n");
    return nullptr;
  }
  *s = Sensor();  // a recycled record still holds its last hit
  s->inUse = 1;
  s->origin = origin;
  s->direction = direction;
  s->length = Length(direction);
  Sensor* last = firstSensor;
  while (last != nullptr && last->next != nullptr) last = last->next;
  s->prev = last;
  if (last != nullptr) {
    last->next = s;
  } else {
    firstSensor = s;
  }
  RecomputeBounds();
  return s;
}

void Body::RecomputeBounds() {
  boundsState = kBoundsCurrent;
  if (simulator != nullptr) simulator->NoteWorldEdit();
  TConvex& bound = geometry.bound;
  geometry.maxExtent = 0.0f;
  Vec3 min, max;
  if (geometry.geometryCount != 0) {
    for (TConvex* g = geometry.firstGeometry; g != nullptr; g = g->next) {
      geometry.maxExtent = std::max(geometry.maxExtent, g->GetExtend());
    }
    PrimitivesBox(*this, min, max);
  } else {
    bound.GetBounds(min, max);
  }
  WidenBySensors(*this, min, max);
  for (int i = 0; i < 3; ++i) {
    const float half = (max[i] - min[i]) * 0.5f;
    bound.dimensions.f[i] = half;
    bound.localTransform.pos[i] = min[i] + half;
  }
  bound.localTransform.rot = Mat3::Identity();
  bound.type = Box;
  const Vec3 half = bound.HalfExtents();
  for (int k = 0; k < 3; ++k) boundAxes[k] = bound.localTransform.rot.col[k] * half[k];
  boundCentre = bound.localTransform.pos;
  const TConvex* only = geometry.geometryCount == 1 ? geometry.firstGeometry : nullptr;
  const bool ball = only != nullptr && only->type == Sphere && firstSensor == nullptr;
  ballRadius = ball ? only->Radius() : 0.0f;
  boundReach = ball ? ballRadius : HullReach(*this, boundCentre);
}

TConvex* Body::NextGeometry() {
  TConvex* g = geometryCursor;
  if (g != nullptr) geometryCursor = g->next;
  return g;
}

Transform Body::WorldTransform() const {
  if (isRigid) {
    const RigidBody* rigid = static_cast<const RigidBody*>(this);
    return Transform(rigid->state.rot, rigid->state.pos);
  }
  return static_cast<const AnimatedBody*>(this)->transform;
}

void Body::UpdateWorldBoundsWith(const Mat3& rot, const Vec3& pos) {
  if (geometry.geometryCount == 0 && customCollision == 0) return;
  if (BoundsStale()) CheckStaleBounds();
  // In lanes, each rounded as its Vec3 form rounds.
  const MatLanes r = Load(rot);
  const Lanes centre = Mul(r, Load(boundCentre)) + Load(pos);
  const Lanes turned = Abs(Mul(r, Load(boundAxes[0]))) + Abs(Mul(r, Load(boundAxes[1]))) +
                       Abs(Mul(r, Load(boundAxes[2])));
  // Grown by the body's contact margin, so that bodies about to touch (or resting on each
  // other) already form a broadphase pair: the travel in `travelSweep` only towards where the
  // body goes, the rest of the margin all round.
  const Lanes sweep = Load(travelSweep);
  const Lanes none = Splat(0.0f);
  const Lanes half = Min(turned, Splat(boundReach)) + Splat(contactMargin - sweepLength);
  const Lanes min = centre - half + Min(sweep, none);
  const Lanes max = centre + half - Min(-sweep, none);
  const LaneBits same = (min == Load(worldMin)) & (max == Load(worldMax));
  StoreXyz(worldMin, min);
  StoreXyz(worldMax, max);
  // The end points already hold an unchanged box (a resting body's).
  if (!(same[0] && same[1] && same[2])) WriteEndpoints();
}

void Body::CheckStaleBounds() {
  Vec3 min, max;
  PrimitivesBox(*this, min, max);
  const Vec3 half = geometry.bound.HalfExtents();
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    inside = inside && min[i] >= boundCentre[i] - half[i] - kBoundsSlack &&
             max[i] <= boundCentre[i] + half[i] + kBoundsSlack;
  }
  if (inside) {
    boundsState = kBoundsCurrent;
    return;
  }
  simulator->Format(
      "Body %d - error: geometry reaches outside its bounds; call RecomputeBounds after "
      "shaping it\n",
      id);
  simulator->Report(1);
  boundsState = kBoundsReported;
}

bool Body::SetResponseClass(int32_t responseClassIndex) {
  if (responseClassIndex != -1 && !IsResponseClass(responseClassIndex)) {
    simulator->ReportFailure("Body::SetResponseClass - error: class must be -1 or within 0..63\n");
    return false;
  }
  responseClass = responseClassIndex;
  if (simulator != nullptr) simulator->NoteWorldEdit();
  return true;
}

void Body::RegisterWithBroadphase(Body* hint) {
  if (simulator->broadphase != nullptr) simulator->broadphase->Register(this, hint);
}

void Body::UnregisterFromBroadphase() {
  if (simulator->broadphase != nullptr) simulator->broadphase->Unregister(this);
}

// The sorted axis lists read the box from the body's end points.
void Body::WriteEndpoints() {
  for (int axis = 0; axis < 3; ++axis) {
    Endpoint* lo = endpoints[EndpointSlot(axis, false)];
    Endpoint* hi = endpoints[EndpointSlot(axis, true)];
    if (lo == nullptr || hi == nullptr) continue;
    const float min = SweptValue(worldMin[axis]);
    const float max = SweptValue(worldMax[axis]);
    if (lo->value == min && hi->value == max) continue;
    lo->value = min;
    hi->value = max;
    simulator->broadphase->axes[axis].moved = 1;
  }
}

}  // namespace halvorn
