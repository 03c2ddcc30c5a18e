#pragma once

#include <cstdint>

#include "collision/geometry.h"
#include "math/transform.h"

namespace halvorn {

struct Body;

// A line segment fixed to a body that reports the deepest surface it reaches into, without
// making any contact. Records come from the simulator's sensor pool; a body links them
// through `next`/`prev` from its `firstSensor`.
struct Sensor {
  Vec3 origin;            // start of the segment, body frame
  Vec3 direction;         // the segment runs from origin to origin + direction, body frame
  float length = 0.0f;    // length of `direction`; scales the depth of triangle hits
  Vec3 hitNormal;         // world: normal of the surface hit, facing the segment's start
  Vec3 hitPoint;          // world: where the segment enters the surface
  float hitDepth = 0.0f;  // how far the segment reaches past the hit point; 0 for no hit
  int32_t hitMaterial = 0;
  Body* hitBody = nullptr;  // none for the terrain or no hit
  Sensor* next = nullptr;
  Sensor* prev = nullptr;
  uint8_t inUse = 0;
};

// Marks every sensor of the body as having hit nothing; the normal, point and material of
// the last hit are kept.
void ClearSensors(Body& body);

// Tests the sensors from `first` on, of a body at world transform `ta`, against the other
// collection at world transform `tb`. A collection of one primitive is tested through its
// bounding box (for the terrain: its triangle list), otherwise every primitive is. A
// sensor keeps a hit that reaches deeper than the one it holds, naming `other` as the body
// hit (none for the terrain).
void TestSensors(Sensor* first, const Transform& ta, const GeometryCollection& collection,
                 const Transform& tb, Body* other);

// Tests one segment, given in the target's frame, against a target at world transform
// `pose` and writes a hit into the record: point in the target's frame, normal in world
// space for a box. Only boxes and triangle lists answer; other types leave the record as
// it was.
void SegmentTest(Sensor& segment, const TConvex& target, const Transform& pose);

}  // namespace halvorn
