#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/geometry.h"
#include "collision/query.h"
#include "core/allocator.h"
#include "core/animated_body.h"
#include "core/body_controller.h"
#include "core/debug_draw.h"
#include "core/grow_array.h"
#include "core/input_rules.h"
#include "core/pool.h"
#include "core/rigid_body.h"
#include "dynamics/constraint_set.h"
#include "dynamics/stacking.h"
#include "dynamics/support.h"
#include "dynamics/sweep_row.h"
#include "math/vec3.h"

namespace halvorn {

struct Broadphase;
struct CollisionInfo;
struct CollisionResult;
struct ConstraintSet;
struct CustomCollisionRecord;
struct HeightField;
struct Joint;
struct MeshTriangle;
struct HullData;
struct PerformanceReport;
struct PhaseTimers;
struct Sensor;
struct TerrainMesh;
struct TreeNode;

// One record type serves as narrowphase result, contact row and joint row.
using ConstraintRow = CollisionResult;

// Capacities of every pool, fixed for the simulator's whole life.
struct SimulatorSizeInfo {
  int32_t rigidBodiesCount = 50;
  int32_t animatedBodiesCount = 50;
  int32_t rigidParticleCount = 50;
  int32_t controllersCount = 50;
  int32_t overlapPairsCount = 1225;
  int32_t geometriesCount = 50;
  int32_t constraintsCount = 100;
  int32_t constraintSetsCount = 100;
  int32_t spareCountA = 2000;  // stored, read by nothing
  int32_t sensorsCount = 100;
  int32_t spareCountB = 200;  // stored, read by nothing
  int32_t spareCountC = -1;   // stored, read by nothing
};

static_assert(sizeof(SimulatorSizeInfo) == 12 * sizeof(int32_t),
              "the size record is twelve 32-bit capacities");
static_assert(offsetof(SimulatorSizeInfo, geometriesCount) == 5 * sizeof(int32_t),
              "geometriesCount is the sixth field");
static_assert(offsetof(SimulatorSizeInfo, spareCountC) == 11 * sizeof(int32_t),
              "spareCountC is the last field");

// One entry of the material table; contacts combine the two primitives' entries.
struct Material {
  float friction = 0.5f;
  float restitution = 0.4f;
  float third = 1.0f;  // carried, read by no rule
};

// Receives every delivered message, a zero-terminated text ending in a line feed.
using LogCallback = void (*)(const char* text);

// Application callbacks of the collision pass, the terrain and breakage.
using CollisionCallback = void (*)(CollisionInfo* info);
using CustomRigidCollision = int32_t (*)(RigidBody* first, RigidBody* second,
                                         CustomCollisionRecord* record);
using CustomAnimatedCollision = int32_t (*)(RigidBody* first, AnimatedBody* second,
                                            CustomCollisionRecord* record);
using TerrainQuery = void (*)(const Vec3& worldMin, const Vec3& worldMax, const int32_t*& indices,
                              const MeshTriangle*& triangles, const Vec3*& vertices,
                              int32_t& indexCount, int32_t& triangleCount, RigidBody* body);
using BreakCallback = void (*)(Body* body, int32_t kind, TConvex* geometry, RigidBody* newBody);

constexpr int kMaterialCount = 256;
// Squared speed (m/s, and rad/s for turning) below which a body counts as still for the rest
// tests: 0.05 m/s, so that a body that visibly slides, rolls or swings is never put to rest.
constexpr float kRestSpeedSquared = 0.05f * 0.05f;
constexpr int kResponseClasses = 64;
constexpr int kMessageBufferSize = 256;

// Whether a class indexes the response table (0..63); -1 is the terrain class.
inline bool IsResponseClass(int32_t c) { return c >= 0 && c < kResponseClasses; }

// The engine's world object: pools of every kind of record sized once at creation, the body
// lists, the per-call step values and the application callbacks.
struct Simulator {
  SimulatorSizeInfo sizeInfo;
  PerformanceReport* perfReport = nullptr;
  PhaseTimers* timers = nullptr;
  Vec3 gravity;
  Vec3 gravityDirection;
  float gravityMagnitude = 0.0f;
  int32_t stepCount = 0;
  // Support slots refreshed under this serial still describe their bodies' poses: it moves on
  // whenever poses may have changed since (see StackData::refreshedSerial).
  uint32_t supportRefreshSerial = 1;
  float dt = 0.0f;
  float invDt = 0.0f;
  float restSpeedThreshold = kRestSpeedSquared;  // squared-speed limit of the rest tests
  ObjectPool<ConstraintSet> constraintSetPool;
  IntrusiveList<ConstraintSet> constraintSets;  // sets in use, in creation order
  ObjectPool<Joint> jointPool;
  ObjectPool<BodyController> controllerPool;
  ObjectPool<StackNode> stackNodePool;
  ObjectPool<Stack> stackPool;
  IntrusiveList<Stack> activeStacks;
  SlotGroupPool slotGroups;  // support slots beyond a body's inline ones, grown by blocks
  ObjectPool<Sensor> sensorPool;
  ObjectPool<TConvex> geometryPool;
  GrowArray<TreeNode*> terrainNodes;
  GrowArray<int32_t> terrainTriangles;
  GrowArray<ConstraintRow> jointRows;
  GrowArray<ConstraintRow> contactRows;
  GrowArray<SweepRow> sweepRows;    // the rows the solver sweeps, compact where they can be
  GrowArray<SweepSide> sweepSides;  // what a stack solve keeps beside each of its sweep rows
  GrowArray<SweepRoll> sweepRolls;  // the rolling state of the sweep rows with a round side
  GrowArray<ConstraintSet*> solveList;
  GrowArray<Stack*> stackList;
  GrowArray<StackNode*> rebuildNodes;  // members of the stack being rebuilt
  GrowArray<HullData*> hulls;          // hull blocks built and not yet given back
  ConstraintSet scratchSet;  // bodies of a solved stack that belong to no set, for one solve
  int32_t passIndex = 0;     // solver pass in progress: 0 first, 1 second
  uint8_t lastSweep = 0;     // set during the last sweep of the second pass
  uint8_t packRows = 0;      // a stack solve builds its rows straight into sweepRows
  int32_t logLevel = 0;
  Material materials[kMaterialCount];
  Allocator* allocator = nullptr;
  DefaultAllocator defaultAllocator;
  ObjectPool<RigidBody> rigidPool;
  ObjectPool<AnimatedBody> animatedPool;
  ObjectPool<RigidBody> particlePool;
  IntrusiveList<RigidBody> rigidBodies;
  IntrusiveList<AnimatedBody> animatedBodies;
  IntrusiveList<RigidBody> rigidParticles;
  Broadphase* broadphase = nullptr;
  TerrainMesh* terrain = nullptr;
  int32_t responseTable[kResponseClasses][kResponseClasses];
  int32_t terrainResponse[kResponseClasses];
  AnimatedBody terrainBody;  // bodyB of every terrain contact; identity transform
  Stack freeStanding;        // bodies supported only by animated bodies
  CollisionCallback collisionCallback = nullptr;
  CustomRigidCollision customRigidCollision = nullptr;
  CustomAnimatedCollision customAnimatedCollision = nullptr;
  TerrainQuery terrainQuery = nullptr;
  BreakCallback breakCallback = nullptr;
  LogCallback logCallback = nullptr;
  int32_t restingCount = 0;
  // Set while an application callback of the collision pass, of breakage or of a controller
  // runs; calls that create or release records are refused meanwhile (the step walks pairs,
  // bodies and controllers that such a call would hand back to their pools).
  int32_t inCallback = 0;
  // The first problem Create met, kept until a log callback and level can receive it.
  char pendingMessage[kMessageBufferSize] = {};

  QueryIndex* queryIndex = nullptr;  // made at the first world query
  uint32_t worldEdits = 0;           // changes of the primitives queries see, between steps
  uint32_t placements = 0;           // bodies placed between steps

  // Lifecycle. Create returns none when the simulator object itself cannot be allocated;
  // `allocator` none selects the built-in default allocator, `gravity` none means zero.
  // Every capacity of the size record but the spare ones must lie within 0..kMaxCapacity and
  // each gravity component within kGravityRange: a capacity outside makes that pool empty, a
  // gravity outside is taken as none, and a pool that cannot be allocated stays empty. The
  // first such problem is reported as soon as a log callback and a level of 1 are set.
  static Simulator* Create(const SimulatorSizeInfo& info, Allocator* alloc, const Vec3* gravity);
  static void Destroy(Simulator* sim);

  // Bodies come from their pools; none (with a message for rigid kinds) when exhausted.
  // Creating or releasing a record (bodies, joints, geometries, sensors, controllers, the
  // simulator itself) from inside a collision, break or custom-collision callback is refused
  // with a message.
  RigidBody* CreateRigidBody(bool particle = false);
  AnimatedBody* CreateAnimatedBody();

  // A joint from the pool linking rigid body a to body b; none when a body is missing or
  // the pool is exhausted (with a message).
  Joint* CreateJoint(RigidBody* a, Body* b);

  // Advances by `timeSpan` seconds in `steps` equal sub-steps; returns the number of calls
  // made so far, this one included. `steps` must lie within 1..kMaxSubSteps and the sub-step
  // `timeSpan` / `steps` within kSubStepRange; any other call (a time span of 0 or below
  // among them) advances nothing, says so in one message and still counts as a call.
  int32_t Simulate(float timeSpan, int32_t steps, PerformanceReport* report);

  // The convex hull of a cloud of points as a hull block from this simulator's allocator
  // (see collision/hull_builder.h); none with a message when the points give no hull.
  // DestroyHull gives the block back; primitives made from it must not be used afterwards.
  HullData* BuildHull(const Vec3* points, int32_t count);
  void DestroyHull(HullData* hull);

  bool GetMaterial(int32_t index, float& friction, float& restitution, float& third) const;

  // Messages are delivered to `callback` while `level` is at least 1.
  void SetLogCallback(LogCallback callback) {
    logCallback = callback;
    DeliverPending();
  }
  void SetLogLevel(int32_t level) {
    logLevel = level;
    DeliverPending();
  }

  // Application callbacks of the collision passes and of breakage; none switches one off.
  void SetCollisionCallback(CollisionCallback callback) { collisionCallback = callback; }
  void SetCustomRigidCollision(CustomRigidCollision callback) { customRigidCollision = callback; }
  void SetCustomAnimatedCollision(CustomAnimatedCollision callback) {
    customAnimatedCollision = callback;
  }
  void SetBreakCallback(BreakCallback callback) { breakCallback = callback; }

  // The terrain. SetTerrainMesh copies the vertices (world coordinates) and the usable
  // triangles into one block from the simulator's allocator and builds the tree over them;
  // it replaces (frees) any terrain held before. Triangles with a vertex index outside the
  // array, a vertex that is not finite, no area, or (height-field kind) a vertical face are
  // skipped with a message. False, and no terrain, when nothing usable is given or the
  // block cannot be had. SetTerrainHeightField builds the mesh of a grid of heights the
  // same way. ClearTerrain frees the terrain; Destroy does too.
  bool SetTerrainMesh(const Vec3* vertexArray, int32_t vertexCount,
                      const MeshTriangle* triangleArray, int32_t triangleCount);
  bool SetTerrainHeightField(const HeightField& field);
  void ClearTerrain();
  // The application's triangles instead of the simulator's mesh: asked for once per body
  // and sub-step; none returns to the mesh.
  void SetTerrainQuery(TerrainQuery query) { terrainQuery = query; }

  // Formats a message into the calling thread's message buffer (printf style, truncated to
  // the buffer); Report hands it on. MessageBuffer is that thread's buffer.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Hands the message buffer to logCallback when one is set and level <= logLevel.
  void Report(int32_t level) const;
  // Formats and reports a fixed message at level 1, the level of every refused input and
  // exhausted pool.
  void ReportFailure(const char* message) {
    Format("%s", message);
    Report(1);
  }
  static const char* MessageBuffer();
  // Reports "<operation> - error: <quantity> must be finite and within <lo>..<hi>\n" at
  // level 1 and returns false: the refusal of a value outside its InputRange.
  bool RefuseInput(const char* operation, const char* quantity, InputRange range);
  // True, with a message, when an application callback is running: `operation` creates or
  // releases records and must not run then.
  bool RefusedInCallback(const char* operation);
  // Hands the creation problem on once a callback and level can take it.
  void DeliverPending();

  // Collision response of two classes: bit 0 makes contacts, bit 1 reports them to the
  // collision callback. Two -1 classes never respond; one -1 class reads the terrain row at
  // the other class; a class outside -1..63 responds with 0.
  int32_t CollisionResponse(int32_t classA, int32_t classB) const {
    if (classA == -1 && classB == -1) return 0;
    if (classA == -1) return IsResponseClass(classB) ? terrainResponse[classB] : 0;
    if (classB == -1) return IsResponseClass(classA) ? terrainResponse[classA] : 0;
    if (!IsResponseClass(classA) || !IsResponseClass(classB)) return 0;
    return responseTable[classA][classB];
  }
  // Sets the response of two classes, both ways round; false, with a message, for a class
  // outside 0..63.
  bool SetCollisionResponse(int32_t classA, int32_t classB, int32_t response);
  // Sets the terrain row entry of a class (also used against every -1 class body); false,
  // with a message, for a class outside 0..63.
  bool SetTerrainResponse(int32_t responseClass, int32_t response);

  // Makes geometry g of body b a rigid body of its own, from g's break-off data; none when
  // g is not b's or is b's only geometry, or no rigid body is left. b may be of either kind.
  RigidBody* SplitGeometry(TConvex* g, Body* b);

  // Ring slot written by every per-step ring in this call: stepCount mod 10.
  int RingSlot() const { return static_cast<int>(static_cast<uint32_t>(stepCount) % kRingSize); }

  // Run-time removal, between steps. Each takes the object out of everything that refers to
  // it and gives its records back to their pools: a body's joints (as DestroyJoint), the
  // supports of the bodies resting on it (which wake) and its own supports and stack node,
  // its broadphase entry and pairs, other sensors' hits on it, its sensors, controllers and
  // geometries. A joint leaves its bodies' joint lists and its constraint set, which is
  // regrouped by the joints left; its bodies wake. None, an object of another simulator or
  // one already destroyed is refused with a message and changes nothing.
  bool DestroyRigidBody(RigidBody* body);
  bool DestroyAnimatedBody(AnimatedBody* body);
  bool DestroyJoint(Joint* joint);

  // World queries, read-only, between steps, against every primitive under its body's
  // current pose and the terrain mesh, which answers as the terrain body (collision/query.h);
  // `filter` selects bodies by response class. RayCast finds the nearest primitive the ray
  // origin + t * unit(direction), 0 <= t <= maxDistance (which may be infinite) meets. RayCastAll
  // hands every primitive met to the callback and returns how many it handed over. OverlapBox hands
  // every body one of whose primitive boxes overlaps the box [min, max] (touching counts) once to
  // the callback and returns how many. A ray or box that is not finite, a direction of no length, a
  // negative length, a box turned inside out or no callback is refused with a message: false or -1.
  bool RayCast(const Vec3& origin, const Vec3& direction, float maxDistance,
               const QueryFilter& filter, RayHit& closest);
  int32_t RayCastAll(const Vec3& origin, const Vec3& direction, float maxDistance,
                     const QueryFilter& filter, RayHitCallback callback, void* user);
  int32_t OverlapBox(const Vec3& min, const Vec3& max, const QueryFilter& filter,
                     OverlapCallback callback, void* user);
  // Rollback into and from a caller's buffer, between steps. SaveState writes everything a
  // step reads (bodies, rest state, supports and stacks, joints and sets, broadphase lists,
  // pairs and pair index, joint controllers' countdowns and forces, step values) behind a
  // header of size, owner and check value (core/rollback.h); StateSize is the bytes it needs
  // now. RestoreState brings this simulator back to a state it saved, with the same objects
  // (bodies made since are gone, bodies destroyed since come back); stepping on then gives the
  // same results bit for bit. Callbacks, log settings, the allocator and the terrain mesh are
  // not part of it. A buffer too small, none, or one not written by SaveState of this
  // simulator for its present objects is refused with a message and changes nothing.
  size_t StateSize();
  bool SaveState(void* buffer, size_t bufferSize);
  bool RestoreState(const void* buffer, size_t bufferSize);

  // Hands the world to a renderer: every item whose DebugDrawFlags bit is set in `flags`
  // (core/debug_draw.h). Reads the world only.
  void DebugDraw(DebugRenderer& renderer, uint32_t flags) const;

  // Tell the queries that a body was created, destroyed or given new bounds (the index is
  // rebuilt), or only placed (its boxes are refreshed).
  void NoteWorldEdit() { ++worldEdits; }
  void NotePlacement() { ++placements; }
};

// Marks the simulator as inside an application callback for the scope's life; scopes nest.
class CallbackScope {
 public:
  explicit CallbackScope(Simulator* sim) : sim_(sim) { ++sim_->inCallback; }
  ~CallbackScope() { --sim_->inCallback; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  Simulator* sim_;
};

}  // namespace halvorn
