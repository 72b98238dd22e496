// A headless Wayland desktop of a test's own (library `airhop_test_wayland`): sway on a software
// renderer with one output, HEADLESS-1; a private session bus; PipeWire and WirePlumber; and the
// screen-cast portal (xdg-desktop-portal with the wlroots back end that scripts/setup builds). A
// program that reads the screen through the portal's ScreenCast interface runs against it with
// Environment(); grim's picture of the output (Capture) is the ground truth to compare with.
//
// sway refuses to run as root: as root it runs as uid 65534 in a folder that uid owns, the other
// processes as the test's user. Every process lives in a session of its own, dies with the thread
// that started the stack (make and destroy a stack on one thread, the test's) and is killed by the
// destructor; the folder goes with it.
//
// The portal's output chooser is a script of ours that picks HEADLESS-1 and counts its runs
// (ChooserRuns): that count is "the desktop asked the presenter which screen to share". With
// persist mode 2 the portal hands back a restore token; a cast that passes it asks no more.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace airhop::testing {

struct WaylandStackOptions {
  int width = 1024;
  int height = 768;
  // The desktop's user (uid and gid; as root only): the session's processes run as that user and its
  // folders are that user's, so a program run as that user reaches them all. The password database
  // must know the uid (dbus-daemon refuses one it does not). -1: the test's user
  // (sway then runs as 65534 when that is root, since it refuses root).
  int user = -1;
};

class WaylandClient;
class WaylandPainter;

class WaylandStack {
 public:
  // The first program the stack needs that this machine lacks, empty when none is missing: a test
  // skips (GTEST_SKIP) with it. Start failing with every program present is a failure.
  static std::string MissingProgram();
  // Starts the whole stack in a folder of its own; nullptr with *why set when a program is missing
  // or a piece does not come up within its deadline (the deadlines only bound a failure).
  static std::unique_ptr<WaylandStack> Start(const WaylandStackOptions& options, std::string* why);
  ~WaylandStack();  // stops every process it started and removes its folder
  WaylandStack(const WaylandStack&) = delete;
  WaylandStack& operator=(const WaylandStack&) = delete;

  // name=value pairs a client of the desktop needs: WAYLAND_DISPLAY (an absolute path),
  // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway,
  // PIPEWIRE_RUNTIME_DIR; and DISPLAY with an empty value, which means: remove it.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // `base` (e.g. `environ`) with Environment() applied, DISPLAY removed: an envp for execve.
  std::vector<std::string> EnvironmentFor(char** base) const;

  // An output's mode (HEADLESS-1: the stack's own), through swaymsg; true once sway reports the
  // output at that size.
  bool SetMode(int width, int height, const std::string& output = "HEADLESS-1");
  // Adds an output of sway's (`name` is the one sway gives it: HEADLESS-2 for the first added) at
  // that size, placed beside the others; the portal keeps casting HEADLESS-1.
  bool AddOutput(const std::string& name, int width, int height);
  // grim's picture of the whole output, 32-bit blue-green-red-x rows (0x00RRGGBB as a uint32_t).
  bool Capture(int* width, int* height, std::vector<std::uint32_t>* bgrx);
  // How many times the portal asked which output to cast.
  int ChooserRuns() const;
  // From now on the presenter cancels the question (true) or answers it again (false): the portal then
  // ends SelectSources with response 1, "cancelled". A cast that restores a choice is not asked.
  void RefuseCasts(bool refuse);

  // A client of ours on the desktop, full screen, painting what the test asks; nullptr with *why set
  // when it did not show its first frame in time. Its app id is "airhop-painter" unless `appId` says
  // another (a presentation program's, say).
  std::unique_ptr<WaylandPainter> StartPainter(std::string* why, const std::string& appId = {});

  // Starts a program (argv[0] an absolute path) as a client of the desktop, its standard input and
  // output on pipes to the test, its standard error into the stack's logs; nullptr when it did not start.
  // As `user` when given (root only), as the desktop's user would run it.
  std::unique_ptr<WaylandClient> StartClient(const std::vector<std::string>& argv, int user = -1) const;
  // Runs a program of the machine (argv[0] an absolute path) as a client of the desktop; its exit
  // code, -1 when it did not run or was killed; its standard output into `out` when given.
  int RunClient(const std::vector<std::string>& argv, std::string* out = nullptr) const;

  const std::filesystem::path& dir() const { return dir_; }
  // The processes the stack started and still answers for (each leads a process group of its own).
  std::vector<pid_t> Pids() const;
  // The tails of the logs of the stack's programs and of the clients it started, for a failure message.
  std::string Logs() const;

 private:
  WaylandStack() = default;
  bool Launch(const WaylandStackOptions& options, std::string* why);
  pid_t Spawn(const std::string& name, const std::vector<std::string>& argv, uid_t uid,
              const std::vector<std::string>& extraEnv = {});
  bool WaitForName(const std::string& name, pid_t owner, std::string* why);
  bool OutputIs(int width, int height, std::string* seen, const std::string& name = "HEADLESS-1") const;
  std::vector<std::string> BaseEnvironment() const;

  std::filesystem::path dir_, sway_dir_, run_dir_, home_;
  std::string wayland_display_, sway_socket_, bus_address_;
  std::vector<std::pair<std::string, pid_t>> processes_;  // in the order they started
};

// A program started by StartClient, driven line by line.
class WaylandClient {
 public:
  ~WaylandClient();  // closes its input and waits for it to end (Wait)
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  bool Send(const std::string& line);  // a line on its standard input
  // The next line of its standard output; false when it ended first or wrote none within the deadline
  // (which only bounds a hang).
  bool ReadLine(std::string* line, int timeoutMs = 60000);
  void CloseInput();
  // Its exit code once it ended; -1 when it was killed, or killed here because it did not end within
  // the deadline (which only bounds a hang).
  int Wait();
  pid_t pid() const { return pid_; }

 private:
  friend class WaylandStack;
  WaylandClient() = default;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int status_ = -2;
  std::string pending_;
};

// The painter (tests/support/wayland/painter.cpp): a full-screen xdg-shell window drawn through
// wl_shm in XRGB8888. Each call returns once the compositor has shown the frame it asked for (the
// surface's frame callback), false when the painter ended or did not answer in time. Colours are
// 0xRRGGBB.
class WaylandPainter {
 public:
  ~WaylandPainter();  // asks the painter to quit; kills it when it does not
  WaylandPainter(const WaylandPainter&) = delete;
  WaylandPainter& operator=(const WaylandPainter&) = delete;

  bool Fill(std::uint32_t rgb);                                            // the whole window
  bool Rect(int x, int y, int width, int height, std::uint32_t rgb);       // on top of what is there
  // A vertical bar `barWidth` wide moving right by `step` pixels each frame over a still background;
  // StopAnimation leaves the last frame standing. Frames() counts the frames the painter has shown.
  bool Animate(std::uint32_t background, std::uint32_t bar, int barWidth, int step);
  bool StopAnimation();
  long Frames();
  bool WaitForFrames(long frames);  // returns once that many frames have been shown
  // The window's size now; after an output mode change, the painter repaints its scene at the new
  // size once the compositor asks it to: WaitForSize waits for that frame.
  bool WaitForSize(int width, int height);
  // Waits up to `limit` for `arrived` (which waits at most the time it is given), and while it has
  // not come, draws the rectangle again every 2 s. After a mode change of the output the portal's
  // back end loses the first picture at the new size when it comes before the stream has buffers of
  // that size, and then waits for the next damage, which a still desktop never makes (a real one
  // makes it with its cursor or clock): a rectangle drawn again over itself is a damage that
  // changes no pixel. False when it did not come or the painter ended.
  bool WaitRedrawing(const std::function<bool(std::chrono::milliseconds)>& arrived, int x, int y, int width,
                     int height, std::uint32_t rgb, std::chrono::milliseconds limit);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend class WaylandStack;
  explicit WaylandPainter(std::unique_ptr<WaylandClient> client) : client_(std::move(client)) {}
  // Sends one command and waits for its answer line; the answer in *reply.
  bool Command(const std::string& line, std::string* reply = nullptr);

  std::unique_ptr<WaylandClient> client_;
  int width_ = 0, height_ = 0;
};

}  // namespace airhop::testing
