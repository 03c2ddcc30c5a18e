#include "collision/hull_builder.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/simulator.h"

namespace halvorn {

namespace {

// Points nearer a face than this share of the cloud's size count as on it: they add no
// vertex, so coplanar and nearly coplanar points, and duplicates, leave no sliver faces.
constexpr double kRelativeTolerance = 1e-5;
// The smallest tolerance, for a cloud about the origin of almost no size.
constexpr double kMinTolerance = 1e-12;
// Faces meeting at a vertex whose normals agree this closely lie in one plane.
constexpr double kFlatCosine = 1.0 - 2e-8;
// Faces the builder holds at once while it grows the hull.
constexpr int32_t kWorkFaces = 1024;

struct DVec {
  double x, y, z;
};

DVec Sub(const DVec& a, const DVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DVec Cross(const DVec& a, const DVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const DVec& a, const DVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const DVec& a) { return std::sqrt(Dot(a, a)); }

struct BuildFace {
  int32_t v[3];  // counter-clockwise seen from outside
  DVec n;
  double d;
};

struct Edge {
  int32_t a, b;
};

// The builder's working storage, one allocation through the simulator's allocator.
struct Work {
  DVec* points;
  uint8_t* used;
  BuildFace* faces;
  BuildFace* next;
  Edge* horizon;
  int32_t faceCount;
  double tolerance;
};

double Distance(const BuildFace& f, const DVec& p) { return Dot(f.n, p) - f.d; }

// A face through three points, or false when they span no plane.
bool MakeFace(const Work& w, int32_t a, int32_t b, int32_t c, BuildFace& f) {
  const DVec n = Cross(Sub(w.points[b], w.points[a]), Sub(w.points[c], w.points[a]));
  const double length = Length(n);
  if (!(length > 0.0)) return false;
  f.v[0] = a;
  f.v[1] = b;
  f.v[2] = c;
  f.n = {n.x / length, n.y / length, n.z / length};
  f.d = Dot(f.n, w.points[a]);
  return true;
}

double LineDistance(const DVec& p, const DVec& a, const DVec& b) {
  const DVec ab = Sub(b, a);
  return Length(Cross(Sub(p, a), ab)) / Length(ab);
}

// The first tetrahedron: the two extreme points farthest apart, the point farthest from
// their line, and the point farthest from the plane of the three.
const char* Simplex(Work& w, int32_t count) {
  int32_t extreme[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const double c[3] = {w.points[i].x, w.points[i].y, w.points[i].z};
    for (int k = 0; k < 3; ++k) {
      const DVec& lo = w.points[extreme[2 * k]];
      const DVec& hi = w.points[extreme[2 * k + 1]];
      if (c[k] < (&lo.x)[k]) extreme[2 * k] = i;
      if (c[k] > (&hi.x)[k]) extreme[2 * k + 1] = i;
    }
  }
  int32_t i0 = 0, i1 = 0;
  double far = -1.0;
  for (int32_t a : extreme) {
    for (int32_t b : extreme) {
      const double d = Length(Sub(w.points[a], w.points[b]));
      if (d > far) {
        far = d;
        i0 = a;
        i1 = b;
      }
    }
  }
  if (far <= w.tolerance) return "BuildHull - error: all points coincide\n";
  int32_t i2 = -1;
  far = w.tolerance;
  for (int32_t i = 0; i < count; ++i) {
    const double d = LineDistance(w.points[i], w.points[i0], w.points[i1]);
    if (d > far) {
      far = d;
      i2 = i;
    }
  }
  if (i2 < 0) return "BuildHull - error: all points lie on one line\n";
  BuildFace base;
  MakeFace(w, i0, i1, i2, base);
  int32_t i3 = -1;
  far = w.tolerance;
  for (int32_t i = 0; i < count; ++i) {
    const double d = std::fabs(Distance(base, w.points[i]));
    if (d > far) {
      far = d;
      i3 = i;
    }
  }
  if (i3 < 0) return "BuildHull - error: all points lie in one plane\n";
  // Wind the base away from the fourth point, then the three sides to match.
  if (Distance(base, w.points[i3]) > 0.0) std::swap(i1, i2);
  const int32_t tetra[4][3] = {{i0, i1, i2}, {i0, i3, i1}, {i1, i3, i2}, {i2, i3, i0}};
  for (const auto& t : tetra) MakeFace(w, t[0], t[1], t[2], w.faces[w.faceCount++]);
  for (int32_t i : {i0, i1, i2, i3}) w.used[i] = 1;
  return nullptr;
}

// The point farthest outside any face, beyond the tolerance; -1 when none is left.
int32_t FarthestOutside(const Work& w, int32_t count) {
  int32_t best = -1;
  double far = w.tolerance;
  for (int32_t i = 0; i < count; ++i) {
    if (w.used[i]) continue;
    for (int32_t f = 0; f < w.faceCount; ++f) {
      const double d = Distance(w.faces[f], w.points[i]);
      if (d > far) {
        far = d;
        best = i;
      }
    }
  }
  return best;
}

bool HasEdge(const BuildFace& f, int32_t a, int32_t b) {
  for (int k = 0; k < 3; ++k) {
    if (f.v[k] == a && f.v[(k + 1) % 3] == b) return true;
  }
  return false;
}

// Replaces the faces that point p sees by a fan from p to their horizon. A point for which
// the fan would hold a face without a plane is taken as lying on the hull and left out.
const char* AddPoint(Work& w, int32_t p) {
  w.used[p] = 1;
  const DVec& point = w.points[p];
  int32_t horizonCount = 0;
  for (int32_t f = 0; f < w.faceCount; ++f) {
    const BuildFace& face = w.faces[f];
    if (Distance(face, point) <= w.tolerance) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t a = face.v[k];
      const int32_t b = face.v[(k + 1) % 3];
      bool shared = false;
      for (int32_t g = 0; g < w.faceCount && !shared; ++g) {
        shared = g != f && Distance(w.faces[g], point) > w.tolerance && HasEdge(w.faces[g], b, a);
      }
      if (shared) continue;
      if (horizonCount == kWorkFaces) return "BuildHull - error: too many faces while building\n";
      w.horizon[horizonCount++] = {a, b};
    }
  }
  int32_t nextCount = 0;
  for (int32_t f = 0; f < w.faceCount; ++f) {
    if (Distance(w.faces[f], point) <= w.tolerance) w.next[nextCount++] = w.faces[f];
  }
  if (nextCount + horizonCount > kWorkFaces) {
    return "BuildHull - error: too many faces while building\n";
  }
  for (int32_t i = 0; i < horizonCount; ++i) {
    if (!MakeFace(w, w.horizon[i].a, w.horizon[i].b, p, w.next[nextCount + i])) return nullptr;
  }
  nextCount += horizonCount;
  std::swap(w.faces, w.next);
  w.faceCount = nextCount;
  return nullptr;
}

// Every directed edge of a closed surface has exactly one face on its other side.
bool ClosedSurface(const Work& w) {
  for (int32_t f = 0; f < w.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = w.faces[f].v[k];
      const int32_t b = w.faces[f].v[(k + 1) % 3];
      int32_t across = 0;
      for (int32_t g = 0; g < w.faceCount; ++g) across += HasEdge(w.faces[g], b, a) ? 1 : 0;
      if (across != 1) return false;
    }
  }
  return true;
}

// The hull's topology in block indices.
struct Topology {
  int32_t vertexOf[kMaxHullFeatures];  // cloud index of each hull vertex
  int32_t faceVertex[kMaxHullFeatures][3];
  HullEdge edges[kMaxHullFeatures];
  uint8_t faceEdge[kMaxHullFeatures][3];
  uint8_t faceNeighbour[kMaxHullFeatures][3];
  int32_t vertexCount = 0;
  int32_t faceCount = 0;
  int32_t edgeCount = 0;
};

const char* Index(const Work& w, int32_t count, uint8_t* slot, Topology& t) {
  const char* tooMany = "BuildHull - error: the hull has more than 255 faces, vertices or edges\n";
  t.faceCount = w.faceCount;
  t.edgeCount = w.faceCount * 3 / 2;
  if (t.faceCount > kMaxHullFeatures || t.edgeCount > kMaxHullFeatures) return tooMany;
  std::memset(slot, kEndOfList, static_cast<size_t>(count));
  for (int32_t f = 0; f < t.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int32_t v = w.faces[f].v[k];
      if (slot[v] == kEndOfList) {
        if (t.vertexCount == kMaxHullFeatures) return tooMany;
        slot[v] = static_cast<uint8_t>(t.vertexCount);
        t.vertexOf[t.vertexCount++] = v;
      }
      t.faceVertex[f][k] = slot[v];
    }
  }
  // Each edge once, from the face that runs it from the lower to the higher index.
  int32_t made = 0;
  for (int32_t f = 0; f < t.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = t.faceVertex[f][k];
      const int32_t b = t.faceVertex[f][(k + 1) % 3];
      if (a > b) continue;
      t.edges[made] = {static_cast<uint8_t>(f), 0, static_cast<uint8_t>(a),
                       static_cast<uint8_t>(b)};
      t.faceEdge[f][k] = static_cast<uint8_t>(made++);
    }
  }
  for (int32_t f = 0; f < t.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = t.faceVertex[f][k];
      const int32_t b = t.faceVertex[f][(k + 1) % 3];
      if (a < b) continue;
      for (int32_t e = 0; e < made; ++e) {
        if (t.edges[e].vertex0 == b && t.edges[e].vertex1 == a) {
          t.edges[e].face1 = static_cast<uint8_t>(f);
          t.faceEdge[f][k] = static_cast<uint8_t>(e);
        }
      }
    }
  }
  for (int32_t f = 0; f < t.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const HullEdge& e = t.edges[t.faceEdge[f][k]];
      t.faceNeighbour[f][k] = e.face0 == f ? e.face1 : e.face0;
    }
  }
  return nullptr;
}

size_t BlockSize(const Topology& t) {
  HullData h{t.faceCount, t.vertexCount, t.edgeCount, 0};
  return h.ListsOffset() + 9 * static_cast<size_t>(t.faceCount) + 2 * t.edgeCount + t.vertexCount;
}

void WriteBlock(const Work& w, const Topology& t, HullData* h, size_t size) {
  h->faceCount = t.faceCount;
  h->vertexCount = t.vertexCount;
  h->edgeCount = t.edgeCount;
  h->byteSize = static_cast<uint32_t>(size);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(h);
  Vec3* vertices = reinterpret_cast<Vec3*>(bytes + h->VerticesOffset());
  for (int32_t v = 0; v < t.vertexCount; ++v) {
    const DVec& p = w.points[t.vertexOf[v]];
    vertices[v] = Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  Vec3* planes = reinterpret_cast<Vec3*>(bytes + h->PlanesOffset());
  HullFace* faces = reinterpret_cast<HullFace*>(bytes + h->FacesOffset());
  const uint32_t lists = static_cast<uint32_t>(h->ListsOffset());
  const uint32_t f3 = 3 * static_cast<uint32_t>(t.faceCount);
  for (int32_t f = 0; f < t.faceCount; ++f) {
    const DVec& n = w.faces[f].n;
    planes[f] =
        Normalized(Vec3(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)));
    planes[f].w = halvorn::Dot(planes[f], vertices[t.faceVertex[f][0]]);
    const uint32_t at = lists + 3 * static_cast<uint32_t>(f);
    faces[f] = {at, at + f3, at + 2 * f3};
    for (int k = 0; k < 3; ++k) {
      bytes[at + k] = t.faceNeighbour[f][k];
      bytes[at + f3 + k] = static_cast<uint8_t>(t.faceVertex[f][k]);
      bytes[at + 2 * f3 + k] = t.faceEdge[f][k];
    }
  }
  std::memcpy(bytes + h->EdgesOffset(), t.edges, sizeof(HullEdge) * t.edgeCount);
  uint32_t* vertexRecords = reinterpret_cast<uint32_t*>(bytes + h->VertexRecordsOffset());
  uint32_t at = lists + 3 * f3;
  for (int32_t v = 0; v < t.vertexCount; ++v) {
    vertexRecords[v] = at;
    for (int32_t e = 0; e < t.edgeCount; ++e) {
      if (t.edges[e].vertex0 == v || t.edges[e].vertex1 == v) bytes[at++] = static_cast<uint8_t>(e);
    }
    bytes[at++] = kEndOfList;
  }
}

const char* InputFault(const Vec3* points, int32_t count) {
  if (points == nullptr || count < 4) return "BuildHull - error: fewer than four points\n";
  if (count > kMaxHullInputPoints) return "BuildHull - error: more than 4096 points\n";
  for (int32_t i = 0; i < count; ++i) {
    if (!IsFinite(points[i])) return "BuildHull - error: a point is not finite\n";
  }
  return nullptr;
}

// Grows the hull of the first `count` work points from the first tetrahedron, farthest
// point first.
const char* GrowFrom(Work& w, int32_t count) {
  w.faceCount = 0;
  std::memset(w.used, 0, static_cast<size_t>(count));
  if (const char* fault = Simplex(w, count)) return fault;
  for (int32_t p = FarthestOutside(w, count); p >= 0; p = FarthestOutside(w, count)) {
    if (const char* fault = AddPoint(w, p)) return fault;
  }
  if (!ClosedSurface(w)) return "BuildHull - error: the points gave no closed hull\n";
  return nullptr;
}

// Whether the faces at hull vertex v turn in at least three directions: a vertex inside a
// flat side or on a straight edge (a coplanar point the growth took on before the corners
// around it) does not.
bool IsCorner(const Work& w, int32_t v) {
  DVec directions[2];
  int found = 0;
  for (int32_t f = 0; f < w.faceCount; ++f) {
    const BuildFace& face = w.faces[f];
    if (face.v[0] != v && face.v[1] != v && face.v[2] != v) continue;
    bool seen = false;
    for (int k = 0; k < found && !seen; ++k) seen = Dot(directions[k], face.n) > kFlatCosine;
    if (seen) continue;
    if (found == 2) return true;
    directions[found++] = face.n;
  }
  return false;
}

// Moves the corners of the hull to the front of the work points; returns their number, or
// `count` when every hull vertex is a corner.
int32_t KeepCorners(Work& w, int32_t count) {
  uint8_t* onHull = w.used;
  std::memset(onHull, 0, static_cast<size_t>(count));
  for (int32_t f = 0; f < w.faceCount; ++f) {
    for (int k = 0; k < 3; ++k) onHull[w.faces[f].v[k]] = 1;
  }
  // Mark the corners, then move them to the front only when some hull vertex is not one:
  // the faces index the points as they stand.
  bool dropped = false;
  for (int32_t i = 0; i < count; ++i) {
    if (onHull[i] && !IsCorner(w, i)) {
      onHull[i] = 0;
      dropped = true;
    }
  }
  if (!dropped) return count;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (onHull[i]) w.points[kept++] = w.points[i];
  }
  return kept;
}

// Grows the hull, then once more from its corners alone when it took on points that lie in
// its flat sides or straight edges. `used` is the number of work points the hull indexes.
const char* Grow(Work& w, const Vec3* points, int32_t count, int32_t& used) {
  double scale = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    w.points[i] = {points[i].x, points[i].y, points[i].z};
    scale = std::fmax(
        scale, std::fabs(w.points[i].x) + std::fabs(w.points[i].y) + std::fabs(w.points[i].z));
  }
  w.tolerance = std::fmax(kRelativeTolerance * scale, kMinTolerance);
  used = count;
  if (const char* fault = GrowFrom(w, count)) return fault;
  const int32_t corners = KeepCorners(w, count);
  if (corners == count) return nullptr;
  used = corners;
  return GrowFrom(w, corners);
}

}  // namespace

HullData* BuildHullBlock(Simulator& sim, const Vec3* points, int32_t count) {
  if (const char* fault = InputFault(points, count)) {
    sim.ReportFailure(fault);
    return nullptr;
  }
  const size_t n = static_cast<size_t>(count);
  const size_t bytes = n * (sizeof(DVec) + 1) + 2 * kWorkFaces * sizeof(BuildFace) +
                       kWorkFaces * sizeof(Edge) + sizeof(Topology) + alignof(DVec);
  uint8_t* block = static_cast<uint8_t*>(sim.allocator->Alloc(bytes, 0));
  if (block == nullptr) {
    sim.ReportFailure("BuildHull - error: out of memory\n");
    return nullptr;
  }
  Work w;
  w.faces = reinterpret_cast<BuildFace*>(block);
  w.next = w.faces + kWorkFaces;
  w.points = reinterpret_cast<DVec*>(w.next + kWorkFaces);
  w.horizon = reinterpret_cast<Edge*>(w.points + n);
  Topology* topology = new (w.horizon + kWorkFaces) Topology();
  w.used = reinterpret_cast<uint8_t*>(topology + 1);
  std::memset(w.used, 0, n);
  w.faceCount = 0;

  HullData* hull = nullptr;
  int32_t used = count;
  const char* fault = Grow(w, points, count, used);
  if (fault == nullptr) fault = Index(w, used, w.used, *topology);
  if (fault == nullptr) {
    const size_t size = BlockSize(*topology);
    hull = static_cast<HullData*>(sim.allocator->Alloc(size, 0));
    if (hull == nullptr) {
      fault = "BuildHull - error: out of memory\n";
    } else {
      WriteBlock(w, *topology, hull, size);
    }
  }
  sim.allocator->Free(block);
  if (fault != nullptr) sim.ReportFailure(fault);
  return hull;
}

void FreeHullBlock(Simulator& sim, HullData* hull) { sim.allocator->Free(hull); }

}  // namespace halvorn
