#include "platform.h"

#include <GL/freeglut.h>

#include <cstdlib>

namespace {

// The exit function received at GLUT start-up; the quit message ends the process through it.
void (*quitFunction)(int) = std::exit;

void KeepExitFunction(void (*exitFunction)(int)) {
  if (exitFunction != nullptr) {
    quitFunction = exitFunction;
  }
}

}  // namespace

void __glutInitWithExit(int* argcp, char** argv, void (*exitFunction)(int)) {
  KeepExitFunction(exitFunction);
  glutInit(argcp, argv);
}

int __glutCreateWindowWithExit(const char* title, void (*exitFunction)(int)) {
  KeepExitFunction(exitFunction);
  return glutCreateWindow(title);
}

void PostQuitMessage(int exitCode) { quitFunction(exitCode); }
