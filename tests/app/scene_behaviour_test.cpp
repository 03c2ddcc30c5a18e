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

  void ExpectRestingOnTheSlab(const char* when) {
    for (int i = 0; i < kBoxes; ++i) {
      const RigidBody* box = store.rigidBodies[i];
      EXPECT_NEAR(box->GetPosition().y, kRestingCentreY, kRestingSlack) << when << ", box " << i;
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
  ExpectRestingOnTheSlab("after settling");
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
  // 20 m/s upwards: unhindered, box 0 would climb 20 m; the chain it drags keeps it lower,
  // but it rises well clear of the slab.
  constexpr float kClearHeight = 3.0f;
  float highest = store.rigidBodies[0]->GetPosition().y;
  const float gap = Run(1500, &highest);
  EXPECT_GT(highest, kClearHeight);
  ExpectRestingOnTheSlab("after the kick");
  EXPECT_LT(gap, kJointGap);
}

class HingeScene : public ::testing::Test {
 protected:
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

  SceneStore store;
  RigidBody* plateA = nullptr;
  RigidBody* plateB = nullptr;
  AnchorPair hingeEnds[2];
};

TEST_F(HingeScene, PlateALandsOnThePostAndTheHingeHolds) {
  // The plates' undersides start 7 above the post's top (y = 7.5) and fall for about 1.2 s.
  constexpr float kPostTop = 7.5f;
  constexpr float kPlateHalfThickness = 0.5f;
  constexpr int kLandingFrames = 150;
  const float hingeLimit = 0.9f * kPi;
  constexpr float kAngleSlack = 0.05f;
  float lowestA = plateA->GetPosition().y;
  float worstGap = 0.0f;
  float widestAngle = 0.0f;
  for (int f = 0; f < 600; ++f) {
    Frame(store, f);
    if (HasFatalFailure()) return;
    if (f < kLandingFrames) lowestA = std::min(lowestA, plateA->GetPosition().y);
    for (const AnchorPair& end : hingeEnds) worstGap = std::max(worstGap, Gap(end));
    widestAngle = std::max(widestAngle, std::fabs(HingeAngle()));
  }
  EXPECT_GT(lowestA, kPostTop) << "plate A fell past the post's top";
  EXPECT_LT(lowestA, kPostTop + kPlateHalfThickness + 1.0f) << "plate A never reached the post";
  EXPECT_LT(worstGap, kJointGap);
  EXPECT_LE(widestAngle, hingeLimit + kAngleSlack);
}

}  // namespace
}  // namespace halvorn
