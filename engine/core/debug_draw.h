#pragma once

#include <cstdint>

#include "math/transform.h"
#include "math/vec3.h"

namespace halvorn {

struct Simulator;

// Red, green and blue from 0 to 1.
struct DebugColour {
  float r, g, b;
};

// What Simulator::DebugDraw may draw, one bit each.
enum DebugDrawFlags : uint32_t {
  kDrawShapes = 1u << 0,      // every primitive at its world pose
  kDrawContacts = 1u << 1,    // support contacts: point on the lower body and normal
  kDrawJoints = 1u << 2,      // anchors, the line between paired anchors, axis and limits
  kDrawWorldBoxes = 1u << 3,  // each body's world box as the broadphase holds it
  kDrawSleepState = 1u << 4,  // a point at each rigid body, coloured active or resting
};

// Colours the world is drawn in.
constexpr DebugColour kDebugRigid = {0.9f, 0.6f, 0.2f};
constexpr DebugColour kDebugAnimated = {0.5f, 0.5f, 0.6f};
constexpr DebugColour kDebugResting = {0.3f, 0.4f, 0.9f};
constexpr DebugColour kDebugContact = {1.0f, 0.1f, 0.1f};
constexpr DebugColour kDebugJoint = {0.1f, 0.9f, 0.3f};
constexpr DebugColour kDebugLimit = {0.9f, 0.9f, 0.1f};
constexpr DebugColour kDebugWorldBox = {0.6f, 0.6f, 0.6f};

// Implemented by a renderer; the simulator calls it for what it draws. Poses are world
// transforms; a capsule's axis is the pose's y column.
class DebugRenderer {
 public:
  virtual ~DebugRenderer() = default;
  virtual void DrawBox(const Transform& pose, const Vec3& halfExtents, DebugColour colour) = 0;
  virtual void DrawSphere(const Vec3& centre, float radius, DebugColour colour) = 0;
  virtual void DrawCapsule(const Transform& pose, float radius, float halfHeight,
                           DebugColour colour) = 0;
  virtual void DrawTriangle(const Vec3& a, const Vec3& b, const Vec3& c, DebugColour colour) = 0;
  virtual void DrawLine(const Vec3& from, const Vec3& to, DebugColour colour) = 0;
  virtual void DrawPoint(const Vec3& at, DebugColour colour) = 0;
};

// Length of a drawn contact normal and of a drawn joint axis or limit line, in metres.
constexpr float kDebugNormalLength = 0.3f;
constexpr float kDebugJointLength = 0.5f;

}  // namespace halvorn
