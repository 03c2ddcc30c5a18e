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
  const std::vector<std::array<double, 3>>* points;
  const std::vector<std::array<double, 3>>* normals;
  const std::vector<std::array<double, 3>>* edges;
  std::vector<std::array<double, 3>> ownPoints, ownNormals;  // a box's, built here
};

void MakePolytope(const WorldShape& s, Polytope& p) {
  p.points = &s.points;
  p.normals = &s.normals;
  p.edges = &s.edges;
  if (s.kind != WorldShape::kBox) return;
  for (int i = 0; i < 8; ++i) {
    std::array<double, 3> corner;
    for (int k = 0; k < 3; ++k) {
      corner[k] = s.centre[k];
      for (int j = 0; j < 3; ++j)
        corner[k] += ((i >> j) & 1 ? 1.0 : -1.0) * s.half[j] * s.axes[j][k];
    }
    p.ownPoints.push_back(corner);
  }
  for (int j = 0; j < 3; ++j) p.ownNormals.push_back({s.axes[j][0], s.axes[j][1], s.axes[j][2]});
  p.points = &p.ownPoints;
  p.normals = &p.ownNormals;
  p.edges = &p.ownNormals;  // a box's edges run along its axes
}

// Overlap of the two point sets' projections on a unit axis.
double ProjectedOverlap(const Polytope& a, const Polytope& b, const double* axis) {
  double loA = INFINITY, hiA = -INFINITY, loB = INFINITY, hiB = -INFINITY;
  for (const auto& p : *a.points) {
    loA = std::min(loA, Dot3(p.data(), axis));
    hiA = std::max(hiA, Dot3(p.data(), axis));
  }
  for (const auto& p : *b.points) {
    loB = std::min(loB, Dot3(p.data(), axis));
    hiB = std::max(hiB, Dot3(p.data(), axis));
  }
  return std::min(hiA - loB, hiB - loA);
}

// Smallest overlap over every face normal and edge pair; the search stops at the first axis
// that shows a gap (the shapes are apart, and the depth is not a distance then).
double PolytopeDepth(const WorldShape& sa, const WorldShape& sb) {
  Polytope a, b;
  MakePolytope(sa, a);
  MakePolytope(sb, b);
  double depth = INFINITY;
  for (const Polytope* shape : {&a, &b}) {
    for (const auto& n : *shape->normals) {
      depth = std::min(depth, ProjectedOverlap(a, b, n.data()));
      if (depth <= 0.0) return depth;
    }
  }
  for (const auto& u : *a.edges) {
    for (const auto& w : *b.edges) {
      V c = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double length = std::sqrt(Dot3(c, c));
      if (length < kParallelAxis) continue;
      for (double& x : c) x /= length;
      depth = std::min(depth, ProjectedOverlap(a, b, c));
      if (depth <= 0.0) return depth;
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

double OrderedDepth(const WorldShape& a, const WorldShape& b) {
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
  if ((a.kind == K::kBox || a.kind == K::kHull) && b.kind == K::kHull) return PolytopeDepth(a, b);
  return 0.0;
}

std::array<double, 3> Triple(const Vec3& v) { return {v.x, v.y, v.z}; }

// A hull's vertices, face normals and edge directions at the primitive's world pose.
void AppendHullFeatures(const HullData& hull, const Transform& pose, WorldShape& s) {
  HullView view;
  view.InitHull(hull);
  for (int v = 0; v < view.vertexCount; ++v)
    s.points.push_back(Triple(pose.Apply(view.vertices[v])));
  for (int f = 0; f < view.faceCount; ++f) s.normals.push_back(Triple(pose.rot * view.planes[f]));
  for (int e = 0; e < view.EdgeCount(); ++e) {
    const HullEdge& edge = view.edges[e];
    s.edges.push_back(
        Triple(pose.rot * (view.vertices[edge.vertex1] - view.vertices[edge.vertex0])));
  }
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
      double most = 0.0;
      for (const auto& p : points) {
        V d;
        Sub3(p.data(), centre, d);
        most = std::max(most, Dot3(d, d));
      }
      return std::sqrt(most);
    }
  }
  return 0.0;
}

double PenetrationDepth(const WorldShape& a, const WorldShape& b) {
  return a.kind <= b.kind ? OrderedDepth(a, b) : OrderedDepth(b, a);
}

void AppendWorldShapes(Body* body, std::vector<WorldShape>& out) {
  const Transform bodyPose = body->WorldTransform();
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
    } else {
      continue;
    }
    const Transform pose = bodyPose * g->GetTransform();
    for (int i = 0; i < 3; ++i) {
      s.centre[i] = pose.pos[i];
      for (int j = 0; j < 3; ++j) s.axes[i][j] = pose.rot.col[i][j];
    }
    if (s.kind == WorldShape::kHull) AppendHullFeatures(*g->Hull(), pose, s);
    out.push_back(s);
  }
}

}  // namespace bench
}  // namespace halvorn
