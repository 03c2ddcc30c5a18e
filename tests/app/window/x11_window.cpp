/*
 * Finds a window by its title through Xlib, copies its pixels into an RGB image and writes such an
 * image as a PNG file. FindWindow yields the window id that WindowSize and Grab take, and the
 * image filled by Grab can go to WritePng, which needs no X connection. The connection opened by
 * the constructor is shared by the lookups and closed by the destructor. Failures are reported as
 * 0 or false, including when no display could be opened.
 */
#include "x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace halvorn::testing {

namespace {

// Depth of the window tree searched below the root (no window manager adds frames under Xvfb,
// but one may).
constexpr int kMaxSearchDepth = 4;

Display* AsDisplay(void* d) { return static_cast<Display*>(d); }

// Errors for windows that vanish between listing and reading are expected: ignore them.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Position of the lowest set bit of a channel mask and the channel's width in bits.
struct Channel {
  int shift = 0;
  int bits = 0;
};

// Counts the zeros below the mask, then the run of ones: 0xff0000 gives shift 16 and 8 bits,
// 0xf800 gives shift 11 and 5 bits. A zero mask gives 0 and 0. The set bits must be contiguous, as
// counting stops at the first gap.
Channel ChannelOf(unsigned long mask) {
  Channel c;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++c.shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++c.bits;
  }
  return c;
}

// Stretches a channel of any width to 0..255, rounding down: in a 5-bit channel 31 becomes 255 and
// 16 becomes 131. An empty channel is handled first because its divisor would be zero.
uint8_t Extract(unsigned long pixel, Channel c) {
  if (c.bits == 0) {
    return 0;
  }
  const unsigned long value = (pixel >> c.shift) & ((1ul << c.bits) - 1);
  return static_cast<uint8_t>(value * 255 / ((1ul << c.bits) - 1));
}

// PNG stores integers with the highest byte first, so 700 is written as 00 00 02 BC.
void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// The length counts the data alone, while the checksum covers type and data. That is why start is
// taken after the length has been written. Empty data is valid and gives a chunk of 12 bytes.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

}  // namespace

X11Display::X11Display() {
  // The handler applies to the whole process. Xlib's default one would end the program on such an
  // error; with this one the failing call returns and its result has to be checked.
  XSetErrorHandler(IgnoreXErrors);
  display_ = XOpenDisplay(nullptr);
}

X11Display::~X11Display() {
  if (display_ != nullptr) {
    XCloseDisplay(AsDisplay(display_));
  }
}

unsigned long X11Display::FindWindow(const std::string& title) {
  if (display_ == nullptr) {
    return 0;
  }
  return Search(DefaultRootWindow(AsDisplay(display_)), title, 0);
}

// Depth-first search that tests a window before its children. A window with the right title that
// is not viewable is passed over, but its children are still searched. The root is depth 0, and
// windows at depth 4 are tested without going further down.
unsigned long X11Display::Search(unsigned long window, const std::string& title, int depth) {
  Display* d = AsDisplay(display_);
  char* name = nullptr;
  if (XFetchName(d, window, &name) != 0 && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(d, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      return window;
    }
  }
  if (depth >= kMaxSearchDepth) {
    return 0;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) {
    return 0;
  }
  // The loop ends at the first match, and the child list is freed afterwards whether or not one
  // was found.
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    found = Search(children[i], title, depth + 1);
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

bool X11Display::WindowSize(unsigned long window, int* width, int* height) {
  XWindowAttributes attributes;
  if (display_ == nullptr || XGetWindowAttributes(AsDisplay(display_), window, &attributes) == 0) {
    return false;
  }
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

bool X11Display::Grab(unsigned long window, Image* image) {
  int width = 0;
  int height = 0;
  if (!WindowSize(window, &width, &height) || width <= 0 || height <= 0) {
    return false;
  }
  // Only the part of the window on the screen can be read (without a window manager a window
  // may start at -1, -1); the rest of the image stays black.
  Display* d = AsDisplay(display_);
  const Window root = DefaultRootWindow(d);
  int originX = 0;
  int originY = 0;
  Window child = 0;
  if (XTranslateCoordinates(d, window, root, 0, 0, &originX, &originY, &child) == 0) {
    return false;
  }
  // The readable part in window coordinates. For a 700 wide window at x = -1 on a 1280 wide
  // screen, left is 1 and right is min(700, 1281) = 700, so only column 0 is skipped. XGetImage
  // fails if the requested area reaches off the screen.
  const int left = std::max(0, -originX);
  const int top = std::max(0, -originY);
  const int right = std::min(width, DisplayWidth(d, DefaultScreen(d)) - originX);
  const int bottom = std::min(height, DisplayHeight(d, DefaultScreen(d)) - originY);
  if (right <= left || bottom <= top) {
    return false;
  }
  XImage* raw = XGetImage(d, window, left, top, static_cast<unsigned>(right - left),
                          static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (raw == nullptr) {
    return false;
  }
  const Channel red = ChannelOf(raw->red_mask);
  const Channel green = ChannelOf(raw->green_mask);
  const Channel blue = ChannelOf(raw->blue_mask);
  image->width = width;
  image->height = height;
  // Sized for the whole window and zeroed, so the parts off the screen keep their place as black
  // pixels.
  image->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // The grabbed picture starts at (left, top), so reading subtracts that offset while the
      // output index uses full window coordinates.
      const unsigned long pixel = XGetPixel(raw, x - left, y - top);
      uint8_t* out = &image->rgb[(static_cast<size_t>(y) * width + x) * 3];
      out[0] = Extract(pixel, red);
      out[1] = Extract(pixel, green);
      out[2] = Extract(pixel, blue);
    }
  }
  XDestroyImage(raw);
  return true;
}

bool WritePng(const Image& image, const std::string& path) {
  // Filter byte 0 (none) before every row, then deflate.
  std::vector<uint8_t> rows;
  const size_t stride = static_cast<size_t>(image.width) * 3;
  // One extra byte per row for the filter: 700 x 700 pixels take 2101 * 700 = 1470700 bytes.
  rows.reserve((stride + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    rows.push_back(0);
    const uint8_t* row = image.rgb.data() + y * stride;
    rows.insert(rows.end(), row, row + stride);
  }
  // compress2 reads packedSize as the room available and overwrites it with the length produced,
  // so the buffer is cut to that length afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);

  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(image.width));
  PutBigEndian(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace

  // The fixed PNG signature comes first, then the chunks in the order the format demands: header,
  // pixel data, end.
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", {});

  // unique_ptr skips its deleter for a null pointer, so fclose is not called when the file could
  // not be opened.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  return out != nullptr && std::fwrite(file.data(), 1, file.size(), out.get()) == file.size();
}

}  // namespace halvorn::testing
