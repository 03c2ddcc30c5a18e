#pragma once

#include <cstdint>

// The front end's one link to the engine: it owns the simulator, remembers the handle of every
// body it asked for, advances the simulation and draws every body. Only SceneStore::Draw (in
// renderer.cpp) touches OpenGL, so the store and the scene builders also run headless.

namespace halvorn {

struct AnimatedBody;
struct Body;
struct RigidBody;
struct Simulator;
struct Vec3;

// Flags and body-frame directions of the arrows drawn at a link's two ends.
struct LinkArrows {
  int32_t showFirst = 0;
  int32_t showSecond = 0;
  float firstDirection[3] = {0.0f, 0.0f, 0.0f};
  float secondDirection[3] = {0.0f, 0.0f, 0.0f};
};

// A front-end record drawn as a line between two bodies, coloured by how far it is stretched.
struct Link {
  int32_t secondIsAnimated = 0;
  RigidBody* first = nullptr;
  Body* second = nullptr;  // a RigidBody, or an AnimatedBody when secondIsAnimated is set
  float firstPoint[3] = {0.0f, 0.0f, 0.0f};   // in the first body's frame
  float secondPoint[3] = {0.0f, 0.0f, 0.0f};  // in the second body's frame
  float restLength = 1.0f;
  float currentLength = 1.0f;
  LinkArrows* arrows = nullptr;
};

// Number of slots of each kind the store can remember.
constexpr int32_t kSceneSlots = 1000;

struct SceneStore {
  Simulator* simulator = nullptr;
  RigidBody* rigidBodies[kSceneSlots] = {};
  AnimatedBody* animatedBodies[kSceneSlots] = {};
  Link* links[kSceneSlots] = {};
  int32_t rigidCapacity = 0;  // the drawing loops run over this many slots
  int32_t animatedCapacity = 0;
  int32_t animatedCount = 0;
  int32_t rigidCount = 0;
  int32_t linkCount = 0;
  // Terrain mesh slot: three floats per vertex, three indices per triangle.
  int32_t meshTriangleCount = 0;
  int32_t meshIndexCount = 0;
  const float* meshVertices = nullptr;
  const uint32_t* meshIndices = nullptr;

  SceneStore() = default;
  ~SceneStore();
  SceneStore(const SceneStore&) = delete;
  SceneStore& operator=(const SceneStore&) = delete;

  // Creates the simulator with room for the given bodies and the store's fixed extras.
  void CreateSimulator(int32_t rigidCount, int32_t animatedCount, const Vec3& gravity);

  // Each takes a body from the simulator and keeps it in the next slot, even when the
  // simulator returned none; none without asking the simulator once all slots are used.
  RigidBody* AddRigidBody();
  AnimatedBody* AddAnimatedBody();
  // Keeps an application-owned link for drawing; false once all slots are used.
  bool AddLink(Link* link);

  // Advances the simulation by `seconds` in one sub-step; always succeeds.
  bool Step(float seconds);

  // Draws every stored body with the current model-view matrix (OpenGL, renderer.cpp).
  void Draw();

  // The program's scene and its key hook; each program links its own.
  void Build();
  void OnKey(unsigned char key);

  // Slots the drawing loops visit: the capacity passed at creation, bounded by the slots.
  int32_t DrawnRigidSlots() const;
  int32_t DrawnAnimatedSlots() const;
};

}  // namespace halvorn
