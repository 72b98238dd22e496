// What the end-to-end tests run: an Xvfb of their own with a window that shows a known picture, the
// projector peer, and the test driver that loads the engine library, each as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

namespace airhop::e2e {

namespace fs = std::filesystem;

// A child program with its standard input and output on pipes.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs `argv` (argv[0] an absolute path) with `env` added to the environment; its standard error
  // goes to `stderrFile` when given.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
             const fs::path& stderrFile = {});
  bool WriteLine(const std::string& line);
  // The next output line, or nothing after the time-out or the end of the output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix` (returned) or the time-out ends.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Waits for the end; its exit status, or -signal, or nothing after the time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// An X server of the test's own, with one screen per size, on a display number the server picks.
class XvfbServer {
 public:
  struct Size {
    int width, height;
  };
  explicit XvfbServer(const std::vector<Size>& screens);
  bool ok() const { return server_.ok(); }
  std::string display() const { return server_.display(); }

 private:
  testing::Xvfb server_;
};

// A window over the whole of screen `screen` that shows a picture drawn from a seed: flat areas,
// lines of "text" and a photo-like gradient, so both lossless and JPEG paths are used. The pointer
// over it is invisible.
class Painter {
 public:
  Painter(const std::string& display, int screen);
  ~Painter();
  bool ok() const { return window_ != 0; }
  void Draw(unsigned seed);
  // Renders the picture of `seed` ahead, for Show (which then costs one image upload).
  int Prepare(unsigned seed);
  void Show(int prepared);
  // Puts the window above every other one again (after another program's window covered it).
  void Raise();
  // Fills a rectangle with one colour (a small change).
  void Box(int x, int y, int w, int h, std::uint32_t rgb);
  // A visible pointer over the window from now on: a square `side` pixels wide of one colour, its
  // hot spot at its top-left corner.
  void ShowPointer(int side, std::uint32_t rgb);
  // Moves the pointer to (x, y) of the screen as a mouse does (XTest), so that the server reports
  // the move as motion of a device.
  void MovePointer(int x, int y);
  // Fills a rectangle with random pixels drawn from a seed (nothing compresses it).
  void Noise(int x, int y, int w, int h, unsigned seed);
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes the screen as the X server holds it to a binary PPM.
  bool Grab(const fs::path& ppm);
  // The same for a rectangle of the screen (a monitor's).
  bool GrabArea(const fs::path& ppm, int x, int y, int w, int h);

 private:
  void* display_ = nullptr;
  int screen_ = 0;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<void*> prepared_;  // XImage*
};

// The projector peer with a JSON configuration, a control socket and an events file.
class Peer {
 public:
  // `extraArgs` go to the peer's command line (for example --wav-dir DIR).
  Peer(const fs::path& dir, const std::string& configJson, const std::vector<std::string>& extraArgs = {});
  ~Peer();
  bool ok() const { return ok_; }
  // One control command; its answer line.
  std::string Control(const std::string& command);
  // Events of one kind (the raw JSON lines), optionally of one projector.
  std::vector<std::string> Events(const std::string& kind, const std::string& projector = "");
  int Frames(const std::string& projector) { return static_cast<int>(Events("frame", projector).size()); }
  // Waits until `projector` received no frame for `quiet` (at most `limit`).
  bool WaitStill(const std::string& projector, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Waits until `projector` has received at least `count` frames.
  bool WaitFrames(const std::string& projector, int count, std::chrono::milliseconds limit);
  // Waits until `projector` has `count` events of this kind.
  bool WaitEvent(const std::string& kind, const std::string& projector, std::chrono::milliseconds limit,
                 std::size_t count = 1);
  // Stops the peer; its exit status (3 after a protocol violation).
  int Quit();
  fs::path dir() const { return dir_; }

 private:
  fs::path dir_;
  fs::path events_;
  fs::path control_;
  bool ok_ = false;
  std::unique_ptr<Process> process_ = std::make_unique<Process>();
};

// Compares the grabbed screen with a peer snapshot: {equal, psnr}.
struct Comparison {
  bool ok = false;
  bool equal = false;
  double psnr = 0;
  std::string text;
};
Comparison Compare(const fs::path& screenPpm, const fs::path& snapshotPng);
// Writes a picture of 0x00RRGGBB pixels, rows top down (grim's, WaylandStack::Capture), as the
// binary PPM that Compare takes.
bool WritePpm(const fs::path& file, int width, int height, const std::vector<std::uint32_t>& pixels);

// A copy of the engine library and what it loads, in a folder of its own, with its debug file.
fs::path EngineCopy(const fs::path& dir, const std::string& debugIni);

// The capability block the peer declares for a --projector spec.
bool WriteBlock(const fs::path& file, const std::string& spec);

// An integer field of a JSON event line ("name": 12).
long JsonInt(const std::string& line, const std::string& name, long fallback = -1);

}  // namespace airhop::e2e
