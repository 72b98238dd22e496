// The headless Wayland desktop works as the screen-cast back end's tests expect: a client's drawing is
// on grim's picture and in the cast's frames, the portal casts the output into a PipeWire node, its chooser counts the
// questions and a restore token skips it, a mode change reaches the output and the client, and the
// stack leaves no process or folder behind.
#include "tests/support/wayland_stack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_sysroot.h"

namespace airhop::testing {
namespace {

constexpr char kPython[] = "/usr/bin/python3";  // Debian's, with python3-dbus and python3-gi
constexpr char kPwDump[] = "/usr/bin/pw-dump";

std::unique_ptr<WaylandStack> StartStack(const WaylandStackOptions& options = {}) {
  std::string why;
  auto stack = WaylandStack::Start(options, &why);
  EXPECT_NE(stack, nullptr) << why;
  return stack;
}

// Pixels of `picture` (width w) inside the rectangle that differ from `rgb`, and outside it from `outside`.
int Wrong(const std::vector<std::uint32_t>& picture, int w, int h, int rx, int ry, int rw, int rh, std::uint32_t rgb,
          std::uint32_t outside) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
      wrong += (picture[static_cast<std::size_t>(y) * w + x] & 0xffffffu) != (inside ? rgb : outside);
    }
  return wrong;
}

// One cast through the portal by the client script: its lines by first word.
struct Cast {
  std::unique_ptr<WaylandClient> client;
  std::map<std::string, std::string> facts;
};

Cast StartCast(WaylandStack& stack, const std::string& restoreToken = "", int user = -1) {
  Cast cast;
  std::vector<std::string> argv = {kPython, (SourceDir() / "tests/support/wayland/screencast_client.py").string(),
                                   "--hold"};
  if (!restoreToken.empty()) argv.insert(argv.end(), {"--restore-token", restoreToken});
  cast.client = stack.StartClient(argv, user);
  std::string line;
  while (cast.client != nullptr && cast.client->ReadLine(&line)) {
    const std::size_t space = line.find(' ');
    cast.facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    if (line.rfind("remote_fd", 0) == 0 || line.rfind("error", 0) == 0) break;
  }
  return cast;
}

TEST(WaylandStack, PainterDrawingIsOnGrimsPicture) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack({640, 480});
  ASSERT_NE(stack, nullptr);
  std::string why;
  auto painter = stack->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why << stack->Logs();
  EXPECT_EQ(painter->width(), 640);
  EXPECT_EQ(painter->height(), 480);

  ASSERT_TRUE(painter->Fill(0x2a6fd3));
  int w = 0, h = 0;
  std::vector<std::uint32_t> picture;
  ASSERT_TRUE(stack->Capture(&w, &h, &picture)) << stack->Logs();
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  EXPECT_EQ(Wrong(picture, w, h, 0, 0, 0, 0, 0, 0x2a6fd3), 0);

  // A rectangle over it, at odd coordinates, exactly where asked and nowhere else.
  ASSERT_TRUE(painter->Rect(101, 37, 213, 99, 0xf0e010));
  ASSERT_TRUE(stack->Capture(&w, &h, &picture));
  EXPECT_EQ(Wrong(picture, w, h, 101, 37, 213, 99, 0xf0e010, 0x2a6fd3), 0);

  // An animation changes the screen from frame to frame; once stopped it stands still.
  ASSERT_TRUE(painter->Animate(0x000000, 0xffffff, 16, 8));
  const long before = painter->Frames();
  std::vector<std::uint32_t> first;
  ASSERT_TRUE(stack->Capture(&w, &h, &first));
  ASSERT_TRUE(painter->WaitForFrames(before + 3));
  ASSERT_TRUE(painter->StopAnimation());
  std::vector<std::uint32_t> stopped, again;
  ASSERT_TRUE(stack->Capture(&w, &h, &stopped));
  EXPECT_NE(first, stopped) << "the bar did not move";
  ASSERT_TRUE(stack->Capture(&w, &h, &again));
  EXPECT_EQ(stopped, again);
}

TEST(WaylandStack, PortalCastsTheOutputAndCountsTheChooser) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->ChooserRuns(), 0);

  Cast first = StartCast(*stack);
  ASSERT_EQ(first.facts.count("remote_fd"), 1u) << first.facts["error"] << stack->Logs();
  EXPECT_EQ(first.facts["size"], "1024 768");
  EXPECT_EQ(stack->ChooserRuns(), 1);
  ASSERT_EQ(first.facts.count("restore_token"), 1u) << "the portal gave no restore token";
  // The cast's node is in PipeWire while the session lasts, a video source.
  std::string node;
  ASSERT_EQ(stack->RunClient({kPwDump, first.facts["node"]}, &node), 0);
  EXPECT_NE(node.find("\"PipeWire:Interface:Node\""), std::string::npos) << node;
  EXPECT_NE(node.find("\"media.class\": \"Video/Source\""), std::string::npos) << node;
  first.client->CloseInput();
  EXPECT_EQ(first.client->Wait(), 0);

  // With the token the portal restores the choice without asking; without one it asks again.
  const std::string token = first.facts["restore_token"];
  Cast restored = StartCast(*stack, token);
  ASSERT_EQ(restored.facts.count("remote_fd"), 1u) << restored.facts["error"] << stack->Logs();
  EXPECT_EQ(stack->ChooserRuns(), 1);
  restored.client->CloseInput();
  EXPECT_EQ(restored.client->Wait(), 0);

  Cast fresh = StartCast(*stack);
  ASSERT_EQ(fresh.facts.count("remote_fd"), 1u) << fresh.facts["error"];
  EXPECT_EQ(stack->ChooserRuns(), 2);
  fresh.client->CloseInput();
  EXPECT_EQ(fresh.client->Wait(), 0);

  // The presenter cancels: the portal says so, and no node is made; the token still restores.
  stack->RefuseCasts(true);
  Cast refused = StartCast(*stack);
  EXPECT_EQ(refused.facts["error"], "SelectSources 1");
  EXPECT_EQ(refused.facts.count("node"), 0u);
  refused.client->CloseInput();
  EXPECT_EQ(refused.client->Wait(), 1);
  EXPECT_EQ(stack->ChooserRuns(), 3);
  Cast restoredAgain = StartCast(*stack, token);
  EXPECT_EQ(restoredAgain.facts.count("remote_fd"), 1u) << restoredAgain.facts["error"];
  EXPECT_EQ(stack->ChooserRuns(), 3);
}

TEST(WaylandStack, CastDeliversWhatThePainterShows) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack({640, 480});
  ASSERT_NE(stack, nullptr);
  std::string why;
  auto painter = stack->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x123456));
  Cast cast = StartCast(*stack);
  ASSERT_EQ(cast.facts.count("node"), 1u) << cast.facts["error"] << stack->Logs();
  auto frames = stack->StartClient({AIRHOP_PIPEWIRE_FRAMES, cast.facts["node"]});
  ASSERT_NE(frames, nullptr);
  std::string line;
  ASSERT_TRUE(frames->ReadLine(&line)) << stack->Logs();
  EXPECT_EQ(line.rfind("format 640 480 ", 0), 0u) << line;
  // A cast of a still screen may start with no frame: a change brings one, whole and exact.
  ASSERT_TRUE(painter->Fill(0xc04080));
  bool seen = false;
  while (!seen && frames->ReadLine(&line)) seen = line == "frame 640 480 c04080 0";
  EXPECT_TRUE(seen) << "last: " << line << "\n" << stack->Logs();
  frames->CloseInput();
  EXPECT_EQ(frames->Wait(), 0);
}

TEST(WaylandStack, ModeChangeReachesOutputPainterAndCapture) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack({800, 600});
  ASSERT_NE(stack, nullptr);
  std::string why;
  auto painter = stack->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x10a040));
  ASSERT_TRUE(painter->Rect(700, 500, 100, 100, 0xff0000));  // the corner that a smaller screen cuts off

  ASSERT_TRUE(stack->SetMode(640, 400)) << stack->Logs();
  ASSERT_TRUE(painter->WaitForSize(640, 400));
  int w = 0, h = 0;
  std::vector<std::uint32_t> picture;
  ASSERT_TRUE(stack->Capture(&w, &h, &picture));
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  EXPECT_EQ(Wrong(picture, w, h, 0, 0, 0, 0, 0, 0x10a040), 0);
}

// The uid a process runs as, -1 when it is gone.
int UidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return std::atoi(line.c_str() + 4);
  return -1;
}

TEST(WaylandStack, DesktopUserRunsTheSessionAndCasts) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the desktop as another user";
  constexpr int kUser = 65534;  // nobody: the bus insists on a user the password database knows
  WaylandStackOptions options;
  options.user = kUser;
  auto stack = StartStack(options);
  ASSERT_NE(stack, nullptr);
  for (pid_t pid : stack->Pids()) EXPECT_EQ(UidOf(pid), kUser) << "process " << pid;
  // A program of that user reaches the bus, the portal and PipeWire.
  Cast cast = StartCast(*stack, "", kUser);
  ASSERT_EQ(cast.facts.count("remote_fd"), 1u) << cast.facts["error"] << stack->Logs();
  EXPECT_EQ(UidOf(cast.client->pid()), kUser);
  EXPECT_EQ(stack->ChooserRuns(), 1);
  auto frames = stack->StartClient({AIRHOP_PIPEWIRE_FRAMES, cast.facts["node"]}, kUser);
  ASSERT_NE(frames, nullptr);
  std::string line;
  ASSERT_TRUE(frames->ReadLine(&line)) << stack->Logs();
  EXPECT_EQ(line.rfind("format 1024 768 ", 0), 0u) << line;
}

TEST(WaylandStack, LeavesNoProcessOrFolderBehind) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  // A folder left by a test process that was killed goes; one of a living process stays.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::filesystem::path left = "/tmp/airhop-wayland-" + std::to_string(gone) + "-left";
  const std::filesystem::path living = "/tmp/airhop-wayland-" + std::to_string(::getpid()) + "-living";
  std::filesystem::create_directories(left / "sway");
  std::filesystem::create_directories(living);
  auto stack = StartStack();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(living));
  std::filesystem::remove_all(living);
  std::filesystem::remove_all(left);
  ASSERT_NE(stack, nullptr);
  const std::vector<pid_t> pids = stack->Pids();
  const std::filesystem::path dir = stack->dir();
  ASSERT_EQ(pids.size(), 7u);  // sway, the bus, pipewire, wireplumber, the store, the two portals
  // Environment() is what a client needs, and no X display.
  const auto pairs = stack->Environment();
  std::map<std::string, std::string> env(pairs.begin(), pairs.end());
  EXPECT_EQ(env["WAYLAND_DISPLAY"].front(), '/');
  EXPECT_TRUE(std::filesystem::exists(env["WAYLAND_DISPLAY"]));
  EXPECT_EQ(env["DISPLAY"], "");
  EXPECT_EQ(env["XDG_SESSION_TYPE"], "wayland");
  stack.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));
  for (pid_t pid : pids) EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " lives on";
}

}  // namespace
}  // namespace airhop::testing
