/*
 * Intersects a ray with single shapes: boxes, hulls, spheres, capsules and triangles. RayPrimitive
 * picks the test by type, and a candidate meeting is kept only if it is nearer than the hit so
 * far. Boxes, hulls and capsule sides are solved in the primitive's own frame, while points and
 * normals are given in world space. Directions have to be of unit length. A ray starting inside a
 * solid shape meets it at distance 0, with its reversed direction as the normal.
 */
#include "collision/ray.h"

#include <algorithm>
#include <cmath>

#include "collision/hull.h"
#include "collision/mesh_triangle.h"
#include "core/body.h"

namespace halvorn {

namespace {

// Keeps the nearer of the current best and a candidate meeting at t.
bool Offer(RayHit& hit, bool found, float t, const Vec3& point, const Vec3& normal) {
  // At equal distances the earlier hit stays. The return value is the caller's new `found`, so
  // calls can be chained.
  if (found && t >= hit.distance) return found;
  hit.distance = t;
  hit.point = point;
  hit.normal = normal;
  return true;
}

}  // namespace

// Clips the ray to the slab between each pair of faces; lo to hi is the stretch inside the slabs
// handled so far. From x = 0 along +x, a box from 2 to 3 gives enter = 2, and an origin inside
// gives 0.
bool RayEntersBox(const Vec3& o, const Vec3& d, float maxT, const float min[3], const float max[3],
                  float& enter) {
  float lo = 0.0f;
  float hi = maxT;
  for (int i = 0; i < 3; ++i) {
    // A parallel ray stays in the slab or outside it for its whole length. Dividing instead would
    // produce NaN, from 0 times infinity, for an origin on a face.
    if (d[i] == 0.0f) {
      if (o[i] < min[i] || o[i] > max[i]) return false;
      continue;
    }
    const float inv = 1.0f / d[i];
    float t0 = (min[i] - o[i]) * inv;
    float t1 = (max[i] - o[i]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
    if (lo > hi) return false;
  }
  enter = lo;
  return true;
}

Transform PrimitivePose(const TConvex& g, const Body& body) {
  return body.WorldTransform() * g.localTransform;
}

namespace {

bool RayBox(const Vec3& o, const Vec3& d, float maxT, const TConvex& g, const Transform& t,
            RayHit& hit) {
  const Vec3 lo = TransposeMul(t.rot, o - t.pos);
  const Vec3 ld = TransposeMul(t.rot, d);
  const Vec3 h = g.HalfExtents();
  float enter = 0.0f;
  float exit = maxT;
  int axis = -1;
  for (int i = 0; i < 3; ++i) {
    if (ld[i] == 0.0f) {
      if (std::fabs(lo[i]) > h[i]) return false;
      continue;
    }
    // With half extent 1, a start at -4 and direction +1, the slab lasts from t0 = 3 to t1 = 5.
    float t0 = (-h[i] - lo[i]) / ld[i];
    float t1 = (h[i] - lo[i]) / ld[i];
    if (t0 > t1) std::swap(t0, t1);
    // The last slab entered holds the face that is struck. The axis stays -1 when the ray starts
    // within the box, which has no entry face.
    if (t0 > enter) {
      enter = t0;
      axis = i;
    }
    exit = std::min(exit, t1);
    if (enter > exit) return false;
  }
  Vec3 normal = -d;
  if (axis >= 0) {
    Vec3 local;
    // Moving up the axis strikes the negative face, moving down it the positive one.
    local[axis] = ld[axis] > 0.0f ? -1.0f : 1.0f;
    normal = t.rot * local;
  }
  return Offer(hit, false, enter, o + d * enter, normal);
}

// The ray clipped by every face plane of the hull (in the primitive's frame): it enters at the
// last plane it crosses inwards, unless it leaves through another first.
bool RayHull(const Vec3& o, const Vec3& d, float maxT, const TConvex& g, const Transform& t,
             RayHit& hit) {
  const HullData* hull = g.Hull();
  if (hull == nullptr) return false;
  const Vec3 lo = TransposeMul(t.rot, o - t.pos);
  const Vec3 ld = TransposeMul(t.rot, d);
  const Vec3* planes = hull->Planes();
  float enter = 0.0f;
  float exit = maxT;
  int32_t entering = -1;
  for (int32_t f = 0; f < hull->faceCount; ++f) {
    const Vec3& plane = planes[f];
    const float distance = Dot(plane, lo) - plane.w;  // above the face when positive
    const float approach = Dot(plane, ld);
    // A parallel ray is never brought inside this plane, so starting above it is a miss.
    if (approach == 0.0f) {
      if (distance > 0.0f) return false;
      continue;
    }
    const float at = -distance / approach;
    // Crossing against the normal leads inwards, and the latest such crossing is the entry;
    // crossing along it leads out, and the earliest counts. A start 3 above a face with approach
    // -1 crosses at 3.
    if (approach < 0.0f) {
      if (at > enter) {
        enter = at;
        entering = f;
      }
    } else {
      exit = std::min(exit, at);
    }
    if (enter > exit) return false;
  }
  const Vec3 normal = entering >= 0 ? t.rot * planes[entering] : -d;
  return Offer(hit, false, enter, o + d * enter, Vec3(normal.x, normal.y, normal.z));
}

// The nearer meeting of the ray with a sphere at c, from outside; an origin inside meets at 0.
bool RaySphereAt(const Vec3& o, const Vec3& d, float maxT, const Vec3& c, float r, RayHit& hit,
                 bool found) {
  const Vec3 m = o - c;
  const float b = Dot(m, d);
  const float cc = Dot(m, m) - r * r;
  if (cc <= 0.0f) return Offer(hit, found, 0.0f, o, -d);
  // With d of unit length, t solves t * t + 2 * b * t + cc = 0. A centre 5 ahead and radius 2 give
  // b = -5, cc = 21, disc = 4 and t = 3. From outside, a positive b means the ray is leaving.
  const float disc = b * b - cc;
  if (disc < 0.0f || b > 0.0f) return found;
  const float t = -b - std::sqrt(disc);
  if (t < 0.0f || t > maxT) return found;
  const Vec3 p = o + d * t;
  return Offer(hit, found, t, p, Normalized(p - c));
}

// A capsule along local y: the side of the cylinder between the two cap spheres, and the caps.
bool RayCapsule(const Vec3& o, const Vec3& d, float maxT, const TConvex& g, const Transform& t,
                RayHit& hit) {
  const float r = g.Radius();
  const float hh = g.HalfHeight();
  const Vec3 lo = TransposeMul(t.rot, o - t.pos);
  const Vec3 ld = TransposeMul(t.rot, d);
  // The point of the capsule's core segment nearest to the origin; within r of it the ray starts
  // inside.
  const float along = std::max(-hh, std::min(hh, lo.y));
  const Vec3 nearest(0.0f, along, 0.0f);
  if (LengthSquared(lo - nearest) <= r * r) return Offer(hit, false, 0.0f, o, -d);

  bool found = false;
  const float a = ld.x * ld.x + ld.z * ld.z;
  // A ray parallel to the axis cannot cross the side, and a would be a zero divisor; the caps
  // alone decide.
  if (a > 0.0f) {
    const float b = lo.x * ld.x + lo.z * ld.z;
    const float c = lo.x * lo.x + lo.z * lo.z - r * r;
    const float disc = b * b - a * c;
    if (disc >= 0.0f) {
      const float s = (-b - std::sqrt(disc)) / a;
      const float y = lo.y + ld.y * s;
      // Past the straight part the endless cylinder is not the capsule's surface, so such a
      // crossing is left to the caps.
      if (s >= 0.0f && s <= maxT && std::fabs(y) <= hh) {
        const Vec3 local(lo.x + ld.x * s, 0.0f, lo.z + ld.z * s);
        found = Offer(hit, found, s, o + d * s, t.rot * Normalized(local));
      }
    }
  }
  const Vec3 axis = t.rot.col[1] * hh;
  // The caps are tested as whole spheres. A crossing on the half hidden in the cylinder loses to
  // the earlier entry through the side or the other cap.
  found = RaySphereAt(o, d, maxT, t.pos + axis, r, hit, found);
  return RaySphereAt(o, d, maxT, t.pos - axis, r, hit, found);
}

bool RayTriangleList(const Vec3& o, const Vec3& d, float maxT, const TConvex& g, RayHit& hit) {
  const int32_t* indices = g.TriangleIndices();
  const MeshTriangle* triangles = g.Triangles();
  const Vec3* v = g.vertices;
  if (indices == nullptr || triangles == nullptr || v == nullptr) return false;
  bool found = false;
  for (int32_t k = 0; k < g.TriangleIndexCount(); ++k) {
    const MeshTriangle& tri = triangles[indices[k]];
    found = RayTriangle(o, d, found ? hit.distance : maxT, v[tri.vertexIndex0], v[tri.vertexIndex1],
                        v[tri.vertexIndex2], hit, found);
  }
  return found;
}

}  // namespace

bool RayTriangle(const Vec3& o, const Vec3& d, float maxT, const Vec3& v0, const Vec3& v1,
                 const Vec3& v2, RayHit& hit, bool found) {
  const Vec3 e1 = v1 - v0;
  const Vec3 e2 = v2 - v0;
  const Vec3 p = Cross(d, e2);
  const float det = Dot(e1, p);
  // Zero for a ray parallel to the plane and for a triangle without area.
  if (det == 0.0f || !std::isfinite(det)) return found;
  const float inv = 1.0f / det;
  const Vec3 s = o - v0;
  const float u = Dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return found;
  const Vec3 q = Cross(s, e1);
  const float v = Dot(d, q) * inv;
  // u and v weigh v1 and v2, and v0 gets 1 - u - v. None may be negative, so points on the edges
  // count as hits.
  if (v < 0.0f || u + v > 1.0f) return found;
  const float t = Dot(e2, q) * inv;
  if (t < 0.0f || t > maxT) return found;
  Vec3 n = Normalized(Cross(e1, e2));
  // Both sides can be hit; the normal is turned against the ray whatever the winding.
  if (Dot(n, d) > 0.0f) n = -n;
  return Offer(hit, found, t, o + d * t, n);
}

bool RayPrimitive(const Vec3& origin, const Vec3& direction, float maxDistance, const TConvex& g,
                  const Body& body, RayHit& hit) {
  bool met = false;
  switch (g.type) {
    case Box:
      met = RayBox(origin, direction, maxDistance, g, PrimitivePose(g, body), hit);
      break;
    case Sphere:
      met = RaySphereAt(origin, direction, maxDistance, PrimitivePose(g, body).pos, g.Radius(), hit,
                        false);
      break;
    case Cylinder:
      met = RayCapsule(origin, direction, maxDistance, g, PrimitivePose(g, body), hit);
      break;
    case Triangle:
      // The vertices are world coordinates, so no pose is applied, unlike for the solid shapes.
      met = g.vertices != nullptr &&
            RayTriangle(origin, direction, maxDistance, g.vertices[g.dimensions.i[0]],
                        g.vertices[g.dimensions.i[1]], g.vertices[g.dimensions.i[2]], hit, false);
      break;
    case TriangleList:
      met = RayTriangleList(origin, direction, maxDistance, g, hit);
      break;
    case ConvexHull:
      met = RayHull(origin, direction, maxDistance, g, PrimitivePose(g, body), hit);
      break;
    default:
      break;
  }
  // The shape tests fill in distance, point and normal only; the owner is added here for every
  // type.
  if (met) {
    hit.body = const_cast<Body*>(&body);
    hit.primitive = &g;
  }
  return met;
}

}  // namespace halvorn
