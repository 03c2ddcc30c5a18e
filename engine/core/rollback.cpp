#include "core/rollback.h"

#include <cstring>

#include "collision/broadphase.h"
#include "collision/sensors.h"
#include "core/simulator.h"
#include "dynamics/joint.h"

namespace halvorn {

namespace {

// Walks the state once in one of three modes: counting its bytes, copying it out, copying it
// back. Save and restore share one walk, so they cannot disagree on the layout.
class StateStream {
 public:
  enum Mode { kMeasure, kSave, kRestore };
  StateStream(Mode mode, unsigned char* data) : mode_(mode), data_(data) {}

  void Bytes(void* p, size_t n) {
    if (n == 0) return;
    if (mode_ == kSave) std::memcpy(data_ + at_, p, n);
    if (mode_ == kRestore) std::memcpy(p, data_ + at_, n);
    at_ += n;
  }
  template <typename T>
  void Value(T& v) {
    Bytes(static_cast<void*>(&v), sizeof(T));
  }
  size_t At() const { return at_; }

 private:
  Mode mode_;
  unsigned char* data_;
  size_t at_ = 0;
};

// A pool's free list and every record, in use or not: records link each other by address,
// which stays valid for the simulator's life.
template <typename T>
void TransferPool(StateStream& s, ObjectPool<T>& pool) {
  s.Value(pool.firstFree);
  s.Value(pool.lastFree);
  s.Value(pool.freeCount);
  s.Value(pool.usedCount);
  s.Value(pool.untaken);
  if (pool.records != nullptr) {
    s.Bytes(static_cast<void*>(pool.records), sizeof(T) * static_cast<size_t>(pool.capacity));
  }
}

// The slot group pool: its block count first (a restore reads it before anything else), the
// free list, then every record of the blocks counted. Blocks are only ever added after those
// a state was saved with, so the first ones are the same blocks at the same addresses; a
// restore keeps the later blocks, all free.
void TransferSlotGroups(StateStream& s, SlotGroupPool& pool, int32_t blocks, bool restoring) {
  s.Value(blocks);
  s.Value(pool.firstFree);
  s.Value(pool.usedCount);
  const size_t bytes = sizeof(SupportSlotGroup) * static_cast<size_t>(pool.blockRecords);
  SlotGroupPool::Block* block = pool.firstBlock;
  for (int32_t i = 0; i < blocks && block != nullptr; ++i, block = block->next) {
    s.Bytes(static_cast<void*>(SlotGroupPool::RecordsOf(block)), bytes);
  }
  if (restoring) pool.FreeBlocksAfter(blocks);
}

template <typename T>
void TransferArray(StateStream& s, T* array, int64_t count) {
  if (array != nullptr && count > 0) {
    s.Bytes(static_cast<void*>(array), sizeof(T) * static_cast<size_t>(count));
  }
}

void TransferBroadphase(StateStream& s, Broadphase& bp) {
  const int64_t ids = int64_t{bp.bodyCount} + bp.particleCount;
  s.Value(bp.pendingCount);
  TransferArray(s, bp.pending, bp.pendingCount);
  TransferPool(s, bp.registered);
  s.Value(bp.firstRegistered);
  s.Value(bp.lastRegistered);
  TransferPool(s, bp.pairs);
  s.Value(bp.firstPair);
  s.Value(bp.lastPair);
  for (AxisList& axis : bp.axes) {
    TransferPool(s, axis.pool);
    s.Value(axis.head);
    s.Value(axis.tail);
  }
  s.Value(bp.pairIndex.count);
  if (bp.pairIndex.entries != nullptr) {
    TransferArray(s, bp.pairIndex.entries, int64_t{bp.pairIndex.entryCount});
  }
  TransferArray(s, bp.ranks, 2 * kAxisCount * ids);
  TransferArray(s, bp.insertedRow, ids);
  s.Value(bp.updatesSinceLayout);
}

// Joint controllers belong to the application but their countdowns and forces are state:
// each joint's list is walked in order, its length saved first.
void TransferJointControllers(StateStream& s, ObjectPool<Joint>& joints, bool restoring) {
  for (int32_t i = 0; i < joints.capacity; ++i) {
    Joint& joint = joints.records[i];
    if (!joint.inUse) continue;
    int32_t count = 0;
    if (!restoring) {
      for (JointController* c = joint.controllers; c != nullptr; c = c->next) ++count;
    }
    s.Value(count);
    JointController* c = joint.controllers;
    for (int32_t k = 0; k < count && c != nullptr; ++k) {
      s.Value(*c);
      c = c->next;
    }
  }
}

// Everything a step reads; the application's settings (callbacks, log level, allocator) and
// the work arrays a step clears before use are left out.
void Transfer(StateStream& s, Simulator& sim, bool restoring, int32_t groupBlocks) {
  TransferSlotGroups(s, sim.slotGroups, groupBlocks, restoring);
  s.Value(sim.gravity);
  s.Value(sim.gravityDirection);
  s.Value(sim.gravityMagnitude);
  s.Value(sim.stepCount);
  s.Value(sim.dt);
  s.Value(sim.invDt);
  s.Value(sim.restSpeedThreshold);
  s.Value(sim.passIndex);
  s.Value(sim.lastSweep);
  s.Value(sim.materials);
  s.Value(sim.responseTable);
  s.Value(sim.terrainResponse);
  s.Value(sim.restingCount);
  s.Value(sim.constraintSets);
  s.Value(sim.activeStacks);
  s.Value(sim.rigidBodies);
  s.Value(sim.animatedBodies);
  s.Value(sim.rigidParticles);
  s.Value(sim.scratchSet);
  s.Value(sim.terrainBody);
  s.Value(sim.freeStanding);
  TransferPool(s, sim.constraintSetPool);
  TransferPool(s, sim.jointPool);
  TransferPool(s, sim.controllerPool);
  TransferPool(s, sim.stackNodePool);
  TransferPool(s, sim.stackPool);
  TransferPool(s, sim.sensorPool);
  TransferPool(s, sim.geometryPool);
  TransferPool(s, sim.rigidPool);
  TransferPool(s, sim.animatedPool);
  TransferPool(s, sim.particlePool);
  if (sim.broadphase != nullptr) TransferBroadphase(s, *sim.broadphase);
  TransferJointControllers(s, sim.jointPool, restoring);
}

uint64_t Hash(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211u;
  return h;
}

constexpr uint64_t kHashSeed = 1469598103934665603u;

// Names this simulator and the layout of what it saves.
uint64_t OwnerOf(const Simulator& sim) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(&sim);
  const size_t sizes[] = {sizeof(RigidBody),       sizeof(AnimatedBody), sizeof(Joint),
                          sizeof(TConvex),         sizeof(Stack),        sizeof(StackNode),
                          sizeof(Endpoint),        sizeof(OverlapPair),  sizeof(ConstraintSet),
                          sizeof(SupportSlotGroup)};
  uint64_t h = Hash(kHashSeed, &address, sizeof(address));
  h = Hash(h, &sim.sizeInfo, sizeof(sim.sizeInfo));
  return Hash(h, sizes, sizeof(sizes));
}

// The state's size with `groupBlocks` blocks of slot groups (the simulator's own count when
// saving, the saved count when restoring).
size_t MeasureState(Simulator& sim, int32_t groupBlocks) {
  StateStream s(StateStream::kMeasure, nullptr);
  Transfer(s, sim, false, groupBlocks);
  return sizeof(SavedStateHeader) + s.At();
}
size_t MeasureState(Simulator& sim) { return MeasureState(sim, sim.slotGroups.blockCount); }

bool Refuse(Simulator& sim, const char* operation, const char* why) {
  sim.Format("Simulator::%s - error: %s\n", operation, why);
  sim.Report(1);
  return false;
}

}  // namespace

size_t Simulator::StateSize() { return MeasureState(*this); }

bool Simulator::SaveState(void* buffer, size_t bufferSize) {
  const size_t size = MeasureState(*this);
  if (buffer == nullptr) return Refuse(*this, "SaveState", "no buffer given");
  if (bufferSize < size) {
    Format("Simulator::SaveState - error: the buffer holds %zu bytes, the state needs %zu\n",
           bufferSize, size);
    Report(1);
    return false;
  }
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  StateStream s(StateStream::kSave, bytes + sizeof(SavedStateHeader));
  Transfer(s, *this, false, slotGroups.blockCount);
  SavedStateHeader header;
  header.magic = kSavedStateMagic;
  header.version = kSavedStateVersion;
  header.size = size;
  header.owner = OwnerOf(*this);
  header.check = Hash(kHashSeed, bytes + sizeof(header), size - sizeof(header));
  std::memcpy(bytes, &header, sizeof(header));
  return true;
}

bool Simulator::RestoreState(const void* buffer, size_t bufferSize) {
  const char* op = "RestoreState";
  if (buffer == nullptr) return Refuse(*this, op, "no buffer given");
  if (bufferSize < sizeof(SavedStateHeader)) return Refuse(*this, op, "buffer too small");
  SavedStateHeader header;
  std::memcpy(&header, buffer, sizeof(header));
  if (header.magic != kSavedStateMagic || header.version != kSavedStateVersion) {
    return Refuse(*this, op, "the buffer holds no saved state");
  }
  if (header.owner != OwnerOf(*this)) {
    return Refuse(*this, op, "the state was saved by another simulator");
  }
  if (header.size > bufferSize) return Refuse(*this, op, "the buffer is shorter than its state");
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  int32_t groupBlocks = -1;
  if (header.size >= sizeof(header) + sizeof(groupBlocks)) {
    std::memcpy(&groupBlocks, bytes + sizeof(header), sizeof(groupBlocks));
  }
  if (groupBlocks < 0 || groupBlocks > slotGroups.blockCount ||
      header.size != MeasureState(*this, groupBlocks)) {
    return Refuse(*this, op, "the state does not fit the simulator's objects");
  }
  if (Hash(kHashSeed, bytes + sizeof(header), header.size - sizeof(header)) != header.check) {
    return Refuse(*this, op, "the state fails its check value");
  }
  StateStream s(StateStream::kRestore, const_cast<unsigned char*>(bytes) + sizeof(header));
  Transfer(s, *this, true, groupBlocks);
  InvalidateQueryIndex(*this);
  return true;
}

}  // namespace halvorn
