#pragma once

// A small X11 client for the window tests: finds a top-level window by its title and grabs
// its contents as RGB pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace halvorn::testing {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row-major, top row first, three bytes per pixel

  const uint8_t* Pixel(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
};

class X11Display {
 public:
  // Connects to $DISPLAY; Connected() tells whether that worked.
  X11Display();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool Connected() const { return display_ != nullptr; }

  // The first mapped window, searched depth-first from the root, whose name is `title`; 0
  // when there is none.
  unsigned long FindWindow(const std::string& title);

  // Size of the window in pixels; false when the window no longer exists.
  bool WindowSize(unsigned long window, int* width, int* height);

  // The window's current contents; false when the window cannot be read.
  bool Grab(unsigned long window, Image* image);

 private:
  unsigned long Search(unsigned long window, const std::string& title, int depth);

  void* display_ = nullptr;
};

// Writes the image as a PNG file; false when the file cannot be written.
bool WritePng(const Image& image, const std::string& path);

}  // namespace halvorn::testing
