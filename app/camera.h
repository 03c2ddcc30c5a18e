#pragma once

// The viewer of the demo programs: a free-flying orthonormal frame and a position, turned and
// moved in fixed increments by the camera keys. It works in its own three-float vectors and
// in degrees; it does not use the engine's math types.

namespace halvorn {

struct CameraVec {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

CameraVec operator+(const CameraVec& a, const CameraVec& b);
CameraVec operator-(const CameraVec& a, const CameraVec& b);
CameraVec operator-(const CameraVec& a);
CameraVec operator*(const CameraVec& a, float s);
CameraVec Cross(const CameraVec& a, const CameraVec& b);
// Unit vector along `a`; (0, 0, 0) when `a` has length exactly 0.
CameraVec Normalized(const CameraVec& a);

struct Camera {
  CameraVec forward{0.0f, 0.0f, -1.0f};
  CameraVec right{1.0f, 0.0f, 0.0f};
  CameraVec up{0.0f, 1.0f, 0.0f};
  CameraVec position{0.0f, 0.0f, 0.0f};

  void Move(const CameraVec& v);
  // Turns about the right axis (positive looks up).
  void Pitch(float degrees);
  // Turns about the up axis (positive turns left).
  void Yaw(float degrees);
  // Turns about the viewing axis (positive turns `right` towards `up`).
  void Roll(float degrees);
  // Moves along -forward by `distance`: a negative distance moves along the viewing direction.
  void MoveForward(float distance);
  void MoveRight(float distance);
  void MoveUp(float distance);

  // Applies the key's camera action; false (and nothing changed) for a key that is not one of
  // the twelve camera keys. Keys are case-sensitive.
  bool OnKey(unsigned char key);

  // Loads the view into the current OpenGL matrix with gluLookAt (renderer side).
  void Look() const;
};

// The demo window's perspective projection: vertical field of view in degrees, aspect ratio,
// near and far planes.
struct Perspective {
  double fieldOfView = 40.0;
  double aspect = 1.0;
  double nearPlane = 1.0;
  double farPlane = 500.0;
};

// The projection for a window of the given size in pixels; false, leaving `out` as it was, for
// a zero width or height (a minimised window), so that the aspect never divides by zero.
bool PerspectiveFor(int width, int height, Perspective* out);

}  // namespace halvorn
