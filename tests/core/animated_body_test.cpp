/*
 * Checks how an animated body reacts to being placed: its default transform, its moved flag, its
 * world box and its refusal of a NaN position. Every test builds its own World and creates its
 * bodies through the simulator, so no state passes between tests. SetPosition raises the flag and
 * an advance lowers it, so some tests step the world between a move and a check.
 */
#include <gtest/gtest.h>

#include <limits>

#include "collision/contact_manifold.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::LogCapture;
using testing::World;

TEST(AnimatedBody, FreshBodyIsAtTheOriginUnturned) {
  World world;
  AnimatedBody* a = world.sim->CreateAnimatedBody();
  const Transform t = a->GetTransform();
  EXPECT_EQ(t.pos.x, 0.0f);
  EXPECT_EQ(t.pos.y, 0.0f);
  EXPECT_EQ(t.pos.z, 0.0f);
  EXPECT_EQ(t.pos.w, 1.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a->GetRotation().At(r, c), r == c ? 1.0f : 0.0f);
  }
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(a->collidable, 1);
  EXPECT_EQ(a->isRigid, 0);
}

TEST(AnimatedBody, MovedUntilTheEndOfTheNextAdvance) {
  World world;
  AnimatedBody* a = world.sim->CreateAnimatedBody();
  a->SetPosition(Vec3(1, 0, 0, 1));
  a->SetPosition(Vec3(2, 0, 0, 1));
  // Two moves in a row still read 1: moved is a flag, not a count.
  EXPECT_EQ(a->moved, 1);
  world.Step();
  EXPECT_EQ(a->moved, 0);
  world.sim->Simulate(0.02f, 0, nullptr);
  EXPECT_EQ(a->moved, 0);
}

TEST(AnimatedBody, SetPositionRefreshesWorldBoundsOfAShapedBodyOnly) {
  World world;
  AnimatedBody* bare = world.sim->CreateAnimatedBody();
  bare->SetPosition(Vec3(5, 5, 5, 1));
  EXPECT_EQ(bare->worldMin.x, 0.0f) << "no geometry: the world box is not touched";
  EXPECT_EQ(bare->worldMax.x, 0.0f);

  AnimatedBody* slab = world.sim->CreateAnimatedBody();
  slab->AttachGeometry()->MakeBox(4, 2, 6);
  slab->RecomputeBounds();
  slab->SetPosition(Vec3(1, 2, 3, 1));
  // Sizes 4, 2, 6 around the centre (1, 2, 3) reach 2, 1 and 3 each way, so x runs from 1 - 2 = -1
  // to 1 + 2 = 3.
  struct Axis {
    float min, max;
  };
  // The box of the slab, grown by the contact margin on each side.
  const Axis expected[3] = {{-1, 3}, {1, 3}, {0, 6}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(slab->worldMin[i], expected[i].min - kContactMargin, 1e-6f);
    EXPECT_NEAR(slab->worldMax[i], expected[i].max + kContactMargin, 1e-6f);
  }
}

TEST(AnimatedBody, GetTransformKeepsTheGivenW) {
  World world;
  AnimatedBody* a = world.sim->CreateAnimatedBody();
  a->SetPosition(Vec3(1, 2, 3, 0.5f));
  EXPECT_EQ(a->GetTransform().pos.w, 0.5f);
}

TEST(AnimatedBody, NonFinitePositionIsRefused) {
  World world;
  LogCapture log(world.sim);
  AnimatedBody* a = world.sim->CreateAnimatedBody();
  a->SetPosition(Vec3(1, 2, 3, 1));
  // Clears the flag left by the valid move, so the last check shows that the refused call did not
  // raise it.
  world.Step();
  EXPECT_FALSE(a->SetPosition(Vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1)));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0],
            "AnimatedBody::SetPosition - error: each coordinate must be finite and within "
            "-1e+06..1e+06\n");
  EXPECT_EQ(a->GetPosition().x, 1.0f);
  EXPECT_EQ(a->moved, 0);
}

}  // namespace
}  // namespace halvorn
