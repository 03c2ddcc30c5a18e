#include "dynamics/constraint_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/animated_body.h"
#include "core/rigid_body.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "dynamics/rest.h"
#include "math/vec3.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::AddAnchor;
using testing::AddBody;
using testing::AddJoint;
using testing::BuildChain;
using testing::FrameAt;
using testing::LogCapture;
using testing::MakeWorld;

std::vector<Body*> BodiesOf(const ConstraintSet* set) {
  std::vector<Body*> bodies;
  for (Body* b = set->firstBody; b != nullptr; b = b->setNode.next) bodies.push_back(b);
  return bodies;
}

std::vector<Joint*> JointsOf(const ConstraintSet* set) {
  std::vector<Joint*> joints;
  for (Joint* j = set->firstJoint; j != nullptr; j = j->next) joints.push_back(j);
  return joints;
}

class ConstraintSetTest : public ::testing::Test {
 protected:
  void SetUp() override { sim = MakeWorld(); }
  void TearDown() override { Simulator::Destroy(sim); }
  Simulator* sim = nullptr;
};

// A chain of the chain scene's links (1.2 x 0.5 x 0.5, mass 0.1, inertia 0.096) lying on the
// ground along -x from x = 0, ball joints midway, links colliding within the set.
struct LyingChain {
  static constexpr int kLinks = 12;
  testing::World world;
  std::vector<RigidBody*> links;

  LyingChain() : world(Sizes()) {
    world.AddGround(60.0f);
    for (int i = 0; i < kLinks; ++i) {
      RigidBody* link =
          world.AddBox(Vec3(1.2f, 0.5f, 0.5f), Vec3(-1.2f * (i + 1), 0.25f, 0.0f), 0.1f);
      link->SetInertiaTensor(Vec3(0.096f, 0.096f, 0.096f));
      link->SetCollideInSet(1);
      if (i > 0) {
        AddJoint(world.sim, link, links.back(), JointType::Ball,
                 FrameAt(Vec3(-1.2f * (i + 0.5f), 0.25f, 0.0f)));
      }
      links.push_back(link);
    }
  }
  static SimulatorSizeInfo Sizes() {
    SimulatorSizeInfo info;
    info.rigidBodiesCount = kLinks;
    info.geometriesCount = kLinks + 1;
    return info;
  }
  int Resting() const {
    int n = 0;
    for (const RigidBody* link : links) n += link->AtRest() ? 1 : 0;
    return n;
  }
  // Steps once and fails the test when a link comes to rest on its own (some other link
  // still awake after the step) without having moved and turned slower than 0.05 m/s and
  // 0.05 rad/s at the end of each of the ten steps before.
  void StepWatchingRest() {
    std::vector<bool> resting;
    for (const RigidBody* link : links) resting.push_back(link->AtRest());
    world.Step();
    const bool someAwake = Resting() < kLinks;
    for (size_t i = 0; i < links.size(); ++i) {
      const bool cameToRest = !resting[i] && links[i]->AtRest();
      EXPECT_FALSE(cameToRest && someAwake && slowSteps[i] < 10)
          << "link " << i << " rested on its own after " << slowSteps[i] << " slow steps";
      const bool slow =
          Length(links[i]->velocity) < 0.05f && Length(links[i]->angularVelocity) < 0.05f;
      slowSteps[i] = slow ? slowSteps[i] + 1 : 0;
    }
  }
  std::vector<int> slowSteps = std::vector<int>(kLinks, 0);
};

// The links that lie still rest on their own while the end the chain is dragged by moves; a
// pull that reaches them wakes them, so the whole chain follows; left alone it all rests.
TEST(SetRest, StillLinksRestWhileTheDraggedEndMovesAndWakeWhenThePullReachesThem) {
  struct Phase {
    const char* name;
    Vec3 force;  // held on the first link
    int steps;
    bool lastMoves;  // the far link leaves its place by more than 1 cm
  };
  // Lifting the first link moves only its neighbours (a 0.2 N push barely lifts it, and a lift
  // of the first link does not reach the far end); a 15 N pull along the chain is more than the
  // friction of all twelve links (5.9 N) and drags the far end too.
  const Phase phases[] = {
      {"lifted end", Vec3(0.0f, 1.5f, 0.0f), 120, false},
      {"pulled along the chain", Vec3(15.0f, 0.0f, 0.0f), 40, true},
  };
  for (const Phase& p : phases) {
    LyingChain c;
    // Settled on the ground, the whole chain rests.
    for (int i = 0; i < 150; ++i) c.StepWatchingRest();
    ASSERT_EQ(c.Resting(), LyingChain::kLinks) << p.name;
    RigidBody* first = c.links.front();
    RigidBody* far = c.links.back();
    const Vec3 farStart = far->state.pos;
    first->Wake();
    int restingWhileFirstMoves = 0;
    for (int i = 0; i < p.steps; ++i) {
      first->SetAppliedForce(p.force);
      c.StepWatchingRest();
      if (!first->AtRest()) restingWhileFirstMoves = std::max(restingWhileFirstMoves, c.Resting());
    }
    const bool moved = Length(far->state.pos - farStart) > 0.01f;
    EXPECT_EQ(moved, p.lastMoves) << p.name;
    if (!p.lastMoves) {
      EXPECT_GT(restingWhileFirstMoves, LyingChain::kLinks / 2) << p.name;
    }
    first->SetAppliedForce(Vec3());
    for (int i = 0; i < 600 && c.Resting() < LyingChain::kLinks; ++i) c.StepWatchingRest();
    EXPECT_EQ(c.Resting(), LyingChain::kLinks) << p.name;
    for (Joint* joint : JointsOf(first->constraintSet)) {
      EXPECT_LT(testing::AnchorError(joint), 0.01f) << p.name;
    }
  }
}

// A box sliding to a stop on the ground carries a body without supports on a joint at its
// centre, so only the whole set can rest. It rests within one reference window of the step it
// slowed down in, however old its rest reference was when it stopped, and never while either
// body moves at the rest speed.
TEST(SetRest, SetRestsOneWindowAfterItStops) {
  struct Case {
    const char* name;
    float speed;  // the box's push along x
  };
  const Case cases[] = {{"short slide", 0.5f}, {"long slide", 2.0f}, {"longer slide", 4.0f}};
  for (const Case& c : cases) {
    testing::World world;
    world.AddGround(60.0f);
    RigidBody* box = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* rider = AddBody(world.sim, Vec3(0.0f, 0.5f, 0.0f), 0.1f, Vec3(0.01f, 0.01f, 0.01f));
    AddJoint(world.sim, box, rider, JointType::Ball, FrameAt(Vec3(0.0f, 0.5f, 0.0f)));
    world.Step(5);
    box->SetVelocity(Vec3(c.speed, 0.0f, 0.0f));
    int lastFast = -1, rested = -1;
    for (int i = 0; i < 1000 && rested < 0; ++i) {
      world.Step();
      const bool fast = Length(box->velocity) >= 0.05f || Length(rider->velocity) >= 0.05f;
      if (fast) lastFast = i;
      EXPECT_FALSE(fast && (box->AtRest() || rider->AtRest())) << c.name;
      if (box->AtRest() && rider->AtRest()) rested = i;
    }
    ASSERT_GE(rested, 0) << c.name;
    EXPECT_LE(rested - lastFast, kReferenceSteps + 1) << c.name;
  }
}

TEST_F(ConstraintSetTest, TheDemoChainFormsOneSet) {
  const std::vector<RigidBody*> boxes = BuildChain(sim, 30);
  ASSERT_EQ(sim->constraintSets.count, 1);
  ConstraintSet* set = sim->constraintSets.head;
  EXPECT_EQ(set->bodyCount, 30);
  EXPECT_EQ(JointsOf(set).size(), 29u);
  // The first joint brings box 1 (A) and box 0 (B); every later one brings its new box.
  const std::vector<Body*> bodies = BodiesOf(set);
  ASSERT_EQ(bodies.size(), 30u);
  EXPECT_EQ(bodies[0], boxes[1]);
  EXPECT_EQ(bodies[1], boxes[0]);
  for (size_t i = 2; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], boxes[i]);
  for (RigidBody* box : boxes) EXPECT_EQ(box->constraintSet, set);
  EXPECT_EQ(set->lastBody, boxes.back());
  EXPECT_EQ(sim->constraintSetPool.freeCount, 99);
}

TEST_F(ConstraintSetTest, JoiningTwoChainsMergesIntoTheFirst) {
  const std::vector<RigidBody*> first = BuildChain(sim, 5);
  const std::vector<RigidBody*> second = BuildChain(sim, 4, Vec3(0.0f, 0.0f, 10.0f));
  ASSERT_EQ(sim->constraintSets.count, 2);
  ConstraintSet* setA = first[0]->constraintSet;
  ConstraintSet* setB = second[0]->constraintSet;
  ASSERT_NE(setA, setB);
  const std::vector<Joint*> jointsB = JointsOf(setB);
  const std::vector<Body*> bodiesB = BodiesOf(setB);

  Joint* bridge = AddJoint(sim, first[4], second[3], JointType::Ball, FrameAt(Vec3(0, 0, 5)));
  EXPECT_EQ(sim->constraintSets.count, 1);
  EXPECT_EQ(sim->constraintSets.head, setA);
  EXPECT_EQ(setA->bodyCount, 9);
  for (RigidBody* box : second) EXPECT_EQ(box->constraintSet, setA);
  // A's set keeps its joints, then the bridge, then B's joints in their order.
  const std::vector<Joint*> joints = JointsOf(setA);
  ASSERT_EQ(joints.size(), 8u);
  EXPECT_EQ(joints[4], bridge);
  for (size_t i = 0; i < jointsB.size(); ++i) EXPECT_EQ(joints[5 + i], jointsB[i]);
  const std::vector<Body*> bodies = BodiesOf(setA);
  for (size_t i = 0; i < bodiesB.size(); ++i) EXPECT_EQ(bodies[5 + i], bodiesB[i]);
  // The absorbed set went back to the front of the pool: it is the next one taken.
  EXPECT_EQ(setB->inUse, 0);
  EXPECT_EQ(sim->constraintSetPool.firstFree, setB);
  RigidBody* x = AddBody(sim, Vec3(50, 0, 0));
  RigidBody* y = AddBody(sim, Vec3(51, 0, 0));
  AddJoint(sim, x, y, JointType::Ball, FrameAt(Vec3(50.5f, 0, 0)));
  EXPECT_EQ(x->constraintSet, setB);
}

TEST_F(ConstraintSetTest, ChainsSharingAnAnimatedBodyShareOneSet) {
  AnimatedBody* anchor = AddAnchor(sim, Vec3(0.0f, 10.0f, 0.0f));
  RigidBody* left = AddBody(sim, Vec3(-1.0f, 9.0f, 0.0f));
  RigidBody* right = AddBody(sim, Vec3(1.0f, 9.0f, 0.0f));
  AddJoint(sim, left, anchor, JointType::Ball, FrameAt(Vec3(0.0f, 10.0f, 0.0f)));
  AddJoint(sim, right, anchor, JointType::Ball, FrameAt(Vec3(0.0f, 10.0f, 0.0f)));
  EXPECT_EQ(sim->constraintSets.count, 1);
  EXPECT_EQ(anchor->constraintSet, left->constraintSet);
  EXPECT_EQ(right->constraintSet, left->constraintSet);
  EXPECT_EQ(left->constraintSet->bodyCount, 3);
}

TEST(ConstraintSetPoolTest, NoSetLeftReportsOnceAndLeavesTheBodiesOut) {
  Simulator* sim = MakeWorld(10, 10, 1);
  LogCapture log(sim);
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1, 0, 0));
  RigidBody* c = AddBody(sim, Vec3(5, 0, 0));
  RigidBody* d = AddBody(sim, Vec3(6, 0, 0));
  AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3(0.5f, 0, 0)));
  EXPECT_TRUE(log.messages().empty());
  Joint* lost = AddJoint(sim, c, d, JointType::Ball, FrameAt(Vec3(5.5f, 0, 0)));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Run out of Constraint Sets. Increase 'constraintSetsCount'.\n");
  EXPECT_EQ(c->constraintSet, nullptr);
  EXPECT_EQ(d->constraintSet, nullptr);
  EXPECT_EQ(lost->attached, 1);
  EXPECT_EQ(lost->enabled, 1);
  EXPECT_EQ(sim->constraintSets.count, 1);
  // The solver never meets the lost joint; stepping stays sound.
  for (int i = 0; i < 5; ++i) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_TRUE(testing::BodyIsFinite(c));
  Simulator::Destroy(sim);
}

TEST(ConstraintSetPoolTest, NoMessageBelowLogLevelOne) {
  Simulator* sim = MakeWorld(10, 10, 0);
  LogCapture log(sim);
  sim->SetLogLevel(0);
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1, 0, 0));
  AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3(0.5f, 0, 0)));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(a->constraintSet, nullptr);
  Simulator::Destroy(sim);
}

TEST_F(ConstraintSetTest, RemovingTheLastBodyReturnsTheSet) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1, 0, 0));
  RigidBody* c = AddBody(sim, Vec3(2, 0, 0));
  AddJoint(sim, a, b, JointType::Ball, FrameAt(Vec3(0.5f, 0, 0)));
  AddJoint(sim, c, b, JointType::Ball, FrameAt(Vec3(1.5f, 0, 0)));
  ConstraintSet* set = a->constraintSet;
  ASSERT_EQ(set->bodyCount, 3);

  RemoveBodyFromSet(sim, b);
  EXPECT_EQ(b->constraintSet, nullptr);
  EXPECT_EQ(set->bodyCount, 2);
  EXPECT_EQ(set->status, 2);
  EXPECT_EQ(set->inUse, 1);
  EXPECT_EQ(BodiesOf(set), (std::vector<Body*>{a, c}));

  RemoveBodyFromSet(sim, a);
  EXPECT_EQ(BodiesOf(set), (std::vector<Body*>{c}));
  EXPECT_EQ(sim->constraintSets.count, 1);
  RemoveBodyFromSet(sim, c);
  EXPECT_EQ(sim->constraintSets.count, 0);
  EXPECT_EQ(set->inUse, 0);
  EXPECT_EQ(sim->constraintSetPool.firstFree, set);
  // A body in no set: nothing happens.
  RemoveBodyFromSet(sim, c);
  EXPECT_EQ(sim->constraintSetPool.freeCount, 100);
}

TEST_F(ConstraintSetTest, JointOfABodyToItselfLinksItOnce) {
  RigidBody* a = AddBody(sim, Vec3());
  Joint* joint = AddJoint(sim, a, a, JointType::Hinge, FrameAt(Vec3(0.5f, 0.0f, 0.0f)));
  ASSERT_NE(a->constraintSet, nullptr);
  EXPECT_EQ(a->constraintSet->bodyCount, 1);
  EXPECT_EQ(BodiesOf(a->constraintSet), (std::vector<Body*>{a}));
  EXPECT_EQ(JointsOf(a->constraintSet), (std::vector<Joint*>{joint}));
  for (int i = 0; i < 20; ++i) sim->Simulate(0.02f, 1, nullptr);
  EXPECT_TRUE(testing::BodyIsFinite(a));
}

TEST_F(ConstraintSetTest, ScratchSetEmptiesWithoutTouchingThePool) {
  RigidBody* a = AddBody(sim, Vec3());
  RigidBody* b = AddBody(sim, Vec3(1, 0, 0));
  AddBodyToSet(&sim->scratchSet, a);
  AddBodyToSet(&sim->scratchSet, b);
  EXPECT_EQ(a->constraintSet, &sim->scratchSet);
  EXPECT_EQ(sim->scratchSet.bodyCount, 2);
  EmptyScratchSet(sim);
  EXPECT_EQ(a->constraintSet, nullptr);
  EXPECT_EQ(b->constraintSet, nullptr);
  EXPECT_EQ(a->setNode.linked, 0);
  EXPECT_EQ(sim->scratchSet.bodyCount, 0);
  EXPECT_EQ(sim->scratchSet.firstBody, nullptr);
  EXPECT_EQ(sim->constraintSetPool.freeCount, 100);
}

}  // namespace
}  // namespace halvorn
