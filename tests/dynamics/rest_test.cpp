#include "dynamics/rest.h"

#include <gtest/gtest.h>

#include <vector>

#include "dynamics/solver.h"
#include "dynamics/stacking.h"
#include "support/contact_fixture.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::World;

const Vec3 kUp(0.0f, 1.0f, 0.0f);

// A body on the slab with supports at the given points of its underside (world), the support
// rows built once so that the supports in use are known, the slab unmoved since, and the
// summed force of this step being the body's weight.
struct RestWorld {
  World world;
  AnimatedBody* ground = world.AddGround();
  RigidBody* body = nullptr;

  RestWorld(const Vec3& centre, const std::vector<Vec3>& supports) {
    body = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), centre);
    body->UpdateDerived();
    for (const Vec3& p : supports) {
      const CollisionResult c = testing::ContactAt(body, ground, p, kUp, 0.0f);
      SupportData d;
      d.other = ground;
      d.localPoint = c.localArmA;
      d.otherLocalPoint = c.localArmB;
      d.localNormal = kUp;
      AddSupport(world.sim, body, d);
    }
    BuildSupportRows(world.sim, body);
    world.sim->contactRows.Clear();
    ground->moved = 0;
    body->accumulatedForce = Vec3(0.0f, -9.81f, 0.0f);
  }
};

TEST(SupportTests, ClassOfTheSupportsUnderTheBody) {
  struct Case {
    const char* name;
    Vec3 centre;
    std::vector<Vec3> supports;
    int32_t stable;
    int32_t inPlace;
  };
  const Case cases[] = {
      {"flat on three corners",
       Vec3(0.0f, 0.5f, 0.0f),
       {Vec3(0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, 0.5f), Vec3(0.0f, 0.0f, -0.5f)},
       3,
       1},
      {"centre outside the three supports",
       Vec3(0.0f, 0.5f, 0.0f),
       {Vec3(0.5f, 0.0f, 0.5f), Vec3(0.4f, 0.0f, -0.5f), Vec3(0.3f, 0.0f, 0.0f)},
       0,
       1},
      {"balanced on an edge",
       Vec3(0.0f, 0.7071f, 0.0f),
       {Vec3(0.0f, 0.0f, 0.5f), Vec3(0.0f, 0.0f, -0.5f)},
       2,
       1},
      {"one support under a sphere-like point", Vec3(0.0f, 0.5f, 0.0f), {Vec3()}, 1, 1},
      {"one support beside the force line", Vec3(0.0f, 0.5f, 0.0f), {Vec3(0.1f, 0.0f, 0.0f)}, 0, 1},
      // With more than three supports, any three around the force line make the class.
      {"flat on four corners",
       Vec3(0.0f, 0.5f, 0.0f),
       {Vec3(0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, -0.5f),
        Vec3(0.5f, 0.0f, -0.5f)},
       3,
       1},
      {"four supports, only the last three around the centre",
       Vec3(0.0f, 0.5f, 0.0f),
       {Vec3(0.5f, 0.0f, 0.5f), Vec3(0.4f, 0.0f, -0.5f), Vec3(0.3f, 0.0f, 0.0f),
        Vec3(-0.5f, 0.0f, 0.0f)},
       3,
       1},
      {"four supports, centre outside them all",
       Vec3(0.0f, 0.5f, 0.0f),
       {Vec3(0.5f, 0.0f, 0.5f), Vec3(0.4f, 0.0f, -0.5f), Vec3(0.3f, 0.0f, 0.0f),
        Vec3(0.2f, 0.0f, 0.3f)},
       0,
       1},
  };
  for (const Case& c : cases) {
    RestWorld w(c.centre, c.supports);
    EXPECT_EQ(SupportStable(*w.body), c.stable) << c.name;
    EXPECT_EQ(SupportsInPlace(*w.body), c.inPlace) << c.name;
  }
}

TEST(CheckRest, SupportClassDecidesHowLongABodyMustBeSlow) {
  struct Case {
    const char* name;
    Vec3 centre;
    std::vector<Vec3> supports;
    int32_t counterBefore;
    bool rests;
    float speed = 0.01f;
  };
  const std::vector<Vec3> flat = {Vec3(0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, 0.5f),
                                  Vec3(0.0f, 0.0f, -0.5f)};
  const std::vector<Vec3> edge = {Vec3(0.0f, 0.0f, 0.5f), Vec3(0.0f, 0.0f, -0.5f)};
  const std::vector<Vec3> corners = {Vec3(0.5f, 0.0f, 0.5f), Vec3(-0.5f, 0.0f, 0.5f),
                                     Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 0.0f, -0.5f)};
  const Vec3 edgeCentre(0.0f, 0.7071f, 0.0f);
  const Case cases[] = {
      {"flat, counter reaches 10", Vec3(0.0f, 0.5f, 0.0f), flat, 9, false},
      {"flat, counter passes 10", Vec3(0.0f, 0.5f, 0.0f), flat, 10, true},
      {"edge, counter passes 10", edgeCentre, edge, 10, false},
      {"edge, counter reaches 100", edgeCentre, edge, 99, false},
      {"edge, counter passes 100", edgeCentre, edge, 100, true},
      // One support under the force line (a ball on the ground) waits as long as three.
      {"one support, counter reaches 10", Vec3(0.0f, 0.5f, 0.0f), {Vec3()}, 9, false},
      {"one support, counter passes 10", Vec3(0.0f, 0.5f, 0.0f), {Vec3()}, 10, true},
      {"four corners, counter passes 10", Vec3(0.0f, 0.5f, 0.0f), corners, 10, true},
      {"flat but faster than the rest speed", Vec3(0.0f, 0.5f, 0.0f), flat, 500, false, 0.06f},
  };
  for (const Case& c : cases) {
    RestWorld w(c.centre, c.supports);
    w.body->restCounter = c.counterBefore;
    w.body->velocity = Vec3(c.speed, 0.0f, 0.0f);
    w.body->CheckRest();
    EXPECT_EQ(w.body->AtRest(), c.rests) << c.name;
  }
}

// A slow body whose deepest contact has stayed within a millimetre for 60 sub-steps may rest
// with an overlap of up to 1 cm (a box jammed in a heap, which position correction cannot
// free); a shrinking or changing overlap, or one deeper still, keeps it awake.
TEST(Rest, SteadyOverlapUpToOneCentimetreMayRest) {
  struct Case {
    const char* name;
    float first;    // deepest contact of the first sub-step
    float step;     // change of the deepest contact per sub-step after
    int32_t steps;  // sub-steps the depth was found in
    bool mayRest;
  };
  const Case cases[] = {
      {"shallow at once", 0.004f, 0.0f, 1, true},
      {"6 mm, just found", 0.006f, 0.0f, 1, false},
      {"6 mm found, then held for 59 steps", 0.006f, 0.0f, 61, false},
      {"6 mm found, then held for 60 steps", 0.006f, 0.0f, 62, true},
      {"9 mm held for 60 steps", 0.009f, 0.0f, 62, true},
      {"12 mm held for 100 steps", 0.012f, 0.0f, 100, false},
      {"from 9 mm shrinking by 0.05 mm a step", 0.009f, -0.00005f, 50, false},
      {"from 6 mm creeping deeper by 0.05 mm a step", 0.006f, 0.00005f, 70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RigidBody* body = world.sim->CreateRigidBody();
    float depth = c.first;
    for (int32_t s = 0; s < c.steps; ++s) {
      if (s > 0) TrackContactDepth(*body);  // the next sub-step's collision pass starts
      body->contactDepth = depth;
      depth += c.step;
    }
    EXPECT_EQ(MayRest(*body), c.mayRest);
  }
}

// A body may rest while others of its stack still move only with every contact and support
// within 2.5 mm: the deepest contact of the sub-step and the support slots both count.
TEST(Rest, ShallowContactsOnlyUpToTwoAndAHalfMillimetres) {
  struct Case {
    const char* name;
    float contactDepth;
    float separation;  // of the body's one support slot
    bool shallow;
  };
  const Case cases[] = {
      {"touching", 0.0f, 0.0f, true},
      {"2.5 mm contact and support", 0.0025f, -0.0025f, true},
      {"3 mm contact", 0.003f, -0.001f, false},
      {"3 mm support", 0.001f, -0.003f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestWorld w(Vec3(0.0f, 0.5f, 0.0f), {Vec3(0.0f, 0.0f, 0.0f)});
    w.body->contactDepth = c.contactDepth;
    ForEachSupport(w.body->stackData, [&](SupportSlot& slot) { slot.separation = c.separation; });
    EXPECT_EQ(ContactsShallow(*w.body), c.shallow);
  }
}

}  // namespace
}  // namespace halvorn
