#include "penetration.h"

#include <algorithm>
#include <cmath>

namespace halvorn {
namespace bench {

namespace {

// Cross products shorter than this are edge pairs too close to parallel to give an axis.
constexpr double kParallelAxis = 1e-9;
// Golden-section steps for the capsule-box closest point: the bracket shrinks to 0.618^60.
constexpr int kSegmentSearchSteps = 60;

using V = double[3];

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Sub3(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// Half the box's extent along a unit axis.
double BoxProjection(const WorldShape& box, const double* axis) {
  double r = 0.0;
  for (int i = 0; i < 3; ++i) r += box.half[i] * std::fabs(Dot3(box.axes[i], axis));
  return r;
}

// Smallest overlap of the two boxes' projections over the fifteen separating axes.
double BoxBoxDepth(const WorldShape& a, const WorldShape& b) {
  V d;
  Sub3(b.centre, a.centre, d);
  double depth = INFINITY;
  auto test = [&](const double* axis) {
    const double overlap =
        BoxProjection(a, axis) + BoxProjection(b, axis) - std::fabs(Dot3(d, axis));
    depth = std::min(depth, overlap);
  };
  for (int i = 0; i < 3; ++i) test(a.axes[i]);
  for (int i = 0; i < 3; ++i) test(b.axes[i]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double* u = a.axes[i];
      const double* w = b.axes[j];
      V c = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double length = std::sqrt(Dot3(c, c));
      if (length < kParallelAxis) continue;
      for (double& x : c) x /= length;
      test(c);
    }
  }
  return depth;
}

// A box or hull as the separating-axis measure sees it: its world vertices, face normals and
// edge directions.
struct Polytope {
  int pointCount = 0, normalCount = 0, edgeCount = 0;
  double points[kMaxHullFeatures][3];
  double normals[kMaxHullFeatures][3];
  double edges[kMaxHullFeatures][3];
};

// The world coordinates of a point or direction given in the shape's frame.
void ToWorld(const WorldShape& s, const Vec3& local, bool point, double* out) {
  for (int k = 0; k < 3; ++k) {
    out[k] = point ? s.centre[k] : 0.0;
    for (int j = 0; j < 3; ++j) out[k] += static_cast<double>(local[j]) * s.axes[j][k];
  }
}

void MakePolytope(const WorldShape& s, Polytope& p) {
  if (s.kind == WorldShape::kHull) {
    HullView view;
    view.InitHull(*s.hull);
    for (int v = 0; v < view.vertexCount; ++v) ToWorld(s, view.vertices[v], true, p.points[v]);
    for (int f = 0; f < view.faceCount; ++f) ToWorld(s, view.planes[f], false, p.normals[f]);
    for (int e = 0; e < view.EdgeCount(); ++e) {
      const HullEdge& edge = view.edges[e];
      ToWorld(s, view.vertices[edge.vertex1] - view.vertices[edge.vertex0], false, p.edges[e]);
    }
    p.pointCount = view.vertexCount;
    p.normalCount = view.faceCount;
    p.edgeCount = view.EdgeCount();
    return;
  }
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) {
      p.points[i][k] = s.centre[k];
      for (int j = 0; j < 3; ++j)
        p.points[i][k] += ((i >> j) & 1 ? 1.0 : -1.0) * s.half[j] * s.axes[j][k];
    }
  }
  // A box's faces and edges both run along its axes.
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) p.normals[j][k] = p.edges[j][k] = s.axes[j][k];
  }
  p.pointCount = 8;
  p.normalCount = p.edgeCount = 3;
}

void Project(const Polytope& p, const double* axis, double& lo, double& hi) {
  lo = INFINITY;
  hi = -INFINITY;
  for (int i = 0; i < p.pointCount; ++i) {
    lo = std::min(lo, Dot3(p.points[i], axis));
    hi = std::max(hi, Dot3(p.points[i], axis));
  }
}

// Overlap of the two point sets' projections on a unit axis.
double ProjectedOverlap(const Polytope& a, const Polytope& b, const double* axis) {
  double loA, hiA, loB, hiB;
  Project(a, axis, loA, hiA);
  Project(b, axis, loB, hiB);
  return std::min(hiA - loB, hiB - loA);
}

// Smallest overlap over every face normal and edge pair; the search stops at the first axis
// that shows a gap (the shapes are apart, and the depth is not a distance then) or an overlap
// of `stopBelow` or less.
double PolytopeDepth(const WorldShape& sa, const WorldShape& sb, double stopBelow) {
  const double stop = std::max(0.0, stopBelow);
  // Per thread, as the measure may run on several: too large for the stack of every call.
  thread_local Polytope a, b;
  MakePolytope(sa, a);
  MakePolytope(sb, b);
  double depth = INFINITY;
  for (const Polytope* shape : {&a, &b}) {
    for (int i = 0; i < shape->normalCount; ++i) {
      depth = std::min(depth, ProjectedOverlap(a, b, shape->normals[i]));
      if (depth <= stop) return depth;
    }
  }
  for (int i = 0; i < a.edgeCount; ++i) {
    const double* u = a.edges[i];
    for (int j = 0; j < b.edgeCount; ++j) {
      const double* w = b.edges[j];
      V c = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double length = std::sqrt(Dot3(c, c));
      if (length < kParallelAxis) continue;
      for (double& x : c) x /= length;
      depth = std::min(depth, ProjectedOverlap(a, b, c));
      if (depth <= stop) return depth;
    }
  }
  return depth;
}

// Signed distance from a point to a box: negative inside (the depth below the nearest face).
double BoxSignedDistance(const WorldShape& box, const double* p) {
  V d;
  Sub3(p, box.centre, d);
  double outside = 0.0;
  double inside = -INFINITY;
  for (int i = 0; i < 3; ++i) {
    const double excess = std::fabs(Dot3(d, box.axes[i])) - box.half[i];
    if (excess > 0.0) outside += excess * excess;
    inside = std::max(inside, excess);
  }
  return outside > 0.0 ? std::sqrt(outside) : inside;
}

// Point at parameter t in [-1, 1] along a capsule's segment.
void SegmentPoint(const WorldShape& capsule, double t, double* out) {
  for (int i = 0; i < 3; ++i)
    out[i] = capsule.centre[i] + t * capsule.halfHeight * capsule.axes[1][i];
}

double SegmentPointDistance(const WorldShape& capsule, const double* p) {
  V d;
  Sub3(p, capsule.centre, d);
  const double t = std::clamp(Dot3(d, capsule.axes[1]), -capsule.halfHeight, capsule.halfHeight);
  V closest;
  for (int i = 0; i < 3; ++i) closest[i] = capsule.centre[i] + t * capsule.axes[1][i];
  V e;
  Sub3(p, closest, e);
  return std::sqrt(Dot3(e, e));
}

// The box's signed distance is convex along the segment, so a golden-section search finds
// its minimum.
double SegmentBoxSignedDistance(const WorldShape& capsule, const WorldShape& box) {
  const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
  double lo = -1.0;
  double hi = 1.0;
  auto at = [&](double t) {
    V p;
    SegmentPoint(capsule, t, p);
    return BoxSignedDistance(box, p);
  };
  for (int i = 0; i < kSegmentSearchSteps; ++i) {
    const double m1 = hi - ratio * (hi - lo);
    const double m2 = lo + ratio * (hi - lo);
    if (at(m1) < at(m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  return std::min({at(0.5 * (lo + hi)), at(-1.0), at(1.0)});
}

double OrderedDepth(const WorldShape& a, const WorldShape& b, double stopBelow) {
  using K = WorldShape::Kind;
  if (a.kind == K::kBox && b.kind == K::kBox) return BoxBoxDepth(a, b);
  if (a.kind == K::kSphere && b.kind == K::kSphere) {
    V d;
    Sub3(a.centre, b.centre, d);
    return a.radius + b.radius - std::sqrt(Dot3(d, d));
  }
  if (a.kind == K::kBox && b.kind == K::kSphere) return b.radius - BoxSignedDistance(a, b.centre);
  if (a.kind == K::kSphere && b.kind == K::kCapsule) {
    return a.radius + b.radius - SegmentPointDistance(b, a.centre);
  }
  if (a.kind == K::kBox && b.kind == K::kCapsule) return b.radius - SegmentBoxSignedDistance(b, a);
  if ((a.kind == K::kBox || a.kind == K::kHull) && b.kind == K::kHull)
    return PolytopeDepth(a, b, stopBelow);
  return 0.0;
}

}  // namespace

double WorldShape::BoundingRadius() const {
  switch (kind) {
    case kBox:
      return std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    case kSphere:
      return radius;
    case kCapsule:
      return radius + halfHeight;
    case kHull: {
      float most = 0.0f;
      const Vec3* v = hull->Vertices();
      for (int i = 0; i < hull->vertexCount; ++i) most = std::max(most, LengthSquared(v[i]));
      return std::sqrt(static_cast<double>(most));
    }
  }
  return 0.0;
}

double HullReach(const WorldShape& hull, const double* axis) {
  double most = -INFINITY;
  const Vec3* v = hull.hull->Vertices();
  for (int i = 0; i < hull.hull->vertexCount; ++i) {
    double p[3];
    ToWorld(hull, v[i], false, p);
    most = std::max(most, Dot3(p, axis));
  }
  return most;
}

double PenetrationDepth(const WorldShape& a, const WorldShape& b, double stopBelow) {
  return a.kind <= b.kind ? OrderedDepth(a, b, stopBelow) : OrderedDepth(b, a, stopBelow);
}

void AppendWorldShapes(Body* body, std::vector<WorldShape>& out) {
  AppendWorldShapes(body, body->WorldTransform(), out);
}

void AppendWorldShapes(Body* body, const Transform& bodyPose, std::vector<WorldShape>& out) {
  for (TConvex* g = body->geometry.firstGeometry; g != nullptr; g = g->next) {
    WorldShape s;
    if (g->type == GeometryType::Box) {
      s.kind = WorldShape::kBox;
      const Vec3 h = g->HalfExtents();
      s.half[0] = h.x;
      s.half[1] = h.y;
      s.half[2] = h.z;
    } else if (g->type == GeometryType::Sphere) {
      s.kind = WorldShape::kSphere;
      s.radius = g->Radius();
    } else if (g->type == GeometryType::Cylinder) {
      s.kind = WorldShape::kCapsule;
      s.radius = g->Radius();
      s.halfHeight = g->HalfHeight();
    } else if (g->type == GeometryType::ConvexHull && g->Hull() != nullptr) {
      s.kind = WorldShape::kHull;
      s.hull = g->Hull();
    } else {
      continue;
    }
    const Transform pose = bodyPose * g->GetTransform();
    for (int i = 0; i < 3; ++i) {
      s.centre[i] = pose.pos[i];
      for (int j = 0; j < 3; ++j) s.axes[i][j] = pose.rot.col[i][j];
    }
    out.push_back(s);
  }
}

}  // namespace bench
}  // namespace halvorn
