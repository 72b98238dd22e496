// The screen of a Wayland desktop end to end, on a headless sway of the test's own
// (tests/support/wayland_stack.h) with the screen-cast portal of wlroots: the Wayland back end read
// in the test's process against grim's picture, and the engine library loaded by the test driver
// streaming the painter's drawing to the projector peer, lossless, through a mode change.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/product_keys.h"
#include "app/system/desktop_cast.h"
#include "platform/core/event.h"
#include "platform/registry/registry_key.h"
#include "platform/screen/wayland_screen.h"
#include "platform/screen/wayland_session.h"
#include "tests/engine/channel_lines.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/private_network.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/wayland_stack.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;
using testing::WaylandPainter;
using testing::WaylandStack;

constexpr auto kFrameLimit = 60s;
constexpr auto kAnswerLimit = 30s;

// The stack's environment in this process, for code that runs here; put back when the object goes.
class DesktopEnvironment {
 public:
  explicit DesktopEnvironment(const WaylandStack& stack) {
    for (const auto& [name, value] : stack.Environment())
      env_.Set(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
  }

 private:
  airhop::testing::ScopedEnvironment env_;
};

// Pixels of `screen` (grim's picture) that differ from what `source` reads of display 0.
long Differences(platform::ScreenSource& source, int w, int h, const std::vector<std::uint32_t>& screen) {
  std::vector<std::uint8_t> read(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  if (!source.Read(0, 0, 0, w, h, read.data(), static_cast<std::size_t>(w) * 4, 32)) return -1;
  long wrong = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const std::uint32_t px = read[i * 4] | (read[i * 4 + 1] << 8) | (static_cast<std::uint32_t>(read[i * 4 + 2]) << 16);
    wrong += px != (screen[i] & 0xFFFFFF) ? 1 : 0;
  }
  return wrong;
}

// Waits until what the source reads equals grim's picture; the last count of wrong pixels.
long WaitEqual(platform::ScreenSource& source, WaylandStack& stack) {
  long wrong = -1;
  platform::Event never;
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> screen;
    if (!stack.Capture(&w, &h, &screen)) return -2;
    const auto displays = source.Displays();
    if (!displays.empty() && displays[0].width == w && displays[0].height == h) {
      wrong = Differences(source, w, h, screen);
      if (wrong == 0) return 0;
    }
    source.WaitForChanges(never, 200);
  }
  return wrong;
}

// The engine library loaded by the test driver in the stack's session, streaming display 0 to the
// projector peer's PJ1 (host 2 of the test's private network, a panel of the desktop's size that
// takes resolution changes), lossless; in a system root of its own, set up on construction.
class EngineSession {
 public:
  EngineSession() : dir_(root_.path() / "e2e") { fs::create_directories(dir_); }

  // Starts the peer and the driver with `driverArgs` after the projector's; `env` over the stack's
  // environment. True once the engine is connected.
  bool Start(const WaylandStack& stack, int width, int height, const std::vector<std::string>& driverArgs,
             const std::map<std::string, std::string>& env = {}) {
    const std::string address = testing::PrivateNetwork::Get().HostText(2);
    std::ostringstream json;
    json << "{\"projectors\": [{\"address\": \"" << address
         << "\", \"name\": \"PJ1\", \"audio\": \"none\", \"platform\": 9, \"rect_header_bits\": 16, "
         << "\"dynamic_resolution\": 1, \"preset\": {\"mode\": 0, \"crypt\": 0, \"key\": \"12345678\", \"width\": "
         << width << ", \"height\": " << height << ", \"bpp\": 32}}]}";
    peer_ = std::make_unique<Peer>(dir_ / "peer", json.str());
    if (!peer_->ok()) return false;
    const fs::path engine = EngineCopy(dir_ / "engine", "");
    const fs::path block = dir_ / "block0.bin";
    if (!WriteBlock(block, address + ",audio=none,platform=9,rect_header_bits=16,dynamic_resolution=1")) return false;
    std::map<std::string, std::string> all = {{"AIRHOP_SYSROOT", root_.path().string()}};
    for (const auto& [name, value] : stack.Environment()) all[name] = value;
    all.erase("DISPLAY");
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(),
                                     "--engine", engine.string(), "--stdin", "--seconds", "0", "--poll-ms", "100",
                                     "--projector",
                                     address + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) +
                                         ",display=0,cap=" + block.string()};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    return driver_.Start(argv, all, dir_ / "driver.stderr") && driver_.WaitFor("connect 1", kFrameLimit).has_value();
  }
  // Ends the driver; its exit status.
  int End() {
    driver_.WriteLine("quit");
    return driver_.Wait(kAnswerLimit).value_or(-99);
  }
  std::string Errors(const WaylandStack& stack) const {
    std::ifstream in(dir_ / "driver.stderr");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) + stack.Logs();
  }

  Peer& peer() { return *peer_; }
  Process& driver() { return driver_; }
  const fs::path& dir() const { return dir_; }

 private:
  testing::TempSysRoot root_;
  fs::path dir_;
  std::unique_ptr<Peer> peer_;
  Process driver_;
};

std::unique_ptr<WaylandStack> StartStack(int width, int height) {
  std::string why;
  auto stack = WaylandStack::Start({width, height}, &why);
  EXPECT_NE(stack, nullptr) << why;
  return stack;
}

// The stack with a painter of ours full screen on its output, filled with one colour; the painter is
// null (and the failure said) when either did not come up.
struct Desktop {
  std::unique_ptr<WaylandStack> stack;
  std::unique_ptr<WaylandPainter> painter;
};
Desktop StartDesktop(int width, int height) {
  Desktop d;
  d.stack = StartStack(width, height);
  if (!d.stack) return d;
  std::string why;
  d.painter = d.stack->StartPainter(&why);
  if (!d.painter || !d.painter->Fill(0x305070)) {
    ADD_FAILURE() << "the painter did not start: " << why;
    d.painter.reset();
  }
  return d;
}

// The back end in this process: the cast's picture is grim's, a drawn rectangle is reported as a
// change, and an output mode change is a display change with the new size and picture.
TEST(WaylandScreenOnSway, ReadsWhatGrimSeesAndFollowsAModeChange) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack(800, 600);
  ASSERT_NE(stack, nullptr);
  std::string why;
  auto painter = stack->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x2060a0));
  ASSERT_TRUE(painter->Rect(100, 80, 200, 120, 0xf0c020));

  DesktopEnvironment env(*stack);
  auto screen = platform::WaylandScreen::OpenForProcess(&why);
  ASSERT_NE(screen, nullptr) << why << stack->Logs();
  EXPECT_EQ(stack->ChooserRuns(), 1);
  ASSERT_EQ(WaitEqual(*screen, *stack), 0) << stack->Logs();
  const auto displays = screen->Displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].width, 800);
  EXPECT_TRUE(screen->ReportsChanges());

  // A change drawn now is reported in the place it was drawn.
  screen->TakeChanges(0);
  ASSERT_TRUE(painter->Rect(500, 400, 40, 30, 0x00ff00));
  platform::Event stop;
  bool covered = false;
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; !covered && std::chrono::steady_clock::now() < end;) {
    screen->WaitForChanges(stop, 1000);
    for (const auto& r : screen->TakeChanges(0))
      covered = covered || (r.left <= 500 && r.top <= 400 && r.right >= 540 && r.bottom >= 430);
  }
  EXPECT_TRUE(covered);
  EXPECT_EQ(WaitEqual(*screen, *stack), 0);

  ASSERT_TRUE(stack->SetMode(640, 480)) << stack->Logs();
  ASSERT_TRUE(painter->WaitForSize(640, 480));
  ASSERT_TRUE(painter->Rect(10, 10, 50, 50, 0xff00ff));
  bool resized = false;
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; !resized && std::chrono::steady_clock::now() < end;) {
    screen->WaitForDisplayChange(stop, 1000);
    const auto now = screen->Displays();
    resized = !now.empty() && now[0].width == 640 && now[0].height == 480;
  }
  ASSERT_TRUE(resized) << stack->Logs();
  EXPECT_EQ(WaitEqual(*screen, *stack), 0);
  EXPECT_FALSE(screen->Broken());
}

// The main program's cast against the desktop's real portal: the first run asks which output, the
// next one asks nothing (the restore token from the user's registry), and a presenter who cancels
// the question gets a refusal, with nothing published.
TEST(DesktopCastOnSway, AsksOnceAndReportsACancelledQuestion) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  auto stack = StartStack(800, 600);
  ASSERT_NE(stack, nullptr);
  testing::TempSysRoot root;
  DesktopEnvironment env(*stack);
  std::string detail;
  {
    CDesktopCast first;
    ASSERT_EQ(first.Ensure(&detail), CDesktopCast::State::kStarted) << detail << stack->Logs();
    EXPECT_EQ(stack->ChooserRuns(), 1);
  }
  {
    CDesktopCast second;
    ASSERT_EQ(second.Ensure(&detail), CDesktopCast::State::kStarted) << detail << stack->Logs();
    EXPECT_EQ(stack->ChooserRuns(), 1) << "the second run asked again";
  }
  // Without a token the question comes, and the presenter cancels it.
  CRegistryKey(platform::RegRoot::kCurrentUser, kProductKeyPath).DeleteValue(CDesktopCast::kRestoreTokenValue);
  stack->RefuseCasts(true);
  CDesktopCast refused;
  EXPECT_EQ(refused.Ensure(&detail), CDesktopCast::State::kRefused) << detail;
  platform::PublishedCast cast;
  EXPECT_FALSE(platform::FindPublishedCast(&cast));
}

// The engine library, loaded by the test driver in a Wayland session, streams the painter's drawing
// to the projector peer: the peer's picture is grim's pixel for pixel (lossless), and a mode change
// of the output gives the resolution-change frame and then the new picture. The whole-screen send
// after idle time is off, so that only what follows a resolution change can make the picture whole.
TEST(EngineOnWayland, StreamsTheDesktopAndFollowsAModeChange) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  constexpr int kW = 1024, kH = 768;
  Desktop desktop = StartDesktop(kW, kH);
  std::unique_ptr<WaylandStack>& stack = desktop.stack;
  std::unique_ptr<WaylandPainter>& painter = desktop.painter;
  ASSERT_NE(painter, nullptr);
  ASSERT_TRUE(painter->Rect(200, 150, 300, 200, 0xe0e0e0));
  ASSERT_TRUE(painter->Rect(220, 170, 120, 20, 0x101010));

  EngineSession s;
  ASSERT_TRUE(s.Start(*stack, kW, kH, {"--play", "0", "--param", "1305=0"})) << s.Errors(*stack);
  Peer& peer = s.peer();
  const fs::path dir = s.dir();
  ASSERT_TRUE(peer.WaitFrames("PJ1", 1, kFrameLimit));

  // The whole picture against grim's, once the stream is quiet. Only at the panel's size: a smaller
  // desktop is scaled up to the panel, which no exact comparison can judge.
  auto matches = [&]() {
    Comparison cmp;
    for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
      if (!peer.WaitStill("PJ1", 300ms, kFrameLimit)) break;
      int w = 0, h = 0;
      std::vector<std::uint32_t> px;
      const fs::path png = dir / "PJ1.png", ppm = dir / "screen.ppm";
      if (!stack->Capture(&w, &h, &px) || !WritePpm(ppm, w, h, px)) break;
      if (peer.Control("snapshot PJ1 " + png.string()).rfind("ok", 0) != 0) break;
      cmp = Compare(ppm, png);
      if (cmp.ok && cmp.equal) break;
      peer.WaitFrames("PJ1", peer.Frames("PJ1") + 1, 1s);
    }
    return cmp;
  };
  Comparison cmp = matches();
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_TRUE(peer.Events("resolution", "PJ1").empty());

  // A change drawn later reaches the projector.
  ASSERT_TRUE(painter->Rect(600, 500, 90, 60, 0xc04030));
  cmp = matches();
  EXPECT_TRUE(cmp.equal) << cmp.text;

  // The output's mode changes while it streams: the resolution-change frame, then the new picture.
  ASSERT_TRUE(stack->SetMode(800, 600)) << stack->Logs();
  ASSERT_TRUE(painter->WaitForSize(800, 600));
  // While the resolution-change frame does not come, the last box is drawn again (WaitRedrawing
  // says why).
  const auto resolutions = [&peer](std::size_t count) {
    return [&peer, count](std::chrono::milliseconds wait) { return peer.WaitEvent("resolution", "PJ1", wait, count); };
  };
  painter->WaitRedrawing(resolutions(1), 600, 500, 90, 60, 0xc04030, kFrameLimit);
  ASSERT_FALSE(peer.Events("resolution", "PJ1").empty()) << "the projector kept the old picture";
  const auto resolution = peer.Events("resolution", "PJ1");
  ASSERT_EQ(resolution.size(), 1u);
  // The peer numbers the resolution-change frame with the pictures: this many pictures means one
  // after it (one more would wait for a change that a still desktop never makes).
  ASSERT_TRUE(peer.WaitFrames("PJ1", static_cast<int>(JsonInt(resolution[0], "frame")), kFrameLimit));
  // What is drawn at the new size reaches the projector (scaled up to the panel: one pixel inside).
  ASSERT_TRUE(painter->Rect(30, 30, 100, 100, 0x40c060));
  bool shown = false;
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; !shown && std::chrono::steady_clock::now() < end;) {
    peer.WaitStill("PJ1", 300ms, kFrameLimit);
    const fs::path png = dir / "PJ1.png";
    if (peer.Control("snapshot PJ1 " + png.string()).rfind("ok", 0) != 0) break;
    Process probe;
    if (!probe.Start({"/usr/bin/python3", "-c",
                      "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                      "print('%02x%02x%02x' % im.getpixel((80, 80)))",
                      png.string()}))
      break;
    const auto line = probe.ReadLine(kAnswerLimit);
    probe.Wait(kAnswerLimit);
    shown = line && *line == "40c060";
    if (!shown) peer.WaitFrames("PJ1", peer.Frames("PJ1") + 1, 1s);
  }
  EXPECT_TRUE(shown) << "the drawing at the new size did not reach the projector";

  // Back to the panel's size: after the second resolution change the projector shows the whole
  // desktop as the client repainted it, pixel for pixel.
  ASSERT_TRUE(stack->SetMode(kW, kH)) << stack->Logs();
  ASSERT_TRUE(painter->WaitForSize(kW, kH));
  painter->WaitRedrawing(resolutions(2), 600, 500, 90, 60, 0xc04030, kFrameLimit);
  const auto back = peer.Events("resolution", "PJ1");
  ASSERT_EQ(back.size(), 2u) << "the projector kept the smaller picture";
  EXPECT_EQ(JsonInt(back[1], "width"), kW);
  // The peer numbers both resolution-change frames with the pictures: this many pictures means one
  // after the second.
  ASSERT_TRUE(peer.WaitFrames("PJ1", static_cast<int>(JsonInt(back[1], "frame")) - 1, kFrameLimit));
  cmp = matches();
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;

  // One question for the whole run.
  EXPECT_EQ(stack->ChooserRuns(), 1);
  EXPECT_EQ(s.End(), 0) << s.Errors(*stack);
  EXPECT_EQ(peer.Quit(), 0) << "the peer saw a protocol violation";
}

// Draws on `painter` until PJ1 has received `more` frames beyond `before`; false when none came.
bool DrawUntilFrames(WaylandPainter& painter, Peer& peer, int before, int more) {
  std::uint32_t colour = 0x203040;
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
    colour = (colour * 7 + 0x111111) & 0xFFFFFF;
    if (!painter.Rect(100, 100, 200, 150, colour)) return false;
    if (peer.WaitFrames("PJ1", before + more, 1s)) return true;
  }
  return false;
}

// Drawing on a still stream reaches no projector: the frames still due arrive, then changes drawn for
// a while (an observation window, not a wait for something to happen) bring none.
void ExpectNoPictures(WaylandPainter& painter, Peer& peer, const char* when) {
  ASSERT_TRUE(peer.WaitStill("PJ1", 1500ms, kFrameLimit));
  const int before = peer.Frames("PJ1");
  for (std::uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(painter.Rect(40 * static_cast<int>(i), 40, 30, 30, 0x404040 + 0x202020 * i));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(peer.Frames("PJ1"), before) << "a picture " << when;
}

// A projector in presentation mode on sway, which lists its windows to clients: no pictures while
// only an ordinary window is full screen; pictures while a presentation program (a painter with
// LibreOffice Impress's app id) shows its window full screen on the cast monitor; none again once it
// has closed.
TEST(EngineOnWayland, PresentationModeSendsOnlyWhileAShowIsFullScreen) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  constexpr int kW = 1024, kH = 768;
  auto stack = StartStack(kW, kH);
  ASSERT_NE(stack, nullptr);
  std::string why;
  auto painter = stack->StartPainter(&why);  // full screen, but no presentation program
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x305070));
  EngineSession s;
  ASSERT_TRUE(s.Start(*stack, kW, kH, {"--play", "0"})) << s.Errors(*stack);
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  ASSERT_TRUE(s.driver().WriteLine("present 0"));
  ASSERT_TRUE(s.driver().WaitFor("present 1", kAnswerLimit).has_value());
  ExpectNoPictures(*painter, s.peer(), "before the slide show");

  auto show = stack->StartPainter(&why, "libreoffice-impress");
  ASSERT_NE(show, nullptr) << why;
  EXPECT_TRUE(DrawUntilFrames(*show, s.peer(), s.peer().Frames("PJ1"), 2)) << "no pictures during the slide show\n"
                                                                           << s.Errors(*stack);
  show.reset();  // the show ends: its window closes
  ExpectNoPictures(*painter, s.peer(), "after the slide show");
  EXPECT_EQ(s.End(), 0) << s.Errors(*stack);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// A compositor that lists no windows to its clients (GNOME's does not; here one of ours that offers
// nothing at all, while the cast still comes from sway's portal): a projector in presentation mode
// is sent the screen as if a slide show ran, and the engine's log says once why.
TEST(EngineOnWayland, WithoutAWindowListPresentationModeSendsAndSaysWhy) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  constexpr int kW = 1024, kH = 768;
  Desktop desktop = StartDesktop(kW, kH);
  std::unique_ptr<WaylandStack>& stack = desktop.stack;
  std::unique_ptr<WaylandPainter>& painter = desktop.painter;
  ASSERT_NE(painter, nullptr);
  EngineSession s;
  const std::string socket = (s.dir() / "bare-wayland").string();
  Process bare;
  ASSERT_TRUE(bare.Start({AIRHOP_BARE_COMPOSITOR, socket}));
  ASSERT_TRUE(bare.WaitFor("ready", kAnswerLimit).has_value());
  ChannelLines global("RVCGLOBALLOG");
  ASSERT_TRUE(global.ok());
  ASSERT_TRUE(s.Start(*stack, kW, kH, {"--play", "0", "--presentation", "0"}, {{"WAYLAND_DISPLAY", socket}}))
      << s.Errors(*stack);
  EXPECT_TRUE(DrawUntilFrames(*painter, s.peer(), s.peer().Frames("PJ1"), 3)) << s.Errors(*stack);
  const std::regex said(R"(slide show cannot be seen \(the Wayland compositor lists no windows)");
  EXPECT_EQ(global.Count(said), 1);
  EXPECT_EQ(s.End(), 0) << s.Errors(*stack);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
  bare.Signal(SIGTERM);
  EXPECT_EQ(bare.Wait(kAnswerLimit).value_or(-99), 0);
}

// A monitor the cast does not show changes: a mode change of sway's second output, and a third
// output added, each reach the engine as a display change (the cast shows HEADLESS-1 alone).
TEST(EngineOnWayland, AChangeToAMonitorOutsideTheCastIsADisplayChange) {
  if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  constexpr int kW = 1024, kH = 768;
  Desktop desktop = StartDesktop(kW, kH);
  std::unique_ptr<WaylandStack>& stack = desktop.stack;
  std::unique_ptr<WaylandPainter>& painter = desktop.painter;
  ASSERT_NE(painter, nullptr);
  ASSERT_TRUE(stack->AddOutput("HEADLESS-2", 800, 600)) << stack->Logs();
  EngineSession s;
  ChannelLines global("RVCGLOBALLOG");
  ASSERT_TRUE(global.ok());
  ASSERT_TRUE(s.Start(*stack, kW, kH, {"--play", "0"})) << s.Errors(*stack);
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  const std::regex change(R"(WM_DISPLAYCHANGE w:1024 h:768 bpp:32)");
  ASSERT_EQ(global.Count(change), 0);
  auto waitChanges = [&](int count) {
    for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
      if (global.Count(change) >= count) return true;
      s.peer().WaitFrames("PJ1", s.peer().Frames("PJ1") + 1, 200ms);  // a bounded pause between looks
    }
    return false;
  };
  ASSERT_TRUE(stack->SetMode(640, 480, "HEADLESS-2")) << stack->Logs();
  EXPECT_TRUE(waitChanges(1)) << "the mode change of the second output did not reach the engine\n" << s.Errors(*stack);
  ASSERT_TRUE(stack->AddOutput("HEADLESS-3", 640, 480)) << stack->Logs();
  EXPECT_TRUE(waitChanges(2)) << "the output added did not reach the engine\n" << s.Errors(*stack);
  EXPECT_EQ(s.End(), 0) << s.Errors(*stack);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

}  // namespace
}  // namespace airhop::e2e
