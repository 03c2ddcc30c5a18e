#pragma once

// What the desktop programs expect from their platform and Linux does not offer: a quit
// message that ends the event loop, and the GLUT start-up forms that also receive the C
// runtime's exit function. Each maps onto standard freeglut calls.

// Initialises GLUT with the command line; `exitFunction` is what ends the process when the
// quit message arrives.
void __glutInitWithExit(int* argcp, char** argv, void (*exitFunction)(int));

// Creates the window; the exit function is kept as with __glutInitWithExit.
int __glutCreateWindowWithExit(const char* title, void (*exitFunction)(int));

// Posts the quit message: the program ends at once with `exitCode`, without drawing another
// frame, through the exit function handed to GLUT at start-up (std::exit by default), so that
// objects of static lifetime are destroyed as on any normal exit.
void PostQuitMessage(int exitCode);
