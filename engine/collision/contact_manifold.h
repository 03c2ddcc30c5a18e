#pragma once

#include <cstdint>

#include "math/vec3.h"

namespace halvorn {

// Contacts are reported a little before the shapes touch: a pair test answers down to a depth
// of -kContactMargin (a gap of up to this much), and every body's world box is grown by it, so
// that bodies resting on each other keep their broadphase pair and their contact from step to
// step. A speculative point (depth < 0) only stops the gap from closing faster than one step.
constexpr float kContactMargin = 0.01f;

// Most points one primitive pair reports for one contact normal (a face resting on a face).
constexpr int kManifoldCapacity = 4;

// Every point of one primitive pair's contact. All points share the contact's normal (from B
// towards A); each follows the contact convention on its own: pointB = pointA + depth * normal.
// A pair test that finds only one point leaves `count` at 0 and the caller takes the
// `CollisionResult`'s point as the only one.
struct ManifoldPoint {
  Vec3 pointA;
  Vec3 pointB;
  float depth = 0.0f;
};

// What a pair test remembers of a body pair between steps: the face that last separated its
// shapes. A convex pair test scores that face first; a pair that stays apart is answered by it
// alone. Any face it names is one the full test scores too, so it changes no answer.
struct PairHint {
  enum Kind : uint8_t { kNone = 0, kFaceOfA = 1, kFaceOfB = 2 };
  uint8_t kind = kNone;
  uint8_t face = 0;
};

struct ContactManifold {
  ManifoldPoint points[kManifoldCapacity];
  int32_t count = 0;
  // Input: how far apart the pair still reports a contact (the two bodies' margins); tests
  // without a manifold use kContactMargin.
  float margin = kContactMargin;
  // In and out: the body pair's hint, when the test runs for a pair of single primitives.
  PairHint* hint = nullptr;
};

// How far apart a pair test still reports a contact: the manifold's margin, or the contact
// margin without one.
inline float MarginOf(const ContactManifold* manifold) {
  return manifold != nullptr ? manifold->margin : kContactMargin;
}

// Most points a clipped face polygon can hold: a quadrilateral clipped by four side planes.
constexpr int kClipCapacity = 8;

// A convex polygon of world points while it is clipped.
struct ClipPolygon {
  Vec3 points[kClipCapacity];
  int32_t count = 0;
};

// Keeps the part of the polygon where Dot(plane, p) <= offset.
void ClipAgainstPlane(ClipPolygon& polygon, const Vec3& plane, float offset);

// Fills the manifold from the clipped incident polygon. `faceNormal` is the reference face's
// outward normal (towards the incident shape) and its plane is Dot(faceNormal, p) =
// planeOffset; `incidentIsA` says whether the polygon lies on A (the reference face is then
// B's) or on B. Points deeper than -kContactMargin are kept; when more than four remain, the
// deepest and the three that span the widest area. `manifold.margin` bounds the gap kept.
void ManifoldFromPolygon(ContactManifold& manifold, const ClipPolygon& polygon,
                         const Vec3& faceNormal, float planeOffset, bool incidentIsA);

// Picks four of more than four points (at most kClipCapacity + 1): the deepest, the one farthest
// from it, and the two that add the largest triangle on either side of the line through those
// two, seen along `normal`.
void ReduceToFour(ContactManifold& out, const ManifoldPoint* points, int32_t count,
                  const Vec3& normal);

// Exchanges the two sides of every point (the answer of a test run as (B, A)).
void MirrorManifold(ContactManifold& manifold);

}  // namespace halvorn
