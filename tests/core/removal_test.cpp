/*
 * Checks that destroying bodies and joints leaves a simulator's lists, pools, stacks and
 * constraint sets in agreement, and that a refused destroy alters nothing. Pile builds a busy
 * world and applies random changes to it, keeping its own lists of live handles in step with the
 * simulator. The random test runs FindInconsistency after each change and each step, then empties
 * the world and expects the counts to return to zero. The smaller tests take one effect each:
 * waking a supported body, splitting a set, losing a joint with its body, and the messages for bad
 * arguments.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "collision/broadphase.h"
#include "dynamics/constraint_set.h"
#include "support/consistency.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace testing {
namespace {

SimulatorSizeInfo PileRoom() {
  SimulatorSizeInfo info = RoomFor(120, 6);
  info.geometriesCount = 200;
  info.sensorsCount = 40;
  info.controllersCount = 40;
  info.constraintsCount = 80;
  info.constraintSetsCount = 80;
  return info;
}

// Counts of every pool, to show a refused call changed nothing.
std::vector<int32_t> PoolCounts(const Simulator& s) {
  // The last entry is the broadphase's pair count rather than a pool. The random test compares
  // this list with nine zeros, so an entry added here needs that number changed too. Controllers
  // are not included and are checked separately there.
  return {s.rigidPool.usedCount,         s.animatedPool.usedCount, s.jointPool.usedCount,
          s.constraintSetPool.usedCount, s.geometryPool.usedCount, s.sensorPool.usedCount,
          s.stackNodePool.usedCount,     s.stackPool.usedCount,    s.broadphase->PairCount()};
}

// A running pile: boxes in columns on a ground slab, neighbours joined, a sensor and a
// controller here and there, and an animated post with a short chain hanging from it.
struct Pile {
  World world{PileRoom()};
  AnimatedBody* ground = nullptr;
  // These three lists hold handles only; the simulator owns the objects. A handle has to leave its
  // list when its object is destroyed, or a later random pick would use a dead one.
  std::vector<RigidBody*> boxes;
  std::vector<Joint*> joints;
  std::vector<AnimatedBody*> posts;
  // The fixed seed makes the generator deliver the same sequence on each run, so a failing step
  // can be reproduced.
  std::mt19937 rng{15};

  Pile() {
    ground = world.AddGround(30.0f);
    // Has to come before the chain below, whose first link is joined to posts[0].
    posts.push_back(AddPost(Vec3(8.0f, 6.0f, 0.0f)));
    for (int column = 0; column < 12; ++column) {
      for (int level = 0; level < 4; ++level) {
        // Unit boxes spaced 1.05 across and 1.01 up start with gaps of 0.05 and 0.01, so none
        // overlap at the start. The last column stands at x = 5.55, clear of the post at x = 8.
        AddBox(Vec3(-6.0f + 1.05f * column, 0.5f + 1.01f * level, 0.0f));
      }
    }
    // Boxes are stored column by column, four to a column, so the pairs are 0-1, 3-4, 6-7 and so
    // on. Pair 0-1 lies within the first column, while 3-4 ties its top box to the bottom box of
    // the next.
    for (size_t i = 1; i < boxes.size(); i += 3) Join(boxes[i - 1], boxes[i]);
    RigidBody* last = nullptr;
    for (int i = 0; i < 4; ++i) {
      RigidBody* link = AddBox(Vec3(8.0f, 5.0f - i, 0.0f));
      // The cast gives both branches of the conditional the common type Body*, as one is a rigid
      // body and the other an animated one.
      Join(link, last != nullptr ? static_cast<Body*>(last) : posts[0]);
      last = link;
    }
  }

  AnimatedBody* AddPost(const Vec3& p) {
    AnimatedBody* post = world.sim->CreateAnimatedBody();
    if (post == nullptr) return nullptr;
    post->AttachGeometry()->MakeBox(0.3f, 0.3f, 0.3f);
    post->RecomputeBounds();
    post->SetPosition(p);
    return post;
  }

  RigidBody* AddBox(const Vec3& p) {
    // Checked up front because the result of world.AddBox is used below without a null test. A
    // full pool therefore makes this a quiet no-op.
    if (world.sim->rigidPool.freeCount == 0) return nullptr;
    RigidBody* b = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), p);
    // The list size before the push picks the extras: sizes 0, 7 and 14 give a sensor, 0, 9 and 18
    // a controller. After removals the size can repeat, so the pattern follows the current count,
    // not the number of boxes ever made.
    if (boxes.size() % 7 == 0) b->AttachSensor(Vec3(), Vec3(0.0f, -1.5f, 0.0f));
    if (boxes.size() % 9 == 0) b->AddController(nullptr, 0);
    boxes.push_back(b);
    return b;
  }

  void Join(RigidBody* a, Body* b) {
    Joint* j = world.sim->CreateJoint(a, b);
    // A joint that could not be created is skipped, so the list holds no null entries.
    if (j == nullptr) return;
    const Vec3 mid = (a->GetPosition() + b->WorldTransform().pos) * 0.5f;
    j->SetWorldFrame(FrameAt(Vec3(mid.x, mid.y, mid.z, 1.0f)));
    j->Enable(1);
    joints.push_back(j);
  }

  template <typename T>
  T* TakeRandom(std::vector<T*>& list) {
    // An empty list returns null without drawing a number. Otherwise the handle leaves the list
    // before the caller destroys the object.
    if (list.empty()) return nullptr;
    const size_t i = rng() % list.size();
    T* item = list[i];
    list.erase(list.begin() + static_cast<long>(i));
    return item;
  }

  // Joint handles whose joint went with a destroyed body are dropped from the list.
  void ForgetJointsOf(const Body* body) {
    // Call this before the body is destroyed: it reads both ends of each joint, which is only
    // meaningful while the joints still exist.
    std::vector<Joint*> kept;
    for (Joint* j : joints) {
      if (j->bodyA != body && j->bodyB != body) kept.push_back(j);
    }
    joints = kept;
  }

  // Two of six draws destroy a box and one adds one, so the pile tends to shrink. The function
  // returns void because gtest's ASSERT macros require it; a failed one leaves only this function.
  void RandomChange() {
    std::uniform_real_distribution<float> x(-6.0f, 6.0f);
    switch (rng() % 6) {
      case 0:
      case 1:
        if (RigidBody* b = TakeRandom(boxes)) {
          ForgetJointsOf(b);
          ASSERT_TRUE(world.sim->DestroyRigidBody(b));
        }
        break;
      case 2:
        if (Joint* j = TakeRandom(joints)) {
          ASSERT_TRUE(world.sim->DestroyJoint(j));
        }
        break;
      case 3:
        AddBox(Vec3(x(rng), 6.0f, 0.0f));
        break;
      case 4:
        if (boxes.size() >= 2) {
          RigidBody* a = boxes[rng() % boxes.size()];
          RigidBody* b = boxes[rng() % boxes.size()];
          // The two picks are independent and may name the same box; that draw then changes
          // nothing.
          if (a != b) Join(a, b);
        }
        break;
      case 5:
        // With two posts one is destroyed; with one or none a further draw chooses between
        // destroying and adding. Starting from one post, there are thus never more than two, and
        // destroying from an empty list does nothing.
        if (posts.size() > 1 || rng() % 2 == 0) {
          if (AnimatedBody* p = TakeRandom(posts)) {
            ForgetJointsOf(p);
            ASSERT_TRUE(world.sim->DestroyAnimatedBody(p));
          }
        } else if (AnimatedBody* p = AddPost(Vec3(x(rng), 3.0f, 0.0f))) {
          posts.push_back(p);
          if (!boxes.empty()) Join(boxes[rng() % boxes.size()], p);
        }
        break;
    }
  }
};

TEST(Removal, RandomCreateAndDestroyKeepsEveryListConsistent) {
  Pile pile;
  LogCapture log(pile.world.sim);
  for (int step = 0; step < 600; ++step) {
    // The pile runs undisturbed for 100 steps, then changes before every second step, 250 times in
    // all. Checking both before and after the step tells damage done by the change from damage
    // that appears in simulation.
    if (step >= 100 && step % 2 == 0) {
      pile.RandomChange();
      ASSERT_EQ(FindInconsistency(*pile.world.sim), "") << "after a change before step " << step;
    }
    pile.world.Step();
    ASSERT_EQ(FindInconsistency(*pile.world.sim), "") << "after step " << step;
  }
  EXPECT_TRUE(AllFinite(pile.boxes));
  // Only messages containing "error" fail the test, so a notice without that word is tolerated.
  for (const std::string& m : log.messages()) EXPECT_EQ(m.find("error"), std::string::npos) << m;

  // Destroying everything gives every record back.
  Simulator* sim = pile.world.sim;
  // The head is read afresh on each pass because destroying it unlinks it. Joints are not
  // destroyed by hand: they must go with their bodies for the joint count below to reach zero.
  while (sim->rigidBodies.head != nullptr)
    ASSERT_TRUE(sim->DestroyRigidBody(sim->rigidBodies.head));
  while (sim->animatedBodies.head != nullptr) {
    ASSERT_TRUE(sim->DestroyAnimatedBody(sim->animatedBodies.head));
  }
  EXPECT_EQ(PoolCounts(*sim), std::vector<int32_t>(9, 0));
  EXPECT_EQ(sim->controllerPool.usedCount, 0);
  EXPECT_EQ(sim->activeStacks.count, 0);
  EXPECT_EQ(sim->freeStanding.memberCount, 0);
}

TEST(Removal, BodiesRestingOnADestroyedBodyWakeAndFall) {
  World world(RoomFor(3, 1));
  world.AddGround();
  RigidBody* lower = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.5f, 0.0f));
  RigidBody* upper = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 1.5f, 0.0f));
  world.StepUntil([&] { return upper->AtRest() && lower->AtRest(); }, 500);
  ASSERT_TRUE(upper->AtRest());
  // Confirms that the upper box really is linked to a support, without which the checks after the
  // removal would prove little.
  ASSERT_NE(upper->supportLink, nullptr);

  ASSERT_TRUE(world.sim->DestroyRigidBody(lower));
  // Checked before any further step, so the destroy call itself must wake the box and clear its
  // support groups.
  EXPECT_FALSE(upper->AtRest());
  EXPECT_EQ(upper->stackData.inUse, 0u);
  for (SupportSlotGroup* group : upper->stackData.groups) EXPECT_EQ(group, nullptr);
  EXPECT_EQ(FindInconsistency(*world.sim), "");
  world.Step(60);
  EXPECT_NEAR(upper->GetPosition().y, 0.5f, 0.05f) << "it fell onto the ground";
}

TEST(Removal, DestroyingAJointSplitsItsSet) {
  Simulator* sim = MakeWorld();
  std::vector<RigidBody*> chain = BuildChain(sim, 4);
  ASSERT_NE(chain[0]->constraintSet, nullptr);
  EXPECT_EQ(chain[0]->constraintSet->bodyCount, 4);

  // The position in the joint list matters. If this were the joint to link 3, the chain would
  // split into three and one, and the checks for two bodies in each set would fail.
  Joint* middle = chain[2]->firstJoint->joint;  // the joint to link 1
  ASSERT_TRUE(middle->bodyA == chain[2] || middle->bodyB == chain[2]);
  const Body* other = middle->bodyA == chain[2] ? middle->bodyB : middle->bodyA;
  ASSERT_TRUE(sim->DestroyJoint(middle));
  EXPECT_NE(chain[2]->constraintSet, other->constraintSet);
  EXPECT_EQ(sim->constraintSets.count, 2);
  for (ConstraintSet* s = sim->constraintSets.head; s != nullptr; s = s->next) {
    EXPECT_EQ(s->bodyCount, 2);
  }
  EXPECT_EQ(chain[0]->constraintSet, chain[1]->constraintSet);
  EXPECT_EQ(chain[2]->constraintSet, chain[3]->constraintSet);
  EXPECT_EQ(FindInconsistency(*sim), "");
  Simulator::Destroy(sim);
}

// A joint whose body went away stays away: enabling the old handle links nothing, and a body
// created next in the released record joins no set.
TEST(Removal, AJointGoesWithItsBody) {
  Simulator* sim = MakeWorld();
  RigidBody* a = AddBody(sim, Vec3(0.0f, 0.0f, 0.0f));
  RigidBody* b = AddBody(sim, Vec3(1.0f, 0.0f, 0.0f));
  Joint* joint = sim->CreateJoint(a, b);
  ASSERT_TRUE(sim->DestroyRigidBody(b));
  EXPECT_EQ(sim->jointPool.usedCount, 0);
  EXPECT_EQ(a->jointCount, 0);
  // The handle is deliberately stale. If enabling it linked the old ends again, the body created
  // next in b's record would inherit that link.
  joint->Enable(1);
  RigidBody* c = AddBody(sim, Vec3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(c, b) << "the record is reused";
  EXPECT_EQ(c->constraintSet, nullptr);
  EXPECT_EQ(sim->constraintSets.count, 0);
  for (int i = 0; i < 10; ++i) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_EQ(FindInconsistency(*sim), "");
  Simulator::Destroy(sim);
}

TEST(Removal, RefusedDestroyChangesNothing) {
  Pile pile;
  // A second simulator supplies live objects that the first must refuse as foreign.
  Pile stranger;
  Simulator* sim = pile.world.sim;
  pile.world.Step(5);
  LogCapture log(sim);
  RigidBody* gone = pile.boxes[3];
  Joint* goneJoint = pile.joints[5];
  AnimatedBody* gonePost = pile.posts[0];
  // joints[5] ties boxes 15 and 16, so it is independent of box 3 and of the post. Each of the
  // three destroys therefore succeeds, leaving handles for the "twice" cases.
  ASSERT_TRUE(sim->DestroyJoint(goneJoint));
  ASSERT_TRUE(sim->DestroyRigidBody(gone));
  ASSERT_TRUE(sim->DestroyAnimatedBody(gonePost));
  log.Clear();
  const std::vector<int32_t> before = PoolCounts(*sim);

  struct Case {
    const char* name;
    // Captureless lambdas convert to this pointer type, so three destroy methods share one table.
    // Each row must pair its object with the lambda that casts back to that same type.
    bool (*destroy)(Simulator*, void*);
    void* object;
    const char* message;
  };
  auto rigid = [](Simulator* s, void* o) {
    return s->DestroyRigidBody(static_cast<RigidBody*>(o));
  };
  auto animated = [](Simulator* s, void* o) {
    return s->DestroyAnimatedBody(static_cast<AnimatedBody*>(o));
  };
  auto joint = [](Simulator* s, void* o) { return s->DestroyJoint(static_cast<Joint*>(o)); };
  const Case cases[] = {
      {"no rigid body", rigid, nullptr, "Simulator::DestroyRigidBody - error: no object given\n"},
      {"rigid body twice", rigid, gone,
       "Simulator::DestroyRigidBody - error: the object was already destroyed\n"},
      {"rigid body of another simulator", rigid, stranger.boxes[0],
       "Simulator::DestroyRigidBody - error: the object belongs to another simulator\n"},
      {"animated body twice", animated, gonePost,
       "Simulator::DestroyAnimatedBody - error: the object was already destroyed\n"},
      {"animated body of another simulator", animated, stranger.posts[0],
       "Simulator::DestroyAnimatedBody - error: the object belongs to another simulator\n"},
      {"the terrain body", animated, &sim->terrainBody,
       "Simulator::DestroyAnimatedBody - error: the object belongs to another simulator\n"},
      {"no joint", joint, nullptr, "Simulator::DestroyJoint - error: no object given\n"},
      {"joint twice", joint, goneJoint,
       "Simulator::DestroyJoint - error: the object was already destroyed\n"},
      {"joint of another simulator", joint, stranger.joints[0],
       "Simulator::DestroyJoint - error: the object belongs to another simulator\n"},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_FALSE(c.destroy(sim, c.object)) << c.name;
    ASSERT_EQ(log.messages().size(), 1u) << c.name;
    EXPECT_EQ(log.messages()[0], c.message) << c.name;
    EXPECT_EQ(PoolCounts(*sim), before) << c.name;
  }
  EXPECT_EQ(FindInconsistency(*sim), "");
  EXPECT_EQ(FindInconsistency(*stranger.world.sim), "");
  EXPECT_EQ(stranger.world.sim->rigidPool.usedCount, static_cast<int32_t>(stranger.boxes.size()));
}

}  // namespace
}  // namespace testing
}  // namespace halvorn
