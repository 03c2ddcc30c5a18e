#include "core/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "collision/broadphase.h"
#include "collision/hull_builder.h"
#include "collision/sensors.h"
#include "core/phase_timers.h"
#include "core/removal.h"
#include "dynamics/constraint_set.h"
#include "dynamics/joint.h"
#include "dynamics/solver.h"

namespace halvorn {

namespace {

// The message buffer of the calling thread: every message is formatted here before delivery,
// so simulators advanced on different threads never share one.
thread_local char g_messageBuffer[kMessageBufferSize];

// Initial room and growth of the terrain pass's work arrays.
constexpr int32_t kTerrainNodesInitial = 100;
constexpr int32_t kTerrainTrianglesInitial = 200;
// Initial room and growth of the solver's row arrays.
constexpr int32_t kRowsInitial = 100;
constexpr int32_t kRowsGrowth = 100;
// Initial room and growth of the solver's reference lists.
constexpr int32_t kSolveListInitial = 1000;
constexpr int32_t kSolveListGrowth = 100;
// Room for hull blocks kept by the simulator, and its growth.
constexpr int32_t kHullListInitial = 16;
constexpr int32_t kHullListGrowth = 16;
// Stack records beyond one per rigid body and particle.
constexpr int32_t kExtraStacks = 100;
// Support slot groups per block of their pool: one for every eighth rigid body and particle,
// within these bounds. One block is taken at creation, more while a step needs them.
constexpr int32_t kSlotGroupsPerBlockMin = 16;
constexpr int32_t kSlotGroupsPerBlockMax = 4096;

// Keeps the first problem of Create for delivery once logging is switched on.
void NotePending(Simulator& sim, const char* format, const char* name) {
  if (sim.pendingMessage[0] != '\0') return;
  std::snprintf(sim.pendingMessage, sizeof(sim.pendingMessage), format, name);
}

// Pools whose records could not be allocated stay empty; the first one is reported.
void CheckPool(Simulator& sim, bool allocated, const char* name) {
  if (!allocated) NotePending(sim, "Simulator::Create - error: cannot allocate '%s'\n", name);
}

// The broadphase record and its tables come from the simulator's allocator. When the record
// itself cannot be had the simulator has no broadphase and no pairs; when its tables cannot,
// it is empty (Broadphase::Init).
void CreateBroadphase(Simulator& sim) {
  void* block = sim.allocator->Alloc(sizeof(Broadphase), 0);
  if (block == nullptr) return;
  sim.broadphase = new (block) Broadphase();
  sim.broadphase->Init(&sim, kAllAxes);
}
void DestroyBroadphase(Simulator& sim) {
  if (sim.broadphase == nullptr) return;
  sim.broadphase->Destroy();
  sim.allocator->Free(sim.broadphase);
  sim.broadphase = nullptr;
}
void CreateJointPool(Simulator& sim) {
  CheckPool(sim, sim.jointPool.Init(sim.allocator, sim.sizeInfo.constraintsCount),
            "constraintsCount");
}
void CreateConstraintSetPool(Simulator& sim) {
  CheckPool(sim, sim.constraintSetPool.Init(sim.allocator, sim.sizeInfo.constraintSetsCount),
            "constraintSetsCount");
  sim.constraintSets = IntrusiveList<ConstraintSet>();
  sim.scratchSet.Clear();
}
void DestroyJointPools(Simulator& sim) {
  sim.jointPool.Destroy();
  sim.constraintSetPool.Destroy();
}
void CreateSensorPool(Simulator& sim) {
  CheckPool(sim, sim.sensorPool.Init(sim.allocator, sim.sizeInfo.sensorsCount), "sensorsCount");
}
void DestroySensorPool(Simulator& sim) { sim.sensorPool.Destroy(); }
void CreateSolverRows(Simulator& sim) {
  sim.jointRows.Init(sim.allocator, kRowsInitial, kRowsGrowth);
  sim.contactRows.Init(sim.allocator, kRowsInitial, kRowsGrowth);
  sim.sweepRows.Init(sim.allocator, kRowsInitial, kRowsGrowth);
  sim.sweepSides.Init(sim.allocator, kRowsInitial, kRowsGrowth);
  sim.sweepRolls.Init(sim.allocator, kRowsInitial, kRowsGrowth);
}
void DestroySolverRows(Simulator& sim) {
  sim.jointRows.Destroy();
  sim.contactRows.Destroy();
  sim.sweepRows.Destroy();
  sim.sweepSides.Destroy();
  sim.sweepRolls.Destroy();
}
// The timers come from the general heap, like the simulator object; without them the
// step takes no marks.
void CreatePhaseTimers(Simulator& sim) {
  sim.timers = new (std::nothrow) PhaseTimers();
  if (sim.timers != nullptr) sim.timers->Calibrate();
}
void DestroyPhaseTimers(Simulator& sim) {
  delete sim.timers;
  sim.timers = nullptr;
}
int64_t StackNodeCount(const SimulatorSizeInfo& info) {
  return int64_t{info.rigidBodiesCount} + info.rigidParticleCount;
}

// The slot group pool with its first block; a block refused now is asked for again when a
// support needs a group.
void CreateSlotGroupPool(Simulator& sim) {
  const int64_t perBlock = StackNodeCount(sim.sizeInfo) / 8;
  sim.slotGroups.Init(sim.allocator, static_cast<int32_t>(std::min<int64_t>(
                                         std::max<int64_t>(perBlock, kSlotGroupsPerBlockMin),
                                         kSlotGroupsPerBlockMax)));
  sim.slotGroups.Grow();
}

void InitGravity(Simulator& sim, const Vec3* gravity) {
  sim.gravity = gravity != nullptr ? *gravity : Vec3();
  // A gravity that is not finite, or so strong that mass times gravity leaves the force
  // range, would turn bodies NaN: it is taken as no gravity at all.
  if (!Within(sim.gravity, kGravityRange)) {
    sim.gravity = Vec3();
    NotePending(sim, "Simulator::Create - error: %s must be finite and within -1000..1000\n",
                "gravity");
  }
  sim.gravityDirection = Normalized(sim.gravity);
  sim.gravityMagnitude = Length(sim.gravity);
}

// The capacities of the size record that size something, with their names.
struct CapacityField {
  int32_t SimulatorSizeInfo::*field;
  const char* name;
};
constexpr CapacityField kCapacityFields[] = {
    {&SimulatorSizeInfo::rigidBodiesCount, "rigidBodiesCount"},
    {&SimulatorSizeInfo::animatedBodiesCount, "animatedBodiesCount"},
    {&SimulatorSizeInfo::rigidParticleCount, "rigidParticleCount"},
    {&SimulatorSizeInfo::controllersCount, "controllersCount"},
    {&SimulatorSizeInfo::overlapPairsCount, "overlapPairsCount"},
    {&SimulatorSizeInfo::geometriesCount, "geometriesCount"},
    {&SimulatorSizeInfo::constraintsCount, "constraintsCount"},
    {&SimulatorSizeInfo::constraintSetsCount, "constraintSetsCount"},
    {&SimulatorSizeInfo::sensorsCount, "sensorsCount"},
};

// A capacity outside 0..kMaxCapacity would overflow the body identifiers or the table sizes
// derived from it: that pool is made empty instead.
void CheckCapacities(Simulator& sim) {
  for (const CapacityField& c : kCapacityFields) {
    int32_t& count = sim.sizeInfo.*c.field;
    if (count >= 0 && count <= kMaxCapacity) continue;
    count = 0;
    NotePending(sim, "Simulator::Create - error: '%s' must be within 0..16777216\n", c.name);
  }
}

// A pool count that does not fit a 32-bit capacity makes the pool a failed pool.
int32_t ClampCount(int64_t count) { return count > INT32_MAX ? -1 : static_cast<int32_t>(count); }

}  // namespace

Simulator* Simulator::Create(const SimulatorSizeInfo& info, Allocator* alloc, const Vec3* gravity) {
  Simulator* sim = new (std::nothrow) Simulator();
  if (sim == nullptr) return nullptr;
  Simulator& s = *sim;
  s.sizeInfo = info;
  CheckCapacities(s);
  const SimulatorSizeInfo& sized = s.sizeInfo;
  s.allocator = alloc != nullptr ? alloc : &s.defaultAllocator;
  InitGravity(s, gravity);
  for (auto& row : s.responseTable) {
    for (int32_t& entry : row) entry = 1;
  }
  for (int32_t& entry : s.terrainResponse) entry = 1;

  Allocator* a = s.allocator;
  CheckPool(s, s.rigidPool.Init(a, sized.rigidBodiesCount), "rigidBodiesCount");
  CheckPool(s, s.animatedPool.Init(a, sized.animatedBodiesCount), "animatedBodiesCount");
  CheckPool(s, s.particlePool.Init(a, sized.rigidParticleCount), "rigidParticleCount");
  CreateBroadphase(s);
  for (Material& m : s.materials) m = Material();
  s.terrainNodes.Init(a, kTerrainNodesInitial, kTerrainNodesInitial);
  s.terrainTriangles.Init(a, kTerrainTrianglesInitial, kTerrainTrianglesInitial);
  CreateJointPool(s);
  CreateConstraintSetPool(s);
  s.stackNodePool.Init(a, ClampCount(StackNodeCount(sized)));
  s.stackPool.Init(a, ClampCount(StackNodeCount(sized) + kExtraStacks));
  CreateSlotGroupPool(s);
  CheckPool(s, s.controllerPool.Init(a, sized.controllersCount), "controllersCount");
  CreateSensorPool(s);
  CheckPool(s, s.geometryPool.Init(a, sized.geometriesCount), "geometriesCount");
  CreateSolverRows(s);
  s.solveList.Init(a, kSolveListInitial, kSolveListGrowth);
  s.stackList.Init(a, kSolveListInitial, kSolveListGrowth);
  s.rebuildNodes.Init(a, kSolveListInitial, kSolveListGrowth);
  s.hulls.Init(a, kHullListInitial, kHullListGrowth);

  s.terrainBody.Init();
  s.terrainBody.InitBase(sim, -1, 0);
  s.freeStanding.simulator = sim;
  s.freeStanding.freeStanding = 1;
  s.stepCount = 0;
  s.supportRefreshSerial = 1;
  s.logLevel = 0;
  s.logCallback = nullptr;
  s.perfReport = nullptr;
  s.restSpeedThreshold = kRestSpeedSquared;
  CreatePhaseTimers(s);
  return sim;
}

void Simulator::Destroy(Simulator* sim) {
  if (sim == nullptr || sim->RefusedInCallback("Simulator::Destroy")) return;
  Simulator& s = *sim;
  // Every body leaves the broadphase together, rather than each walking the pair list.
  if (s.broadphase != nullptr) s.broadphase->UnregisterAll();
  while (s.rigidBodies.head != nullptr) ReleaseBodyRecords(s, *s.rigidBodies.head);
  while (s.rigidParticles.head != nullptr) ReleaseBodyRecords(s, *s.rigidParticles.head);
  while (s.animatedBodies.head != nullptr) ReleaseBodyRecords(s, *s.animatedBodies.head);
  DestroyPhaseTimers(s);
  s.ClearTerrain();
  DestroyQueryIndex(s);
  s.terrainNodes.Destroy();
  s.terrainTriangles.Destroy();
  DestroyBroadphase(s);
  s.particlePool.Destroy();
  s.animatedPool.Destroy();
  s.rigidPool.Destroy();
  DestroySolverRows(s);
  s.solveList.Destroy();
  s.stackList.Destroy();
  s.rebuildNodes.Destroy();
  // Hull blocks still held are given back with the simulator.
  for (int32_t i = 0; i < s.hulls.count; ++i) FreeHullBlock(s, s.hulls[i]);
  s.hulls.Destroy();
  s.geometryPool.Destroy();
  DestroySensorPool(s);
  s.stackNodePool.Destroy();
  s.stackPool.Destroy();
  s.slotGroups.Destroy();
  s.controllerPool.Destroy();
  DestroyJointPools(s);
  delete sim;
}

RigidBody* Simulator::CreateRigidBody(bool particle) {
  if (RefusedInCallback("Simulator::CreateRigidBody")) return nullptr;
  ObjectPool<RigidBody>& pool = particle ? particlePool : rigidPool;
  RigidBody* body = pool.Take();
  if (body == nullptr) {
    ReportFailure(particle ? "Run out of RigidBodies. Increase 'rigidParticleCount'.\n"
                           : "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n");
    return nullptr;
  }
  body->Init();
  body->inUse = 1;
  (particle ? rigidParticles : rigidBodies).Append(body);
  body->isParticle = particle ? 1 : 0;
  const int32_t index = pool.IndexOf(body);
  body->id = particle ? sizeInfo.rigidBodiesCount + sizeInfo.animatedBodiesCount + index : index;
  body->geometry.Reset();
  body->simulator = this;
  NoteWorldEdit();
  return body;
}

AnimatedBody* Simulator::CreateAnimatedBody() {
  if (RefusedInCallback("Simulator::CreateAnimatedBody")) return nullptr;
  AnimatedBody* body = animatedPool.Take();
  if (body == nullptr) return nullptr;
  body->Init();
  body->inUse = 1;
  animatedBodies.Append(body);
  body->id = sizeInfo.rigidBodiesCount + animatedPool.IndexOf(body);
  body->geometry.Reset();
  body->simulator = this;
  body->transform = Transform::Identity();
  NoteWorldEdit();
  return body;
}

bool Simulator::GetMaterial(int32_t index, float& friction, float& restitution,
                            float& third) const {
  if (index < 0 || index >= kMaterialCount) return false;
  const Material& m = materials[index];
  friction = m.friction;
  restitution = m.restitution;
  third = m.third;
  return true;
}

void Simulator::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_messageBuffer, sizeof(g_messageBuffer), format, args);
  va_end(args);
}

void Simulator::Report(int32_t level) const {
  if (logCallback != nullptr && level <= logLevel) logCallback(g_messageBuffer);
}

const char* Simulator::MessageBuffer() { return g_messageBuffer; }

bool Simulator::RefuseInput(const char* operation, const char* quantity, InputRange range) {
  Format("%s - error: %s must be finite and within %g..%g\n", operation, quantity,
         static_cast<double>(range.lo), static_cast<double>(range.hi));
  Report(1);
  return false;
}

bool Simulator::RefusedInCallback(const char* operation) {
  if (inCallback == 0) return false;
  Format("%s - error: not allowed inside a collision, break or custom-collision callback\n",
         operation);
  Report(1);
  return true;
}

void Simulator::DeliverPending() {
  if (pendingMessage[0] == '\0' || logCallback == nullptr || logLevel < 1) return;
  Format("%s", pendingMessage);
  pendingMessage[0] = '\0';
  Report(1);
}

RigidBody* Simulator::SplitGeometry(TConvex* g, Body* b) {
  bool carried = false;
  for (TConvex* it = b->geometry.firstGeometry; it != nullptr; it = it->next) {
    carried = carried || it == g;
  }
  if (!carried || b->geometry.geometryCount <= 1) return nullptr;
  RigidBody* n = CreateRigidBody();
  if (n == nullptr) return nullptr;

  n->mass = g->breakMass;
  n->invMass = 1.0f / g->breakMass;
  n->inertia = Mat3::Diagonal(g->breakInertia);
  n->inertia.Inverse(n->invInertia);
  g->breakMode = 0;

  const Transform world = b->WorldTransform() * g->localTransform;
  n->state.rot = world.rot;
  n->state.pos = world.pos;
  n->state.orientation.SetFromMat3(n->state.rot);

  // Unlink g from b's list, mending both neighbours.
  if (g->prev != nullptr) {
    g->prev->next = g->next;
  } else {
    b->geometry.firstGeometry = g->next;
  }
  if (g->next != nullptr) g->next->prev = g->prev;
  if (b->geometryCursor == g) b->geometryCursor = g->next;
  --b->geometry.geometryCount;
  if (b->geometry.geometryCount == 1) b->RecomputeBounds();

  g->next = nullptr;
  g->prev = nullptr;
  g->localTransform = Transform::Identity();
  g->owner = n;
  n->geometry.firstGeometry = g;
  n->geometry.geometryCount = 1;
  n->RecomputeBounds();
  n->RegisterWithBroadphase(b);
  NoteWorldEdit();
  return n;
}

bool Simulator::SetCollisionResponse(int32_t classA, int32_t classB, int32_t response) {
  if (!IsResponseClass(classA) || !IsResponseClass(classB)) {
    ReportFailure("Simulator::SetCollisionResponse - error: classes must be within 0..63\n");
    return false;
  }
  responseTable[classA][classB] = response;
  responseTable[classB][classA] = response;
  return true;
}

bool Simulator::SetTerrainResponse(int32_t responseClass, int32_t response) {
  if (!IsResponseClass(responseClass)) {
    ReportFailure("Simulator::SetTerrainResponse - error: class must be within 0..63\n");
    return false;
  }
  terrainResponse[responseClass] = response;
  return true;
}

HullData* Simulator::BuildHull(const Vec3* points, int32_t count) {
  HullData* hull = BuildHullBlock(*this, points, count);
  if (hull == nullptr) return nullptr;
  // The simulator keeps every block it built, so that Destroy gives back what is left.
  if (!hulls.Push(hull)) {
    FreeHullBlock(*this, hull);
    ReportFailure("Simulator::BuildHull - error: no room to keep another hull\n");
    return nullptr;
  }
  return hull;
}

void Simulator::DestroyHull(HullData* hull) {
  for (int32_t i = 0; i < hulls.count; ++i) {
    if (hulls[i] != hull) continue;
    hulls[i] = hulls[hulls.count - 1];
    hulls.RemoveLast();
    FreeHullBlock(*this, hull);
    return;
  }
  ReportFailure("Simulator::DestroyHull - error: the hull is not one of this simulator's\n");
}

}  // namespace halvorn
