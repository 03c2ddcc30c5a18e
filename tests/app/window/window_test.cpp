// The demo programs in a real window (run under a virtual X server): each opens its 700 x 700
// window with the shared title, shows its scene, and quits cleanly on Escape.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "x11_window.h"

namespace halvorn::testing {
namespace {

const char kTitle[] = "Halvorn testing environment - Simple Sample- W,A,S,D to move";
constexpr int kWindowSize = 700;

// How long to wait for things that take real time; these bound a wait, they measure nothing.
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kWindowDeadline = std::chrono::seconds(30);
constexpr auto kExitDeadline = std::chrono::seconds(15);
// The scene is looked at once its picture stops changing (the bodies have come to rest), or
// after this long at most.
constexpr auto kSettleDeadline = std::chrono::seconds(60);
constexpr auto kSettleInterval = std::chrono::milliseconds(500);
// How long the picture is watched after the kick.
constexpr auto kKickWatch = std::chrono::milliseconds(2000);

struct Program {
  const char* name;
  const char* path;
};

const Program kChaindemo = {"chaindemo", HALVORN_CHAINDEMO};
const Program kHingedemo = {"hingedemo", HALVORN_HINGEDEMO};

std::string ScreenshotPath(const std::string& name) {
  return std::string(HALVORN_SCREENSHOT_DIR) + "/" + name + ".png";
}

// Sends keys the way a user types them: the pointer over the window and the key through the
// X server's test extension, so that the window receives ordinary key events.
bool SendKey(const char* key) {
  const std::string command = std::string("xdotool mousemove ") + std::to_string(kWindowSize / 2) +
                              " " + std::to_string(kWindowSize / 2) + " key " + key +
                              " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Pixel classes by the two material colours: animated bodies (0.8, 0.5, 0.5) look red, rigid
// bodies (0.5, 0.5, 0.8) blue; the cleared background is black.
constexpr int kHueMargin = 20;
constexpr int kDarkLimit = 16;

bool IsAnimatedColour(const uint8_t* p) {
  return p[0] > p[1] + kHueMargin && p[0] > p[2] + kHueMargin;
}
bool IsRigidColour(const uint8_t* p) {
  return p[2] > p[0] + kHueMargin && p[2] > p[1] + kHueMargin;
}
bool IsBackground(const uint8_t* p) {
  return p[0] < kDarkLimit && p[1] < kDarkLimit && p[2] < kDarkLimit;
}

// Counts of each class of pixel inside a band of rows, given as fractions of the height.
struct Census {
  long animated = 0;
  long rigid = 0;
  long background = 0;
  long total = 0;
};

Census CountPixels(const Image& image, double top, double bottom) {
  Census c;
  const int y0 = static_cast<int>(top * image.height);
  const int y1 = static_cast<int>(bottom * image.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      c.animated += IsAnimatedColour(p);
      c.rigid += IsRigidColour(p);
      c.background += IsBackground(p);
      ++c.total;
    }
  }
  return c;
}

long DifferingPixels(const Image& a, const Image& b) {
  long differing = 0;
  for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
    differing +=
        a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  }
  return differing;
}

// One running program with its window.
class RunningProgram {
 public:
  explicit RunningProgram(const Program& program) : program_(program) {
    pid_ = fork();
    if (pid_ == 0) {
      // In sanitizer builds, the OpenGL driver's own allocations are still held when Escape
      // ends the program at once; leaks are checked by the headless tests instead.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string asan = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
      execl(program.path, program.path, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~RunningProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }

  // Waits for the program's window; 0 when it did not appear.
  unsigned long WaitForWindow() {
    const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
    while (std::chrono::steady_clock::now() < deadline && !HasExited()) {
      window_ = display_.FindWindow(kTitle);
      if (window_ != 0) return window_;
      std::this_thread::sleep_for(kPoll);
    }
    return 0;
  }

  bool WindowSize(int* width, int* height) { return display_.WindowSize(window_, width, height); }

  bool Grab(Image* image) { return display_.Grab(window_, image); }

  // Grabs until the picture shows something other than the cleared background; false when
  // it stays empty until the deadline.
  bool GrabDrawn(Image* image) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Grab(image)) return false;
      if (CountPixels(*image, 0.0, 1.0).background < image->width * image->height) return true;
      std::this_thread::sleep_for(kPoll);
    }
    return false;
  }

  // Grabs until two grabs half a second apart are the same picture, or the deadline passes;
  // returns whether the picture settled.
  bool GrabSettled(Image* image) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleDeadline;
    Image previous;
    if (!GrabDrawn(&previous)) return false;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kSettleInterval);
      if (!Grab(image)) return false;
      if (DifferingPixels(previous, *image) == 0) return true;
      previous = *image;
    }
    return false;
  }

  // Waits for the program to end; false when it is still running at the deadline.
  bool WaitForExit(int* status) {
    const auto deadline = std::chrono::steady_clock::now() + kExitDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (HasExited()) {
        *status = status_;
        return true;
      }
      std::this_thread::sleep_for(kPoll);
    }
    return false;
  }

  bool Connected() const { return display_.Connected(); }

 private:
  bool HasExited() {
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  Program program_;
  X11Display display_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

void ExpectCleanExitOnEscape(RunningProgram& running) {
  ASSERT_TRUE(SendKey("Escape"));
  int status = 0;
  ASSERT_TRUE(running.WaitForExit(&status)) << "still running after Escape";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Window, OpensTheTitledWindowAndQuitsOnEscape) {
  for (const Program& program : {kChaindemo, kHingedemo}) {
    SCOPED_TRACE(program.name);
    RunningProgram running(program);
    ASSERT_TRUE(running.Connected()) << "no X display; run under xvfb-run";
    ASSERT_TRUE(running.Started());
    ASSERT_NE(running.WaitForWindow(), 0u) << "no window titled \"" << kTitle << "\"";
    int width = 0;
    int height = 0;
    ASSERT_TRUE(running.WindowSize(&width, &height));
    EXPECT_EQ(width, kWindowSize);
    EXPECT_EQ(height, kWindowSize);
    Image image;
    EXPECT_TRUE(running.GrabDrawn(&image)) << "nothing drawn";
    ExpectCleanExitOnEscape(running);
  }
}

TEST(Window, ChaindemoShowsTheChainOnTheSlabAndTheKickMovesIt) {
  RunningProgram running(kChaindemo);
  ASSERT_TRUE(running.Connected()) << "no X display; run under xvfb-run";
  ASSERT_NE(running.WaitForWindow(), 0u);
  Image rest;
  ASSERT_TRUE(running.GrabSettled(&rest)) << "the chain never came to rest";
  WritePng(rest, ScreenshotPath("chaindemo"));

  // The camera looks down at the slab from above its far corner: the slab fills the lower part
  // of the picture and nothing but the background is above the horizon.
  const Census sky = CountPixels(rest, 0.0, 0.25);
  const Census ground = CountPixels(rest, 0.7, 1.0);
  const Census middle = CountPixels(rest, 0.6, 0.8);
  EXPECT_EQ(sky.background, sky.total) << "something above the horizon";
  EXPECT_GT(ground.animated, ground.total / 2) << "the slab does not fill the foreground";
  // Seen from 110 away, the chain is a thin line a few pixels high across the slab.
  constexpr long kChainPixels = 100;
  EXPECT_GT(middle.rigid, kChainPixels) << "no chain boxes on the slab";

  ASSERT_TRUE(SendKey("i"));
  // The kicked end flies and lands again within a couple of simulated seconds, which may pass
  // quickly at a high frame rate: keep the grab that differs most from the resting picture.
  Image kicked;
  long mostDiffering = -1;
  const auto until = std::chrono::steady_clock::now() + kKickWatch;
  while (std::chrono::steady_clock::now() < until) {
    Image frame;
    ASSERT_TRUE(running.Grab(&frame));
    const long differing = DifferingPixels(rest, frame);
    if (differing > mostDiffering) {
      mostDiffering = differing;
      kicked = frame;
    }
    std::this_thread::sleep_for(kPoll / 2);
  }
  WritePng(kicked, ScreenshotPath("chaindemo-kicked"));
  EXPECT_GT(mostDiffering, kChainPixels) << "the kick changed nothing";
  EXPECT_GT(CountPixels(kicked, 0.0, 1.0).rigid, 0) << "the chain left the picture";
  ExpectCleanExitOnEscape(running);
}

TEST(Window, HingedemoShowsThePlatesOnThePostAndThePendulum) {
  RunningProgram running(kHingedemo);
  ASSERT_TRUE(running.Connected()) << "no X display; run under xvfb-run";
  ASSERT_NE(running.WaitForWindow(), 0u);
  Image settled;
  ASSERT_TRUE(running.GrabSettled(&settled)) << "the scene never came to rest";
  WritePng(settled, ScreenshotPath("hingedemo"));

  // The slab fills the foreground; the post stands in the middle with the plates on it, and
  // the pendulum hangs above, all in the central columns.
  const Census ground = CountPixels(settled, 0.8, 1.0);
  const Census scene = CountPixels(settled, 0.2, 0.8);
  EXPECT_GT(ground.animated, ground.total / 2) << "the slab does not fill the foreground";
  EXPECT_GT(scene.animated, 0) << "no post or anchor";
  constexpr long kPlatePixels = 1000;
  EXPECT_GT(scene.rigid, kPlatePixels) << "no plates above the slab";
  ExpectCleanExitOnEscape(running);
}

}  // namespace
}  // namespace halvorn::testing
