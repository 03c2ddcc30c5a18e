// The entry point and the window callbacks shared by both demo programs: every idle turn
// advances the simulation by a fixed frame time and draws it.

#include <GL/freeglut.h>

#include <cstdlib>

#include "camera.h"
#include "platform.h"
#include "scene_store.h"

namespace {

const char kWindowTitle[] = "Halvorn testing environment - Simple Sample- W,A,S,D to move";
constexpr int kWindowSize = 700;
// Double-buffered RGBA with a depth buffer.
constexpr unsigned int kDisplayMode = GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH;

// Simulated time per drawn frame; there is no real-time clock in the loop.
constexpr float kFrameSeconds = 0.02f;

// Light 0: ambient colour, and a direction (w = 0) given after the view transform so that it
// stays fixed in the world.
const GLfloat kLightAmbient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
const GLfloat kLightPosition[4] = {-2.0f, 1.0f, 3.0f, 0.0f};

constexpr unsigned char kEscape = 27;

// Start placement of the camera: moved from the origin, then turned towards the scene.
const halvorn::CameraVec kCameraStart{80.0f, 20.0f, 80.0f};
constexpr float kCameraStartYaw = 45.0f;

halvorn::Camera camera;
halvorn::SceneStore scene;

void Display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  camera.Look();
  glLightfv(GL_LIGHT0, GL_AMBIENT, kLightAmbient);
  glLightfv(GL_LIGHT0, GL_POSITION, kLightPosition);
  scene.Step(kFrameSeconds);
  scene.Draw();
  glFlush();
  glutSwapBuffers();
}

// A zero width or height (a minimised window) keeps the projection and viewport as they were.
void Reshape(int width, int height) {
  halvorn::Perspective perspective;
  if (!halvorn::PerspectiveFor(width, height, &perspective)) {
    return;
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(perspective.fieldOfView, perspective.aspect, perspective.nearPlane,
                 perspective.farPlane);
  glMatrixMode(GL_MODELVIEW);
  glViewport(0, 0, width, height);
}

// The scene sees every key first; Escape then quits at once, and a camera key moves the camera
// and draws a frame (which also advances the simulation by one step).
void Keyboard(unsigned char key, int /*x*/, int /*y*/) {
  scene.OnKey(key);
  if (key == kEscape) {
    PostQuitMessage(0);
    return;
  }
  if (camera.OnKey(key)) {
    Display();
  }
}

}  // namespace

int main(int argc, char** argv) {
  __glutInitWithExit(&argc, argv, std::exit);
  glutInitDisplayMode(kDisplayMode);
  glutInitWindowSize(kWindowSize, kWindowSize);
  __glutCreateWindowWithExit(kWindowTitle, std::exit);
  glutDisplayFunc(Display);
  glutReshapeFunc(Reshape);
  glutKeyboardFunc(Keyboard);
  glutIdleFunc(Display);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  camera.Move(kCameraStart);
  camera.Yaw(kCameraStartYaw);

  scene.Build();

  glutMainLoop();
  return 0;
}
