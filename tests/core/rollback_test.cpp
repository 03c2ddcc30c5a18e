/*
 * Checks that a simulator's state can be written to a byte buffer and put back, after which the
 * same steps repeat bit for bit. The replay tests step a scene, save it, record one hash per step
 * while running on, then restore and compare the hashes of a second run. Bodies are held by
 * pointer across restores, since their records stay in the simulator's pools. Unusable buffers
 * must be refused with one log message and no change to the simulator.
 */
#include "core/rollback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace testing {
namespace {

using Bytes = std::vector<unsigned char>;

// Steps the world `steps` times and hashes the bodies' states after each step.
std::vector<uint64_t> StepAndHash(World& world, const std::vector<RigidBody*>& bodies, int steps) {
  std::vector<uint64_t> sums;
  for (int i = 0; i < steps; ++i) {
    world.Step();
    // Starting afresh in each step makes an entry depend on that step's states alone. Raw bytes
    // are hashed, so even 0.0f against -0.0f counts as a difference.
    uint64_t h = 1469598103934665603u;
    for (const RigidBody* b : bodies) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(&b->state);
      for (size_t k = 0; k < sizeof(b->state); ++k) h = (h ^ p[k]) * 1099511628211u;
    }
    sums.push_back(h);
  }
  return sums;
}

// Boxes falling onto a slab and a short chain from a post, every box's state hashed per step.
struct Scene {
  World world{RoomFor(20, 3)};
  std::vector<RigidBody*> boxes;

  Scene() {
    world.AddGround();
    for (int i = 0; i < 6; ++i) {
      boxes.push_back(world.AddBox(Vec3(1, 1, 1), Vec3(0.3f * i, 0.6f + 1.1f * i, 0.1f * i)));
    }
    AnimatedBody* post = world.sim->CreateAnimatedBody();
    post->SetPosition(Vec3(5, 6, 0, 1));
    Body* above = post;
    for (int i = 0; i < 3; ++i) {
      RigidBody* link = AddBody(world.sim, Vec3(5.0f + 0.8f * (i + 1), 6, 0));
      // The joint sits halfway between its two bodies: the first at x = 5.4, between the post at 5
      // and the link at 5.8.
      AddJoint(world.sim, link, above, JointType::Ball, FrameAt(Vec3(5.4f + 0.8f * i, 6, 0, 1)));
      boxes.push_back(link);
      above = link;
    }
  }

  Bytes Save() {
    Bytes b(world.sim->StateSize());
    // EXPECT and not ASSERT: GoogleTest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(world.sim->SaveState(b.data(), b.size()));
    return b;
  }

  std::vector<uint64_t> Advance(int steps) { return StepAndHash(world, boxes, steps); }
};

TEST(Rollback, RestoreUndoesCreationAndDestruction) {
  Scene scene;
  Simulator* sim = scene.world.sim;
  scene.Advance(30);
  const Bytes saved = scene.Save();
  const std::vector<uint64_t> first = scene.Advance(60);

  ASSERT_TRUE(sim->RestoreState(saved.data(), saved.size()));
  ASSERT_TRUE(sim->DestroyRigidBody(scene.boxes[2]));
  // The rigid pool hands out the record released last, so this box can take the destroyed one's
  // record, which the second restore must then fill with its old contents.
  scene.world.AddBox(Vec3(1, 1, 1), Vec3(0, 9, 0));
  scene.world.Step(5);
  ASSERT_TRUE(sim->RestoreState(saved.data(), saved.size()));
  EXPECT_EQ(FindInconsistency(*sim), "");
  EXPECT_EQ(scene.boxes[2]->inUse, 1) << "the destroyed body is back";
  EXPECT_EQ(scene.Advance(60), first);
}

TEST(Rollback, BadBuffersAreRefusedAndChangeNothing) {
  Scene scene;
  Scene stranger;
  Simulator* sim = scene.world.sim;
  scene.Advance(20);
  const Bytes good = scene.Save();
  // Same scene and same step count as `good`, so the refusal has to come from whose state it is,
  // not from its layout.
  stranger.Advance(20);
  const Bytes foreign = stranger.Save();
  // Moves on from `good`, so that a restore that went through by mistake would show up against
  // `before`.
  scene.Advance(5);
  const Bytes before = scene.Save();
  LogCapture log(sim);

  Bytes small(good.size() - 1, 0xab);
  EXPECT_FALSE(sim->SaveState(small.data(), small.size()));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Simulator::SaveState - error: the buffer holds " +
                                   std::to_string(small.size()) + " bytes, the state needs " +
                                   std::to_string(good.size()) + "\n");
  EXPECT_EQ(small, Bytes(good.size() - 1, 0xab)) << "nothing written";

  Bytes garbage(good.size(), 0x5a);
  Bytes damaged = good;
  // One flipped bit leaves the length unchanged, so it takes the check value to notice it.
  damaged[damaged.size() / 2] ^= 1u;
  Bytes resized = good;
  SavedStateHeader header;
  std::memcpy(&header, resized.data(), sizeof(header));
  // Header and buffer grow by the same 8 bytes, so the buffer is not shorter than its state and
  // the refusal about the objects is reached.
  header.size += 8;
  std::memcpy(resized.data(), &header, sizeof(header));
  resized.resize(resized.size() + 8);
  struct Case {
    const char* name;
    const void* buffer;
    size_t size;
    const char* message;
  };
  const Case cases[] = {
      {"no buffer", nullptr, 100, "no buffer given"},
      {"shorter than a header", good.data(), sizeof(SavedStateHeader) - 1, "buffer too small"},
      {"not a saved state", garbage.data(), garbage.size(), "the buffer holds no saved state"},
      {"another simulator's", foreign.data(), foreign.size(),
       "the state was saved by another simulator"},
      {"cut short", good.data(), good.size() - 1, "the buffer is shorter than its state"},
      {"a size that does not fit", resized.data(), resized.size(),
       "the state does not fit the simulator's objects"},
      {"one byte changed", damaged.data(), damaged.size(), "the state fails its check value"},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_FALSE(sim->RestoreState(c.buffer, c.size)) << c.name;
    ASSERT_EQ(log.messages().size(), 1u) << c.name;
    EXPECT_EQ(log.messages()[0],
              std::string("Simulator::RestoreState - error: ") + c.message + "\n")
        << c.name;
    EXPECT_EQ(scene.Save(), before) << c.name << ": the simulator is unchanged";
  }
}

// Boxes in layers shifted by half a box, so that each lands across four below and holds more
// supports than fit in the body: the slot group pool grows after the first save. Restoring
// that save keeps the blocks added since (free) and repeats the steps bit for bit; the state
// saved later, with more blocks, can then still be restored. A state that counts more blocks
// than the simulator has is refused.
TEST(Rollback, SlotGroupBlocksAddedAfterASaveStayForLaterStates) {
  World world{RoomFor(48, 1)};
  world.AddGround();
  std::vector<RigidBody*> boxes;
  for (int layer = 0; layer < 4; ++layer) {
    const float shift = layer % 2 != 0 ? 0.5f : 0.0f;
    for (int i = 0; i < 12; ++i) {
      // Box 5 of layer 1, for example, is centred at x = z = 1.52, over the corners of the boxes
      // at 1.02 and 2.04 below.
      const Vec3 at((i % 4) * 1.02f + shift, 0.51f + 1.05f * layer, (i / 4) * 1.02f + shift);
      boxes.push_back(world.AddBox(Vec3(1, 1, 1), at));
    }
  }
  Simulator* sim = world.sim;
  world.Step();  // the bodies are in the broadphase, none pending
  auto advance = [&](int steps) { return StepAndHash(world, boxes, steps); };
  Bytes early(sim->StateSize());
  ASSERT_TRUE(sim->SaveState(early.data(), early.size()));
  const int32_t blocksAtSave = sim->slotGroups.blockCount;
  const std::vector<uint64_t> first = advance(80);
  // Without growth here, nothing below would exercise blocks added after the save, so the test
  // stops.
  ASSERT_GT(sim->slotGroups.blockCount, blocksAtSave) << "the heap needs more slot groups";
  const int32_t blocksLater = sim->slotGroups.blockCount;
  Bytes later(sim->StateSize());
  ASSERT_TRUE(sim->SaveState(later.data(), later.size()));
  const std::vector<uint64_t> afterLater = advance(40);

  ASSERT_TRUE(sim->RestoreState(early.data(), early.size()));
  EXPECT_EQ(sim->slotGroups.blockCount, blocksLater) << "the blocks stay, free";
  EXPECT_EQ(FindInconsistency(*sim), "");
  EXPECT_EQ(advance(80), first);
  // Going back to the early state first frees the added blocks, so the later state is restored
  // over one that uses fewer of them.
  ASSERT_TRUE(sim->RestoreState(early.data(), early.size()));
  ASSERT_TRUE(sim->RestoreState(later.data(), later.size()));
  EXPECT_EQ(FindInconsistency(*sim), "");
  EXPECT_EQ(advance(40), afterLater);

  const int32_t tooMany = sim->slotGroups.blockCount + 1;
  // The block count is the first value after the header. The check value is not updated to match,
  // so the expected message also shows that the fit is judged before the check.
  std::memcpy(later.data() + sizeof(SavedStateHeader), &tooMany, sizeof(tooMany));
  LogCapture log(sim);
  EXPECT_FALSE(sim->RestoreState(later.data(), later.size()));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "Simulator::RestoreState - error: the state does not fit the simulator's objects\n");
}

}  // namespace
}  // namespace testing
}  // namespace halvorn
