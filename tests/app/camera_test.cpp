/*
 * Checks the keyboard-driven camera and the window-to-perspective helper against results worked
 * out by hand. Turn and move cases are tables whose expectations are signed vectors of the
 * camera's own frame, so one table serves any starting pose. Each case presses keys on its own
 * camera and compares the result with an untouched one. A tolerance of 0 marks values that must
 * come through unchanged, while small tolerances allow for rounding in turns and moves.
 */
#include "camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvorn {
namespace {

// Twelve to seventy-two single-precision turns of 5 degrees drift by a few ulps per turn.
constexpr float kTurnTolerance = 1e-4f;
// Near 80 neighbouring floats are about 7.6e-6 apart, so this allows around a dozen such steps of
// rounding.
constexpr float kPositionTolerance = 1e-4f;
// Sine and cosine of 45 degrees, the yaw used by StartCamera.
const float kHalfRoot = std::sqrt(0.5f);

// With a tolerance of 0 the components must compare equal, though -0 still matches 0.
void ExpectNear(const CameraVec& actual, const CameraVec& expected, float tolerance,
                const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Each press must also be reported as handled. A refused key records a failure but does not stop
// the remaining presses.
void Press(Camera& camera, unsigned char key, int times) {
  for (int i = 0; i < times; ++i) {
    EXPECT_TRUE(camera.OnKey(key)) << "key " << key;
  }
}

// The camera as the programs place it at start-up.
Camera StartCamera() {
  Camera camera;
  camera.Move({80.0f, 20.0f, 80.0f});
  camera.Yaw(45.0f);
  return camera;
}

// The frame is right-handed with the view along -z: right cross up gives +z, the opposite of
// forward.
TEST(Camera, ConstructionFrame) {
  const Camera camera;
  ExpectNear(camera.forward, {0.0f, 0.0f, -1.0f}, 0.0f, "forward");
  ExpectNear(camera.right, {1.0f, 0.0f, 0.0f}, 0.0f, "right");
  ExpectNear(camera.up, {0.0f, 1.0f, 0.0f}, 0.0f, "up");
  ExpectNear(camera.position, {0.0f, 0.0f, 0.0f}, 0.0f, "position");
}

// A yaw of 45 degrees swings forward from -z towards -x. From (80, 20, 80) the view then runs
// level towards the y axis, passing 20 above the origin itself.
TEST(Camera, StartPlacementLooksTowardsTheOrigin) {
  const Camera camera = StartCamera();
  ExpectNear(camera.position, {80.0f, 20.0f, 80.0f}, 0.0f, "position");
  ExpectNear(camera.forward, {-kHalfRoot, 0.0f, -kHalfRoot}, 1e-6f, "forward");
  ExpectNear(camera.right, {kHalfRoot, 0.0f, -kHalfRoot}, 1e-6f, "right");
  ExpectNear(camera.up, {0.0f, 1.0f, 0.0f}, 1e-6f, "up");
}

// A frame vector after the presses, as a signed vector of the frame before them.
enum class Axis { kForward, kRight, kUp };
// For example, {-1, kUp} stands for straight down in the frame it is applied to.
struct Signed {
  float sign;
  Axis axis;
};

CameraVec Pick(const Camera& camera, Signed s) {
  switch (s.axis) {
    case Axis::kForward:
      return camera.forward * s.sign;
    case Axis::kRight:
      return camera.right * s.sign;
    case Axis::kUp:
      return camera.up * s.sign;
  }
  // Reached only if `axis` holds none of the enumerators; without it such a value would run off
  // the end of the function.
  return {};
}

// A press turns by 5 degrees, so 18 presses make 90 and 72 make 360. A quarter turn leaves one
// vector fixed and swaps the other two, one with its sign flipped: after 18 x 'x', forward is the
// old up and up is the old -forward.
TEST(Camera, RepeatedTurnsMapTheFrame) {
  struct Case {
    const char* name;
    unsigned char key;
    int presses;
    Signed forward, right, up;  // where each vector of the frame ends up
  };
  const Case cases[] = {
      {"72 x a: full turn left", 'a', 72, {1, Axis::kForward}, {1, Axis::kRight}, {1, Axis::kUp}},
      {"72 x d: full turn right", 'd', 72, {1, Axis::kForward}, {1, Axis::kRight}, {1, Axis::kUp}},
      {"18 x x: look straight up",
       'x',
       18,
       {1, Axis::kUp},
       {1, Axis::kRight},
       {-1, Axis::kForward}},
      {"18 x y: look straight down",
       'y',
       18,
       {-1, Axis::kUp},
       {1, Axis::kRight},
       {1, Axis::kForward}},
      {"18 x a: quarter turn left",
       'a',
       18,
       {-1, Axis::kRight},
       {1, Axis::kForward},
       {1, Axis::kUp}},
      {"18 x d: quarter turn right",
       'd',
       18,
       {1, Axis::kRight},
       {-1, Axis::kForward},
       {1, Axis::kUp}},
      {"18 x n: roll right onto up",
       'n',
       18,
       {1, Axis::kForward},
       {1, Axis::kUp},
       {-1, Axis::kRight}},
      {"18 x m: roll right onto down",
       'm',
       18,
       {1, Axis::kForward},
       {-1, Axis::kUp},
       {1, Axis::kRight}},
      {"72 x n: full roll", 'n', 72, {1, Axis::kForward}, {1, Axis::kRight}, {1, Axis::kUp}},
  };
  // The second start is yawed, so pitch and roll about fixed world axes would fail there. Both
  // starts have up along y, so yaw about the camera's up and about world y look the same here.
  for (const Camera& start : {Camera(), StartCamera()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Camera camera = start;
      Press(camera, c.key, c.presses);
      ExpectNear(camera.forward, Pick(start, c.forward), kTurnTolerance, "forward");
      ExpectNear(camera.right, Pick(start, c.right), kTurnTolerance, "right");
      ExpectNear(camera.up, Pick(start, c.up), kTurnTolerance, "up");
      ExpectNear(camera.position, start.position, 0.0f, "turns keep the position");
    }
  }
}

// Starting from the yawed camera tells frame moves from world moves: 'w' must lead to about
// (79.29, 20, 79.29), not to (80, 20, 79).
TEST(Camera, MovesAlongTheFrame) {
  struct Case {
    const char* name;
    unsigned char key;
    Signed along;  // one unit along this vector of the frame
  };
  const Case cases[] = {
      {"w: forward", 'w', {1, Axis::kForward}}, {"s: back", 's', {-1, Axis::kForward}},
      {"v: right", 'v', {1, Axis::kRight}},     {"c: left", 'c', {-1, Axis::kRight}},
      {"r: up", 'r', {1, Axis::kUp}},           {"f: down", 'f', {-1, Axis::kUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera = StartCamera();
    Press(camera, c.key, 1);
    ExpectNear(camera.position, StartCamera().position + Pick(camera, c.along), kPositionTolerance,
               "position");
  }
}

// The tolerance is needed because adding a step and taking it away again can round differently.
TEST(Camera, OppositeMovesReturnToTheSamePosition) {
  const char pairs[][2] = {{'w', 's'}, {'s', 'w'}, {'v', 'c'}, {'r', 'f'}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    Camera camera = StartCamera();
    Press(camera, pair[0], 1);
    Press(camera, pair[1], 1);
    ExpectNear(camera.position, StartCamera().position, kPositionTolerance, "position");
  }
}

TEST(Camera, OtherKeysChangeNothing) {
  const unsigned char keys[] = {'W', 'A', 'X', 'i', ' ', 27, 0, 255};
  for (unsigned char key : keys) {
    Camera camera = StartCamera();
    // The cast prints the key as a number; streamed as a character, 0 or 27 would be unreadable in
    // the message.
    EXPECT_FALSE(camera.OnKey(key)) << "key " << static_cast<int>(key);
    ExpectNear(camera.position, StartCamera().position, 0.0f, "position");
    ExpectNear(camera.forward, StartCamera().forward, 0.0f, "forward");
  }
}

TEST(Camera, NormalizingAZeroVectorGivesZero) {
  ExpectNear(Normalized({0.0f, 0.0f, 0.0f}), {0.0f, 0.0f, 0.0f}, 0.0f, "zero");
  ExpectNear(Normalized({0.0f, 3.0f, 4.0f}), {0.0f, 0.6f, 0.8f}, 1e-6f, "3-4-5");
  // Squaring 1e-30 gives 1e-60, far below the smallest positive float, so the computed length is 0
  // although the vector is not.
  ExpectNear(Normalized({1e-30f, 0.0f, 0.0f}), {0.0f, 0.0f, 0.0f}, 0.0f,
             "a length that underflows to 0 counts as 0");
}

TEST(Perspective, FollowsTheWindowAndIgnoresZeroSizes) {
  struct Case {
    int width, height;
    bool applied;
    double aspect;  // the unchanged marker value when not applied
  };
  // No valid size gives a negative aspect, so finding the marker afterwards shows that a refused
  // call left the output alone.
  constexpr double kMarker = -7.0;
  const Case cases[] = {
      {700, 700, true, 1.0},       {1400, 700, true, 2.0},   {350, 700, true, 0.5},
      {701, 3, true, 701.0 / 3.0},  // a floating-point quotient, not an integer one
      {0, 700, false, kMarker},    {700, 0, false, kMarker}, {0, 0, false, kMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Perspective p;
    p.aspect = kMarker;
    p.fieldOfView = kMarker;
    EXPECT_EQ(PerspectiveFor(c.width, c.height, &p), c.applied);
    // Refused rows carry the marker as their expected aspect, so this one check covers both
    // outcomes.
    EXPECT_DOUBLE_EQ(p.aspect, c.aspect);
    EXPECT_DOUBLE_EQ(p.fieldOfView, c.applied ? 40.0 : kMarker);
    if (c.applied) {
      EXPECT_DOUBLE_EQ(p.nearPlane, 1.0);
      EXPECT_DOUBLE_EQ(p.farPlane, 500.0);
    }
  }
}

}  // namespace
}  // namespace halvorn
