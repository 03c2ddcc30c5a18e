/*
 * Keeps a viewer's position and three perpendicular unit axes, and turns or shifts them on key
 * presses. A turn rotates one axis towards another, normalises it and rebuilds the other from a
 * cross product, which keeps rounding errors from piling up over many presses. Moves run along the
 * axes as they stand at that moment, so their direction depends on earlier turns. Separately, a
 * window size is turned into projection values.
 */
#include "camera.h"

#include <cmath>

namespace halvorn {

namespace {

// Degrees to radians, in double precision as the turn angles are evaluated.
constexpr double kDegreesToRadians = 0.017453292519943295;

// Angle and distance of one camera key press.
constexpr float kTurnStepDegrees = 5.0f;
constexpr float kMoveStep = 1.0f;

struct Turn {
  float cosine;
  float sine;
};

Turn TurnOf(float degrees) {
  const double radians = degrees * kDegreesToRadians;
  return {static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians))};
}

}  // namespace

CameraVec operator+(const CameraVec& a, const CameraVec& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

CameraVec operator-(const CameraVec& a, const CameraVec& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

CameraVec operator-(const CameraVec& a) { return {-a.x, -a.y, -a.z}; }

CameraVec operator*(const CameraVec& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

CameraVec Cross(const CameraVec& a, const CameraVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

CameraVec Normalized(const CameraVec& a) {
  const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  // Without this test a zero vector would be multiplied by infinity and become NaN.
  if (length == 0.0f) {
    return {0.0f, 0.0f, 0.0f};
  }
  return a * (1.0f / length);
}

void Camera::Move(const CameraVec& v) { position = position + v; }

void Camera::Pitch(float degrees) {
  const Turn t = TurnOf(degrees);
  forward = Normalized(forward * t.cosine + up * t.sine);
  // Needs the new forward from the line above. In the start pose forward x right is (0, -1, 0),
  // hence the minus sign that gives up = (0, 1, 0).
  up = -Cross(forward, right);
}

void Camera::Yaw(float degrees) {
  const Turn t = TurnOf(degrees);
  // Subtracting right makes positive angles turn left: 90 degrees from the start pose gives
  // forward (-1, 0, 0) and right (0, 0, -1), up to rounding.
  forward = Normalized(forward * t.cosine - right * t.sine);
  right = Cross(forward, up);
}

void Camera::Roll(float degrees) {
  const Turn t = TurnOf(degrees);
  right = Normalized(right * t.cosine + up * t.sine);
  up = -Cross(forward, right);
}

void Camera::MoveForward(float distance) { position = position + forward * (-distance); }

void Camera::MoveRight(float distance) { position = position + right * distance; }

void Camera::MoveUp(float distance) { position = position + up * distance; }

bool PerspectiveFor(int width, int height, Perspective* out) {
  if (width == 0 || height == 0) {
    return false;
  }
  *out = Perspective();
  // The cast avoids integer division: 700 by 1400 gives 0.5, not 0.
  out->aspect = static_cast<double>(width) / height;
  return true;
}

bool Camera::OnKey(unsigned char key) {
  switch (key) {
    case 'a':
      Yaw(kTurnStepDegrees);
      return true;
    case 'd':
      Yaw(-kTurnStepDegrees);
      return true;
    case 'x':
      Pitch(kTurnStepDegrees);
      return true;
    case 'y':
      Pitch(-kTurnStepDegrees);
      return true;
    case 'n':
      Roll(kTurnStepDegrees);
      return true;
    case 'm':
      Roll(-kTurnStepDegrees);
      return true;
    case 'w':
      // Negative because MoveForward steps against forward: from the start pose this takes z from
      // 0 to -1.
      MoveForward(-kMoveStep);
      return true;
    case 's':
      MoveForward(kMoveStep);
      return true;
    case 'v':
      MoveRight(kMoveStep);
      return true;
    case 'c':
      MoveRight(-kMoveStep);
      return true;
    case 'r':
      MoveUp(kMoveStep);
      return true;
    case 'f':
      MoveUp(-kMoveStep);
      return true;
    default:
      return false;
  }
}

}  // namespace halvorn
