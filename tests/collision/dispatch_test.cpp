#include "collision/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "collision/contact_manifold.h"
#include "support/shapes.h"

namespace halvorn {
namespace {

using testing::BoxShape;
using testing::PairCase;
using testing::Pose;
using testing::SphereShape;

constexpr float kTolerance = 2e-5f;
// Looser bound for the randomised sweep, whose poses reach a few units from the origin.
constexpr float kSweepTolerance = 1e-4f;

const Vec3 kOrigin(0.0f, 0.0f, 0.0f);

TEST(Collide, WorkedExamples) {
  const PairCase cases[] = {
      // The box-sphere test runs with the box first; the answer is turned round.
      {"sphere against box", Collide, SphereShape(1.0f), Pose(kOrigin), BoxShape(1.0f, 1.0f, 1.0f),
       Pose(Vec3(1.5f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.5f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.5f, 0.0f, 0.0f)},
      {"sphere against sphere", Collide, SphereShape(1.0f), Pose(kOrigin), SphereShape(1.0f),
       Pose(Vec3(1.5f, 0.0f, 0.0f)), true, Vec3(-1.0f, 0.0f, 0.0f), 0.5f, Vec3(1.0f, 0.0f, 0.0f),
       Vec3(0.5f, 0.0f, 0.0f)},
      {"capsule against box", Collide, testing::CapsuleShape(0.5f, 1.0f),
       testing::AxisPose(Vec3(0.0f, 1.3f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)),
       BoxShape(1.0f, 1.0f, 1.0f), Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.2f,
       Vec3(-1.0f, 0.8f, 0.0f), Vec3(-1.0f, 1.0f, 0.0f)},
      {"sphere against capsule", Collide, SphereShape(0.5f), Pose(Vec3(0.0f, 1.8f, 0.0f)),
       testing::CapsuleShape(0.5f, 1.0f), Pose(kOrigin), true, Vec3(0.0f, 1.0f, 0.0f), 0.2f,
       Vec3(0.0f, 1.3f, 0.0f), Vec3(0.0f, 1.5f, 0.0f)},
  };
  for (const PairCase& c : cases) testing::ExpectPairCase(c, kTolerance);
}

// Pairs of types the narrowphase has no test for leave every byte of the record as it was.
TEST(Collide, PairsWithoutATestLeaveTheRecordUntouched) {
  struct Case {
    int typeA;
    int typeB;
  };
  const Case cases[] = {
      {ConvexHull, Triangle},
      {TriangleList, Sphere},
      {Triangle, Triangle},
      {7, Box},
      {Box, 7},
      {-1, Box},
      {Box, 99},
      {Sphere, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "types " << c.typeA << ", " << c.typeB);
    TConvex a = SphereShape(1.0f);
    TConvex b = SphereShape(1.0f);
    a.type = static_cast<GeometryType>(c.typeA);
    b.type = static_cast<GeometryType>(c.typeB);
    CollisionResult before;
    std::memset(static_cast<void*>(&before), 0x5a, sizeof(before));
    before.valid = 0;
    CollisionResult r = before;
    Collide(r, a, Pose(kOrigin), b, Pose(kOrigin));
    EXPECT_EQ(
        std::memcmp(static_cast<const void*>(&r), static_cast<const void*>(&before), sizeof(r)), 0);
  }
}

struct TypePair {
  GeometryType a;
  GeometryType b;
};

const TypePair kSupportedPairs[] = {
    {Box, Box},         {Box, Sphere},   {Box, Cylinder},    {Sphere, Box},        {Sphere, Sphere},
    {Sphere, Cylinder}, {Cylinder, Box}, {Cylinder, Sphere}, {Cylinder, Cylinder},
};

// Every contact reported for random poses: finite fields, a unit normal, pointB = pointA +
// depth * normal, a depth not below 0 (box pairs: not below -kContactMargin, their speculative
// contacts), and a normal that points from B towards A: moving A along it by half the depth
// (half the gap for a speculative contact) leaves a shallower contact or none.
TEST(Collide, RandomPosesKeepTheContactConvention) {
  constexpr int kPosesPerPair = 3000;
  constexpr float kPlacement = 1.2f;
  std::mt19937 rng(20240611u);
  for (const TypePair& p : kSupportedPairs) {
    SCOPED_TRACE(::testing::Message() << "types " << p.a << ", " << p.b);
    int contacts = 0;
    int speculative = 0;
    bool speculativePair = false;
    bool capsuleSphere = false;
    for (int n = 0; n < kPosesPerPair; ++n) {
      const TConvex a = testing::RandomShape(rng, p.a);
      const TConvex b = testing::RandomShape(rng, p.b);
      const Transform ta = testing::RandomPose(rng, kPlacement);
      const Transform tb = testing::RandomPose(rng, kPlacement);
      CollisionResult r;
      Collide(r, a, ta, b, tb);
      if (!r.valid) continue;
      ++contacts;
      // Pairs of boxes and spheres report speculative contacts down to -kContactMargin.
      speculativePair = (p.a == Box || p.a == Sphere) && (p.b == Box || p.b == Sphere);
      capsuleSphere = (p.a == Cylinder && p.b == Sphere) || (p.a == Sphere && p.b == Cylinder) ||
                      (p.a == Cylinder && p.b == Box) || (p.a == Box && p.b == Cylinder);
      const float lowest = speculativePair || capsuleSphere ? -kContactMargin : 0.0f;
      ASSERT_TRUE(testing::HoldsContactConvention(r, kSweepTolerance, lowest)) << "pose " << n;
      speculative += r.depth < 0.0f ? 1 : 0;

      Transform moved = ta;
      moved.pos += (0.5f * std::fabs(r.depth)) * r.normal;
      CollisionResult after;
      Collide(after, a, moved, b, tb);
      if (after.valid) {
        ASSERT_LT(after.depth, r.depth + kSweepTolerance) << "pose " << n;
      }
    }
    // The placement is tight enough that a good share of the poses touch.
    EXPECT_GT(contacts, kPosesPerPair / 4);
    // Only the pairs with a margin report a gap as a (speculative) contact.
    const bool withMargin = speculativePair || capsuleSphere;
    if (withMargin) {
      EXPECT_GT(speculative, 0);
    } else {
      EXPECT_EQ(speculative, 0);
    }
  }
}

// A pair stored in one order only gives, in the other order, exactly the mirrored answer.
TEST(Collide, ReversedPairsMirrorTheForwardAnswer) {
  const TypePair kReversible[] = {{Sphere, Box}, {Cylinder, Box}, {Sphere, Cylinder}};
  constexpr int kPoses = 2000;
  std::mt19937 rng(7u);
  for (const TypePair& p : kReversible) {
    SCOPED_TRACE(::testing::Message() << "types " << p.a << ", " << p.b);
    int contacts = 0;
    for (int n = 0; n < kPoses; ++n) {
      const TConvex a = testing::RandomShape(rng, p.a);
      const TConvex b = testing::RandomShape(rng, p.b);
      const Transform ta = testing::RandomPose(rng, 1.2f);
      const Transform tb = testing::RandomPose(rng, 1.2f);
      CollisionResult reversed;
      CollisionResult forward;
      Collide(reversed, a, ta, b, tb);
      Collide(forward, b, tb, a, ta);
      ASSERT_EQ(reversed.valid, forward.valid);
      if (!forward.valid) continue;
      ++contacts;
      EXPECT_EQ(reversed.depth, forward.depth);
      EXPECT_EQ(reversed.normal.x, -forward.normal.x);
      EXPECT_EQ(reversed.normal.y, -forward.normal.y);
      EXPECT_EQ(reversed.normal.z, -forward.normal.z);
      EXPECT_EQ(std::memcmp(&reversed.pointA, &forward.pointB, sizeof(Vec3)), 0);
      EXPECT_EQ(std::memcmp(&reversed.pointB, &forward.pointA, sizeof(Vec3)), 0);
    }
    EXPECT_GT(contacts, kPoses / 4);
  }
}

TEST(Collide, ReversedMissLeavesValidClear) {
  CollisionResult r;
  r.valid = 0;
  r.normal = Vec3(0.0f, 1.0f, 0.0f);
  Collide(r, SphereShape(0.5f), Pose(Vec3(5.0f, 0.0f, 0.0f)), BoxShape(1.0f, 1.0f, 1.0f),
          Pose(kOrigin));
  EXPECT_EQ(r.valid, 0);
}

}  // namespace
}  // namespace halvorn
