// The two demo scenes over simulated time where bodies meet: the chain on its slab and the
// hinged plates on their post.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "halvorn.h"
#include "scene_probe.h"
#include "scene_store.h"
#include "scenes/scenes.h"
#include "support/fp_traps.h"

namespace halvorn {
namespace {

using testing::AnchorPair;
using testing::Frame;
using testing::Gap;
using testing::kJointGap;
using testing::PairAt;

const float kPi = std::acos(-1.0f);

// Slab top at y = 0.25 and chain boxes 0.5 high: a box resting on it has its centre at 0.5.
constexpr float kSlabTop = 0.25f;
constexpr float kBoxHalfHeight = 0.25f;
constexpr float kRestingCentreY = kSlabTop + kBoxHalfHeight;
constexpr float kRestingSlack = 0.05f;  // contact depth and solver slack

class ChainScene : public ::testing::Test {
 protected:
  testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  void SetUp() override {
    BuildChainScene(store);
    ASSERT_EQ(store.rigidCount, kBoxes);
    for (int i = 1; i < kBoxes; ++i) {
      joints.push_back(PairAt(store.rigidBodies[i], store.rigidBodies[i - 1],
                              Vec3(-(i + 0.5f) * 1.2f, 0.0f, 0.0f)));
    }
  }

  // Runs `frames` frames checking every joint gap; returns the largest gap seen.
  float Run(int frames, float* highestBox0 = nullptr) {
    float worst = 0.0f;
    for (int f = 0; f < frames; ++f) {
      Frame(store, f);
      if (::testing::Test::HasFatalFailure()) return worst;
      for (const AnchorPair& pair : joints) worst = std::max(worst, Gap(pair));
      if (highestBox0 != nullptr) {
        *highestBox0 = std::max(*highestBox0, store.rigidBodies[0]->GetPosition().y);
      }
    }
    return worst;
  }

  // Every box still and lying on the slab, or (`stacked`) on the slab or on one box that lies
  // on it, as where the falling chain crossed itself.
  void ExpectResting(const char* when, bool stacked) {
    const float highest = kRestingCentreY + (stacked ? 2.0f * kBoxHalfHeight : 0.0f);
    for (int i = 0; i < kBoxes; ++i) {
      const RigidBody* box = store.rigidBodies[i];
      const float y = box->GetPosition().y;
      EXPECT_GT(y, kRestingCentreY - kRestingSlack) << when << ", box " << i;
      EXPECT_LT(y, highest + kRestingSlack) << when << ", box " << i;
      EXPECT_LT(Length(box->velocity), kStillSpeed) << when << ", box " << i;
    }
  }

  static constexpr int kBoxes = 30;
  static constexpr float kStillSpeed = 0.05f;
  SceneStore store;
  std::vector<AnchorPair> joints;
};

TEST_F(ChainScene, BoxesLeaveTheSlabAndRestOnIt) {
  // Half sunk at the start, every box is pushed out within the first second.
  constexpr int kPushOutFrames = 50;
  float gap = Run(kPushOutFrames);
  for (int i = 0; i < kBoxes; ++i) {
    EXPECT_GT(store.rigidBodies[i]->GetPosition().y, kRestingCentreY - kRestingSlack)
        << "box " << i << " is not out of the slab";
  }
  constexpr int kSettleFrames = 500;
  gap = std::max(gap, Run(kSettleFrames));
  ExpectResting("after settling", false);
  EXPECT_LT(gap, kJointGap);
}

TEST_F(ChainScene, ChainComesToRest) {
  constexpr int kRestFrames = 1000;
  Run(kRestFrames);
  for (int i = 0; i < kBoxes; ++i) {
    EXPECT_TRUE(store.rigidBodies[i]->AtRest()) << "box " << i;
  }
}

TEST_F(ChainScene, KickedChainRisesFallsBackAndRestsAgain) {
  Run(300);
  OnChainSceneKey(store, 'i');
  // 20 m/s upwards: unhindered, box 0 would climb 20 m; the chain it drags shares the
  // momentum and keeps it much lower, but it rises several box heights clear of the slab.
  constexpr float kClearHeight = 2.0f;
  float highest = store.rigidBodies[0]->GetPosition().y;
  const float gap = Run(1500, &highest);
  EXPECT_GT(highest, kClearHeight);
  ExpectResting("after the kick", true);
  EXPECT_LT(gap, kJointGap);
}

class HingeScene : public ::testing::Test {
 protected:
  testing::FloatingPointTraps traps;  // the first NaN or infinity stops the test
  void SetUp() override {
    BuildHingeScene(store);
    ASSERT_EQ(store.rigidCount, 3);
    ASSERT_EQ(store.animatedCount, 3);
    plateA = store.rigidBodies[0];
    plateB = store.rigidBodies[1];
    // The hinge axis runs along x through the plates' shared edge at (0, 15, 5), the anchors
    // half the hinge length (5) to either side.
    hingeEnds[0] = PairAt(plateA, plateB, Vec3(5.0f, 15.0f, 5.0f));
    hingeEnds[1] = PairAt(plateA, plateB, Vec3(-5.0f, 15.0f, 5.0f));
  }

  // Angle of plate B relative to plate A about the hinge axis (x).
  float HingeAngle() const {
    const Mat3 relative = Transpose(plateA->GetRotation()) * plateB->GetRotation();
    return std::atan2(relative.At(2, 1), relative.At(1, 1));
  }

  // Distance from plate A's box to the post's capsule surface (negative inside): the capsule
  // axis is sampled finely enough for the tolerances used.
  float PostClearance() const {
    const Mat3 rot = plateA->GetRotation();
    const Vec3 centre = plateA->GetPosition();
    float nearest = 1e30f;
    for (int i = 0; i <= kAxisSamples; ++i) {
      const float t = static_cast<float>(i) / kAxisSamples;
      const Vec3 axisPoint(kPostCentre.x, kPostCentre.y + (t - 0.5f) * kPostHeight, kPostCentre.z);
      const Vec3 local = TransposeMul(rot, axisPoint - centre);
      const Vec3 clamped(std::clamp(local.x, -kPlateHalf.x, kPlateHalf.x),
                         std::clamp(local.y, -kPlateHalf.y, kPlateHalf.y),
                         std::clamp(local.z, -kPlateHalf.z, kPlateHalf.z));
      nearest = std::min(nearest, Length(local - clamped));
    }
    return nearest - kPostRadius;
  }

  static constexpr int kAxisSamples = 200;
  static constexpr float kPostRadius = 5.0f;
  static constexpr float kPostHeight = 5.0f;
  const Vec3 kPostCentre = Vec3(0.0f, 0.0f, 3.0f);
  const Vec3 kPlateHalf = Vec3(5.0f, 0.5f, 5.0f);

  SceneStore store;
  RigidBody* plateA = nullptr;
  RigidBody* plateB = nullptr;
  AnchorPair hingeEnds[2];
};

TEST_F(HingeScene, PlateALandsOnThePostAndTheHingeHolds) {
  // The plates' undersides start 7 above the post's top (y = 7.5): plate A meets the post
  // after about 1.2 s of fall and never sinks into it, whatever it does afterwards.
  constexpr int kLandingFrames = 100;
  constexpr float kTouch = 0.05f;
  constexpr float kPenetrationSlack = 0.1f;
  const float hingeLimit = 0.9f * kPi;
  constexpr float kAngleSlack = 0.05f;
  float nearestWhileLanding = PostClearance();
  float deepest = nearestWhileLanding;
  float worstGap = 0.0f;
  float widestAngle = 0.0f;
  for (int f = 0; f < 600; ++f) {
    Frame(store, f);
    if (HasFatalFailure()) return;
    const float clearance = PostClearance();
    if (f < kLandingFrames) nearestWhileLanding = std::min(nearestWhileLanding, clearance);
    deepest = std::min(deepest, clearance);
    for (const AnchorPair& end : hingeEnds) worstGap = std::max(worstGap, Gap(end));
    widestAngle = std::max(widestAngle, std::fabs(HingeAngle()));
  }
  EXPECT_LT(nearestWhileLanding, kTouch) << "plate A never reached the post";
  EXPECT_GT(deepest, -kPenetrationSlack) << "plate A sank into the post";
  EXPECT_LT(worstGap, kJointGap);
  EXPECT_LE(widestAngle, hingeLimit + kAngleSlack);
}

}  // namespace
}  // namespace halvorn
