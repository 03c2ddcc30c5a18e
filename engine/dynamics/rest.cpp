#include "dynamics/rest.h"

#include <algorithm>
#include <cmath>

#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/stacking.h"
#include "math/basis.h"

namespace halvorn {

namespace {

// Limits of the reference test, per second of the 60-step window.
constexpr float kReferenceVelocityLimit = 5.0f;
constexpr float kReferenceAngleLimit = 10.0f;
constexpr float kReferenceAngularVelocityLimit = 10.5f;
// Squared distance beyond which a support's two points no longer coincide.
constexpr float kSupportApartSquared = 0.002f;
// A force line closer than this to the supports counts as passing through them.
constexpr float kForceLineTolerance = 0.005f;
// The support triangle is enlarged by this factor about its centroid.
constexpr float kTriangleEnlargement = 1.1f;
// Supports whose normal lies this close to level (against gravity) are side contacts.
constexpr float kSideContactUprightness = 0.2f;
// Force components below this count as no net force.
constexpr float kNoForce = 1e-6f;

// Plane coordinates (x, y) of a point seen along the force direction from the body.
struct PlanePoint {
  float x, y;
};

PlanePoint Project(const Vec3& p, const Vec3& centre, const Vec3& t1, const Vec3& t2) {
  const Vec3 d = p - centre;
  return {Dot(t1, d), Dot(t2, d)};
}

float Cross2(const PlanePoint& a, const PlanePoint& b) { return a.x * b.y - a.y * b.x; }

// The support slots a stability test looks at: those named by the last support rows that
// hold the body up. Side contacts (a neighbour in a row touching face to face) are left out
// when some support holds the body up: they carry none of its weight, and counting them would
// keep two neighbours waiting on each other to rest. Returns their number.
int32_t HoldingSupports(const RigidBody& body, const SupportSlot** held) {
  const StackData& data = body.stackData;
  int32_t count = 0;
  for (int32_t i = 0; i < data.supportCount; ++i) {
    const SupportSlot& slot = *data.Slot(data.supportIndex[i]);
    if (slot.uprightness > kSideContactUprightness) held[count++] = &slot;
  }
  if (count > 0) return count;
  for (int32_t i = 0; i < data.supportCount; ++i) held[i] = data.Slot(data.supportIndex[i]);
  return data.supportCount;
}

// Every support slot of the list is in use and unmoved.
bool SupportsValid(const SupportSlot* const* held, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!held[i]->InUse() || !SupportStillValid(*held[i])) return false;
  }
  return true;
}

// The origin of the plane lies strictly inside the triangle abc enlarged about its centroid.
bool OriginInsideEnlarged(PlanePoint a, PlanePoint b, PlanePoint c) {
  const PlanePoint g = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f};
  PlanePoint p[3] = {a, b, c};
  for (PlanePoint& v : p) {
    v = {g.x + (v.x - g.x) * kTriangleEnlargement, g.y + (v.y - g.y) * kTriangleEnlargement};
  }
  float side[3];
  for (int i = 0; i < 3; ++i) {
    const PlanePoint& from = p[i];
    const PlanePoint& to = p[(i + 1) % 3];
    side[i] = Cross2({to.x - from.x, to.y - from.y}, {-from.x, -from.y});
  }
  const bool allPositive = side[0] > 0.0f && side[1] > 0.0f && side[2] > 0.0f;
  const bool allNegative = side[0] < 0.0f && side[1] < 0.0f && side[2] < 0.0f;
  return allPositive || allNegative;
}

// Distance from the plane origin to the line through a and b; with a and b coinciding, the
// distance to a.
float OriginToLine(PlanePoint a, PlanePoint b) {
  Vec3 dir(b.x - a.x, b.y - a.y, 0.0f);
  dir.Normalize();
  const Vec3 toOrigin(-a.x, -a.y, 0.0f);
  return Length(toOrigin - dir * Dot(toOrigin, dir));
}

// Rotation angle from orientation `from` to orientation `to`.
float AngleBetween(const Quat& to, const Quat& from) {
  const Quat r = to * Quat(-from.x, -from.y, -from.z, from.w);
  const float vectorSquared = r.x * r.x + r.y * r.y + r.z * r.z;
  if (vectorSquared < kZeroLengthSquared || std::fabs(r.w - 1.0f) < kZeroLengthSquared) {
    return 0.0f;
  }
  return 2.0f * std::acos(std::min(1.0f, std::max(-1.0f, r.w)));
}

}  // namespace

int32_t RestReferenceTest(RigidBody& body) {
  if (body.stepsSinceReference < kReferenceSteps) return 0;
  const RestReference& ref = body.restReference;
  // Changes over the window, turned into rates per second.
  const float perSecond = 1.0f / (body.simulator->dt * static_cast<float>(kReferenceSteps));
  const bool moved =
      Length(body.state.pos - ref.pos) * perSecond > body.restDisplacementThreshold ||
      Length(body.velocity - ref.velocity) * perSecond > kReferenceVelocityLimit ||
      AngleBetween(body.state.orientation, ref.orientation) * perSecond > kReferenceAngleLimit ||
      Length(body.angularVelocity - ref.angularVelocity) * perSecond >
          kReferenceAngularVelocityLimit;
  if (moved) {
    body.TakeRestReference();
    return 0;
  }
  return 1;
}

int32_t SupportsInPlace(RigidBody& body) {
  const StackNode* node = body.supportLink;
  if (node == nullptr || node->supportOnly) return 0;
  StackData& data = body.stackData;
  if (data.supportCount < 1) return 0;
  const Transform own = body.WorldTransform();
  for (int32_t i = 0; i < data.supportCount; ++i) {
    SupportSlot& slot = *data.Slot(data.supportIndex[i]);
    // A named slot released since the rows were built has nothing left to hold the body.
    if (!slot.InUse()) {
      data.supportCount = 0;
      return 0;
    }
    const Vec3 p = own.Apply(slot.localPoint);
    const Vec3 q = slot.other->WorldTransform().Apply(slot.otherLocalPoint);
    if (LengthSquared(p - q) > kSupportApartSquared) {
      RemoveSupportSlot(slot);
      data.supportCount = 0;
      return 0;
    }
  }
  return 1;
}

int32_t SupportStable(const RigidBody& body) {
  const Vec3& f = body.accumulatedForce;
  if (AllComponentsBelow(f, kNoForce)) return 3;
  Vec3 t1, t2;
  BasisFromNormal(Normalized(f), t1, t2);
  const SupportSlot* held[kSupportSlots];
  const int32_t count = HoldingSupports(body, held);
  const Vec3& centre = body.state.pos;
  auto projected = [&](int32_t i) { return Project(held[i]->worldPoint, centre, t1, t2); };
  if (count >= 1 && !SupportsValid(held, count)) return 0;
  if (count >= 3) {
    // Some three of the supports enclose the force line.
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = i + 1; j < count; ++j) {
        for (int32_t k = j + 1; k < count; ++k) {
          if (OriginInsideEnlarged(projected(i), projected(j), projected(k))) return 3;
        }
      }
    }
    return 0;
  }
  if (count == 2) return OriginToLine(projected(0), projected(1)) < kForceLineTolerance ? 2 : 0;
  if (count == 1) {
    const PlanePoint p = projected(0);
    return std::sqrt(p.x * p.x + p.y * p.y) < kForceLineTolerance ? 1 : 0;
  }
  return 0;
}

void TrackContactDepth(RigidBody& body) {
  if (!(std::fabs(body.contactDepth - body.steadyDepth) <= kSteadyDepthBand)) {
    body.steadyDepth = body.contactDepth;
    body.steadyDepthSteps = 0;
  } else if (body.steadyDepthSteps < kSteadyDepthSteps) {
    ++body.steadyDepthSteps;
  }
}

bool MayRest(const RigidBody& body) {
  const float limit = body.simulator->restSpeedThreshold;
  if (!(LengthSquared(body.velocity) < limit) || !(LengthSquared(body.angularVelocity) < limit)) {
    return false;
  }
  const float deepest = body.steadyDepthSteps >= kSteadyDepthSteps ? kSteadyRestDepth : kRestDepth;
  if (body.contactDepth > deepest) return false;
  bool deep = false;
  ForEachSupport(body.stackData, [&](const SupportSlot& slot) {
    if (slot.separation < -deepest) deep = true;
  });
  return !deep;
}

bool Wedged(const RigidBody& body) {
  return body.stackData.inUse == 0 && body.contacts.head != nullptr;
}

bool WedgedBetweenResting(const RigidBody& body) {
  if (!Wedged(body)) return false;
  for (const SupportLink* link = body.contacts.head; link != nullptr; link = link->next) {
    const RigidBody* holder = link->slot->owner;
    if (!holder->AtRest() || holder->projectedMark) return false;
  }
  return true;
}

bool ContactsShallow(const RigidBody& body) {
  if (body.contactDepth > kShallowRestDepth) return false;
  bool shallow = true;
  ForEachSupport(body.stackData, [&](const SupportSlot& slot) {
    if (slot.separation < -kShallowRestDepth) shallow = false;
  });
  return shallow;
}

}  // namespace halvorn
