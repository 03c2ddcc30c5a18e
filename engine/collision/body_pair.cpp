#include "collision/body_pair.h"

#include <utility>

#include "collision/contact_manifold.h"
#include "collision/dispatch.h"
#include "collision/geometry.h"

namespace halvorn {

namespace {

// The primitives of one body that touch the other body's bounding box, in list order. When
// more pass than the list holds, `overflow` is set and every primitive of the body is taken
// instead: a primitive that misses the other body's box cannot touch any of its primitives,
// so the unfiltered walk finds the same contact, only with more tests.
struct CandidateList {
  const TConvex* items[kCandidateListCapacity];
  int count;
  bool overflow;
};

// One pair per thread: simulators advanced on different threads each use their own.
thread_local CandidateList candidatesA;
thread_local CandidateList candidatesB;

inline bool IsTriangleType(const TConvex& g) {
  return g.type == Triangle || g.type == TriangleList;
}

// World transform of a primitive of a body at `body`; triangle primitives keep their vertices
// as stored and get none. Every pair test reads only a sphere's centre, so a sphere keeps the
// body's rotation instead of the product with its own, which would cost more than its test. A
// primitive placed at the body's origin (most are) has the body's transform.
inline Transform WorldTransform(const Transform& body, const TConvex& g) {
  if (IsTriangleType(g)) return Transform::Identity();
  if (g.type != Sphere) return IsIdentity(g.localTransform) ? body : body * g.localTransform;
  Transform centre(body.rot, body.rot * g.localTransform.pos + body.pos);
  centre.pos.w = 1.0f;
  return centre;
}

// Runs the narrowphase on a cleared record; returns whether it found a contact.
inline bool Touches(CollisionResult& slot, const TConvex& a, const Transform& ta, const TConvex& b,
                    const Transform& tb, ContactManifold* manifold) {
  slot.valid = 0;
  Collide(slot, a, ta, b, tb, manifold);
  return slot.valid != 0;
}

// The deepest contact so far, its manifold and the primitives that made it.
struct BestContact {
  CollisionResult* best;
  CollisionResult* current;
  ContactManifold* bestManifold = nullptr;  // both none when no manifold is wanted
  ContactManifold* currentManifold = nullptr;
  const TConvex* geometryA = nullptr;
  const TConvex* geometryB = nullptr;

  // Tests one primitive pair; a contact strictly deeper than the best takes its place, so the
  // first of equally deep contacts stays and contacts at or beyond the margin never win.
  void Offer(const TConvex& ga, const Transform& ta, const TConvex& gb, const Transform& tb) {
    if (!Touches(*current, ga, WorldTransform(ta, ga), gb, WorldTransform(tb, gb),
                 currentManifold)) {
      return;
    }
    if (current->depth <= best->depth) return;
    std::swap(best, current);
    std::swap(bestManifold, currentManifold);
    geometryA = &ga;
    geometryB = &gb;
  }
};

void BuildCandidates(CandidateList& list, const GeometryCollection& own, const Transform& tOwn,
                     const TConvex& otherBound, const Transform& otherBoundTransform, bool ownFirst,
                     CollisionResult& slot, ContactManifold& probe) {
  list.count = 0;
  list.overflow = false;
  const TConvex* g = own.firstGeometry;
  for (int n = 0; n < own.geometryCount; ++n, g = g->next) {
    const Transform tg = WorldTransform(tOwn, *g);
    const bool touches = ownFirst ? Touches(slot, *g, tg, otherBound, otherBoundTransform, &probe)
                                  : Touches(slot, otherBound, otherBoundTransform, *g, tg, &probe);
    if (!touches) continue;
    if (list.count == kCandidateListCapacity) {
      list.overflow = true;
      return;
    }
    list.items[list.count++] = g;
  }
}

template <typename Visit>
void ForEachGeometry(const GeometryCollection& own, Visit&& visit) {
  const TConvex* g = own.firstGeometry;
  for (int n = 0; n < own.geometryCount; ++n, g = g->next) visit(*g);
}

// Calls visit for every candidate of a body: its filtered list, or all its primitives when
// the list overflowed.
template <typename Visit>
void ForEachCandidate(const CandidateList& list, const GeometryCollection& own, Visit&& visit) {
  if (list.overflow) {
    ForEachGeometry(own, visit);
    return;
  }
  for (int n = 0; n < list.count; ++n) visit(*list.items[n]);
}

// Turns the world points of the chosen contact into the arms that contact creation needs.
void FinishContact(CollisionResult& result, const Transform& ta, const Transform& tb,
                   const TConvex& ga, const TConvex& gb, bool bIsTriangles) {
  SetContactPoints(result, result.pointA, result.pointB, ta, tb);
  result.geometryA = const_cast<TConvex*>(&ga);
  result.geometryB = const_cast<TConvex*>(&gb);
  result.materialA = ga.materialIndex;
  if (!bIsTriangles) result.materialB = gb.materialIndex;
}

}  // namespace

void CollideBodies(CollisionResult& result, const GeometryCollection& a, const Transform& ta,
                   const GeometryCollection& b, const Transform& tb, ContactManifold* manifold) {
  result.valid = 0;
  const float margin = manifold != nullptr ? manifold->margin : kContactMargin;
  if (manifold != nullptr) manifold->count = 0;
  if (a.geometryCount == 0 || b.geometryCount == 0) return;
  const bool bIsTriangles = IsTriangleType(b.bound);

  // One primitive each: any contact stands, whatever its depth.
  if (a.geometryCount == 1 && b.geometryCount == 1) {
    const TConvex& ga = *a.firstGeometry;
    const TConvex& gb = *b.firstGeometry;
    if (!Touches(result, ga, WorldTransform(ta, ga), gb, WorldTransform(tb, gb), manifold)) return;
    FinishContact(result, ta, tb, ga, gb, bIsTriangles);
    return;
  }

  // Bodies whose bounding boxes do not touch cannot touch at all.
  CollisionResult slots[2];
  const Transform boundA = WorldTransform(ta, a.bound);
  const Transform boundB = WorldTransform(tb, b.bound);
  // Every test below looks as far ahead as the pair's margin.
  ContactManifold probe;
  probe.margin = margin;
  if (!Touches(slots[0], a.bound, boundA, b.bound, boundB, &probe)) return;
  slots[0].depth = -margin;
  slots[0].valid = 0;
  ContactManifold manifolds[2];
  manifolds[0].margin = margin;
  manifolds[1].margin = margin;
  BestContact chosen{&slots[0], &slots[1]};
  if (manifold != nullptr) {
    chosen.bestManifold = &manifolds[0];
    chosen.currentManifold = &manifolds[1];
  }

  if (a.geometryCount == 1) {
    const TConvex& ga = *a.firstGeometry;
    ForEachGeometry(b, [&](const TConvex& gb) { chosen.Offer(ga, ta, gb, tb); });
  } else if (b.geometryCount == 1) {
    const TConvex& gb = *b.firstGeometry;
    ForEachGeometry(a, [&](const TConvex& ga) { chosen.Offer(ga, ta, gb, tb); });
  } else {
    BuildCandidates(candidatesA, a, ta, b.bound, boundB, true, slots[1], probe);
    BuildCandidates(candidatesB, b, tb, a.bound, boundA, false, slots[1], probe);
    ForEachCandidate(candidatesA, a, [&](const TConvex& ga) {
      ForEachCandidate(candidatesB, b, [&](const TConvex& gb) { chosen.Offer(ga, ta, gb, tb); });
    });
  }

  if (!chosen.best->valid) return;
  result = *chosen.best;
  if (manifold != nullptr) *manifold = *chosen.bestManifold;
  FinishContact(result, ta, tb, *chosen.geometryA, *chosen.geometryB, bIsTriangles);
}

}  // namespace halvorn
