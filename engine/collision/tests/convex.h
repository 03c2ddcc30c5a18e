#pragma once

#include <cstdint>

#include "collision/box_box.h"
#include "collision/collision_result.h"
#include "collision/contact_manifold.h"
#include "collision/hull.h"
#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct TConvex;
struct ContactManifold;

// Pair tests for convex hulls, separating-axis tests whose axes are ranked by
// SeparationScore; each answers as a search over every face normal and every edge pair whose
// Gauss arcs cross would, down to a depth of -kContactMargin (ConvexConvexTest: the margin of
// a given manifold, which looks further ahead for fast bodies).
//
// Box-or-hull against hull places both shapes in world coordinates once, scores the faces of
// each shape that a lower bound on their overlap (the other shape holds a ball about its
// vertex mean) does not rule out, and finds the crossing edge pairs by walking the other
// shape's Gauss map along each arc that the same bound does not rule out.
//
// Hull against triangles searches locally first: a hill climb over neighbouring faces, then a
// worklist of neighbouring edge pairs pruned by the Gauss-map test, then a closing pass over
// the faces and edge pairs the local searches did not reach.

// Most edge pairs the worklist holds at once; a pair that finds it full is left to the
// closing pass.
constexpr int32_t kEdgeWorklistCapacity = 256;

// The search state between shape A and shape B.
struct FeatureQuery {
  uint8_t boxA = 0;
  HullView viewA;
  const Transform* transformA = nullptr;
  int32_t featureTypeA = 0;  // 0 face, 2 edge
  int32_t featureA = 0;
  uint8_t boxB = 0;
  HullView viewB;
  const Transform* transformB = nullptr;
  int32_t featureTypeB = 1;  // 1 vertex, 2 edge
  int32_t featureB = 0;
  Vec3 bestAxis;  // unit axis from A towards B; w holds the overlap along it
  float bestScore = -1e6f;
  // How far apart the shapes still count as touching: an axis separates them only by a
  // wider gap.
  float margin = kContactMargin;
  // The reference direction from B's centre towards A's (with a fixed offset) and its length.
  Vec3 reference;
  float referenceLength = 0.0f;
};

// Ranks an axis n with signed distance s (positive on overlap): negative while the shapes
// overlap along n, larger for an axis that separates them more nearly; 0 or more when n
// separates them.
float SeparationScore(const Vec3& axis, float distance, const Vec3& reference,
                      float referenceLength);

// Hill climb over A's faces from `startFace`; false when a face of A separates the shapes.
bool FaceSearch(FeatureQuery& query, int32_t startFace);

// Edge pairs around the winning features: A's face `a` and B's vertex `b` when `bFaceWon` is
// false, A's vertex `a` and B's face `b` otherwise. False when an edge axis separates the
// shapes; `improved` tells whether an edge axis beat the query's best score.
bool EdgeSearch(FeatureQuery& query, bool bFaceWon, int32_t a, int32_t b, bool& improved,
                bool flatTriangleB = false, const Vec3* sideNormalsB = nullptr);

// A box or hull against a hull. Writes `valid`, and on contact `pointA`, `pointB`, `normal`
// (from B towards A) and `depth`, and returns true. For a face contact a given manifold
// receives up to four points along the normal: the incident face clipped against the sides
// of the reference face.
bool ConvexConvexTest(CollisionResult& result, const TConvex& a, const Transform& ta,
                      const TConvex& b, const Transform& tb, ContactManifold* manifold = nullptr);

// A hull against the triangle held in `triangle` (world vertices): fills `contact` and
// returns true on contact.
struct ScratchTriangle {
  Vec3 vertices[3];
  Vec3 planes[2];       // front and back face, w holding the plane offset
  Vec3 sideNormals[3];  // one per edge, pointing into the triangle
};
void LoadTriangle(ScratchTriangle& triangle, const Vec3& v0, const Vec3& v1, const Vec3& v2);
bool ConvexTriangleTest(TriangleContact& contact, const TConvex& a, const Transform& ta,
                        const ScratchTriangle& triangle, const Vec3& centroid);

// A hull against every triangle of a triangle list (world coordinates): the deepest contact,
// with `materialB` from its triangle. For a face contact a given manifold receives up to four
// points, each at its own depth along the contact normal: the hull's vertices over triangles
// facing within kNeighbourCosine of it and the triangles' vertices under the hull.
void ConvexTriangleListTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                            const TConvex& list, ContactManifold* manifold = nullptr);

// A hull (A) against a sphere or a capsule-shaped cylinder (B), by the signed distance of the
// sphere's centre, or of the capsule segment's nearest point, to the hull, down to a depth of
// minus the margin of a given manifold (which gets no points).
void HullSphereTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                    const TConvex& sphere, const Transform& ts,
                    ContactManifold* manifold = nullptr);
void HullCylinderTest(CollisionResult& result, const TConvex& hull, const Transform& th,
                      const TConvex& cylinder, const Transform& tc,
                      ContactManifold* manifold = nullptr);

}  // namespace halvorn
