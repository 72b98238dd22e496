// The engine on an X screen cut into RandR monitors, and on a screen whose size changes while it
// streams, end to end: an Xvfb of the test's own, the engine library loaded by the test driver as the
// main program loads it, and the projector peer on host 2 of the test's private network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/e2e_support.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

namespace airhop::e2e {
namespace {

using namespace std::chrono_literals;

// Bounds of failures only.
constexpr auto kFrameLimit = 60s;
constexpr auto kAnswerLimit = 30s;
// The projector's panel: the size of each monitor, so that its picture is the monitor's pixel for pixel.
constexpr int kPanelW = 1024, kPanelH = 768;

struct Area {
  int x, y, w, h;
};

// One session on its own X server: the painted screen, the peer with PJ1 and the driver.
class MonitorSession {
 public:
  // `screen` is the X screen's size ("2048x768x24"); `split` cuts it into LEFT (display 1) and
  // RIGHT (display 0, RandR's primary), side by side. `dynamic`: PJ1 takes resolution changes.
  MonitorSession(const std::string& screen, bool split, bool dynamic = true) : x_({screen}), dynamic_(dynamic) {
    dir_ = root_.path() / "e2e";
    fs::create_directories(dir_);
    if (!x_.ok()) return;
    if (split) {
      int w = 0, h = 0;
      std::sscanf(screen.c_str(), "%dx%d", &w, &h);
      if (!x_.SplitFirstScreen(w, h)) return;
    }
    painter_ = std::make_unique<Painter>(x_.display(), 0);
    if (!painter_->ok()) return;
    painter_->Draw(1);
    const std::string address = testing::PrivateNetwork::Get().HostText(2);
    std::ostringstream json;
    json << "{\"projectors\": [{\"address\": \"" << address
         << "\", \"name\": \"PJ1\", \"audio\": \"none\", \"platform\": 9, \"rect_header_bits\": 16, "
         << "\"dynamic_resolution\": " << (dynamic ? 1 : 0) << ", "
         << "\"preset\": {\"mode\": 0, \"crypt\": 0, \"key\": \"12345678\", \"width\": " << kPanelW
         << ", \"height\": " << kPanelH << ", \"bpp\": 32}}]}";
    peer_ = std::make_unique<Peer>(dir_ / "peer", json.str());
    engine_ = EngineCopy(dir_ / "engine", "");
    ok_ = peer_->ok();
  }

  ~MonitorSession() {
    if (::testing::Test::HasFailure()) {
      const fs::path keep = fs::temp_directory_path() / ("airhop-e2e-" + std::to_string(::getpid()));
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
        if (!e.is_regular_file() || e.path().extension() == ".so") continue;
        const fs::path to = keep / fs::relative(e.path(), dir_);
        fs::create_directories(to.parent_path(), ec);
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
      }
      std::fprintf(stderr, "files of the failed session: %s\n", keep.c_str());
    }
  }

  bool ok() const { return ok_; }
  testing::Xvfb& x() { return x_; }
  Painter& painter() { return *painter_; }
  Peer& peer() { return *peer_; }
  Process& driver() { return driver_; }

  // Starts the driver with PJ1 on `display`, playing; true once connected.
  bool StartDriver(int display, const std::vector<std::string>& extra = {}) {
    const std::string address = testing::PrivateNetwork::Get().HostText(2);
    const fs::path block = dir_ / "block0.bin";
    if (!WriteBlock(block, address + ",audio=none,platform=9,rect_header_bits=16,dynamic_resolution=" +
                               (dynamic_ ? "1" : "0")))
      return false;
    std::vector<std::string> argv = {(testing::BinDir().parent_path() / "tests" / "rvpc_driver").string(),
                                     "--engine", engine_.string(), "--stdin", "--seconds", "0", "--poll-ms", "100",
                                     "--projector",
                                     address + ",adapter=" + testing::PrivateNetwork::Get().HostText(1) +
                                         ",display=" + std::to_string(display) + ",cap=" + block.string(),
                                     "--play", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::map<std::string, std::string> env = {{"DISPLAY", x_.display()},
                                                     {"AIRHOP_SYSROOT", root_.path().string()},
                                                     {testing::kSessionBusVariable, testing::NoSessionBus(dir_)}};
    if (!driver_.Start(argv, env, dir_ / "driver.stderr")) return false;
    return driver_.WaitFor("connect 1", kFrameLimit).has_value();
  }

  int EndDriver() {
    driver_.WriteLine("quit");
    return driver_.Wait(kAnswerLimit).value_or(-99);
  }

  // PJ1's framebuffer against `area` of the screen.
  Comparison CompareWith(const Area& area) {
    const fs::path png = dir_ / "PJ1.png";
    const fs::path ppm = dir_ / "screen.ppm";
    const std::string answer = peer_->Control("snapshot PJ1 " + png.string());
    if (answer.rfind("ok", 0) != 0 || !painter_->GrabArea(ppm, area.x, area.y, area.w, area.h)) return {};
    return Compare(ppm, png);
  }

  // Where PJ1's picture differs from `area` of the screen as the X server holds it (which has no
  // pointer in it): "left top right bottom", "none", or empty when it could not be told.
  std::string DifferenceBox(const Area& area) {
    const fs::path png = dir_ / "PJ1.png";
    const fs::path ppm = dir_ / "screen.ppm";
    if (peer_->Control("snapshot PJ1 " + png.string()).rfind("ok", 0) != 0 ||
        !painter_->GrabArea(ppm, area.x, area.y, area.w, area.h))
      return {};
    Process probe;
    if (!probe.Start({"/usr/bin/python3", "-c",
                      "import sys; from PIL import Image, ImageChops\n"
                      "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
                      "box = ImageChops.difference(a, b).getbbox()\n"
                      "print('none' if box is None else '%d %d %d %d' % box)",
                      png.string(), ppm.string()}))
      return {};
    const auto line = probe.ReadLine(kAnswerLimit);
    probe.Wait(kAnswerLimit);
    return line.value_or("");
  }

  // Waits until PJ1's picture differs from `area` of the screen exactly in `box`, looking whenever
  // the stream has been quiet a while; the last box seen when the limit came first.
  std::string WaitDifferenceBox(const Area& area, const std::string& box) {
    std::string seen;
    for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
      if (!peer_->WaitStill("PJ1", 300ms, kFrameLimit)) break;
      seen = DifferenceBox(area);
      if (seen == box) break;
      peer_->WaitFrames("PJ1", peer_->Frames("PJ1") + 1, 1s);
    }
    return seen;
  }

  // Waits until PJ1 shows `area` exactly, comparing whenever the stream has been quiet a while; the
  // last comparison when the limit came first.
  Comparison WaitMatches(const Area& area) {
    const auto end = std::chrono::steady_clock::now() + kFrameLimit;
    Comparison cmp;
    while (std::chrono::steady_clock::now() < end) {
      if (!peer_->WaitStill("PJ1", 300ms, kFrameLimit)) break;
      cmp = CompareWith(area);
      if (cmp.ok && cmp.equal) break;
      peer_->WaitFrames("PJ1", peer_->Frames("PJ1") + 1, 1s);
    }
    return cmp;
  }

 private:
  testing::TempSysRoot root_;
  fs::path dir_;
  testing::Xvfb x_;
  std::unique_ptr<Painter> painter_;
  std::unique_ptr<Peer> peer_;
  fs::path engine_;
  Process driver_;
  bool dynamic_ = true;
  bool ok_ = false;
};

constexpr Area kRight{kPanelW, 0, kPanelW, kPanelH};
constexpr Area kLeft{0, 0, kPanelW, kPanelH};

// The primary monitor alone reaches the projector; when it moves, and when it changes size, the
// projector gets the resolution-change frame and then the picture of the monitor where it now is.
TEST(EngineMonitorsE2eTest, ThePrimaryMonitorAloneFollowedWhenItMovesOrResizes) {
  MonitorSession s("2048x768x24", true);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(0));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  s.painter().Draw(2);
  Comparison cmp = s.WaitMatches(kRight);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_TRUE(s.peer().Events("resolution", "PJ1").empty());

  // Moved half a monitor to the left: the same size, other pixels.
  constexpr Area kMoved{kPanelW / 2, 0, kPanelW, kPanelH};
  ASSERT_TRUE(s.x().SetMonitor("RIGHT", kMoved.x, kMoved.y, kMoved.w, kMoved.h, true));
  ASSERT_TRUE(s.peer().WaitEvent("resolution", "PJ1", kFrameLimit));
  auto resolution = s.peer().Events("resolution", "PJ1");
  ASSERT_EQ(resolution.size(), 1u);
  EXPECT_EQ(JsonInt(resolution[0], "width"), kPanelW);
  // The peer numbers the resolution-change frame with the pictures: this many pictures means one after it.
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", static_cast<int>(JsonInt(resolution[0], "frame")), kFrameLimit));
  cmp = s.WaitMatches(kMoved);
  EXPECT_TRUE(cmp.equal) << cmp.text;

  // Resized: a mode change, carried out however soon after the move it comes.
  ASSERT_TRUE(s.x().SetMonitor("RIGHT", kPanelW, 0, kPanelW / 2, kPanelH / 2, true));
  for (const auto end = std::chrono::steady_clock::now() + kFrameLimit;
       s.peer().Events("resolution", "PJ1").size() < 2 && std::chrono::steady_clock::now() < end;)
    s.peer().WaitEvent("resolution", "PJ1", 1s);
  resolution = s.peer().Events("resolution", "PJ1");
  ASSERT_EQ(resolution.size(), 2u);
  // A change inside the monitor's new place reaches the projector after the resolution change.
  const int after = static_cast<int>(JsonInt(resolution[1], "frame"));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", after + 1, kFrameLimit));
  const int before = s.peer().Frames("PJ1");
  s.painter().Box(kPanelW + 10, 10, 64, 64, 0x4080C0);
  EXPECT_TRUE(s.peer().WaitFrames("PJ1", before + 1, kFrameLimit));
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// A display that is not the primary one follows every change drawn on it, also after the idle rule
// sent it whole (shortened here to 200 ms by the whole-screen idle parameter).
TEST(EngineMonitorsE2eTest, TheSecondMonitorFollowsEveryChange) {
  MonitorSession s("2048x768x24", true);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(1, {"--param", "1306=200"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  Comparison cmp = s.WaitMatches(kLeft);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Past the idle rule: the stream has been quiet longer than it.
    ASSERT_TRUE(s.peer().WaitStill("PJ1", 1500ms, kFrameLimit));
    s.painter().Box(100 + 200 * round, 100, 120, 90, 0x102030u * static_cast<std::uint32_t>(round + 2));
    cmp = s.WaitMatches(kLeft);
    EXPECT_TRUE(cmp.equal) << cmp.text;
  }
  // Nothing drawn on the primary monitor reaches this projector.
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// The pointer over a display that is not the primary one: DAMAGE reports no pointer move, yet each
// move (a mouse's, through XTest) shows the pointer at its new place in that display's picture, and
// its old place as the screen has it.
TEST(EngineMonitorsE2eTest, ThePointerMovedOverTheSecondMonitorShowsWhereItIs) {
  MonitorSession s("2048x768x24", true);
  ASSERT_TRUE(s.ok());
  constexpr int kSide = 16;
  s.painter().ShowPointer(kSide, 0xFF0000);
  s.painter().MovePointer(kPanelW + 500, 300);  // over the primary monitor
  ASSERT_TRUE(s.StartDriver(1));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  EXPECT_EQ(s.WaitDifferenceBox(kLeft, "none"), "none") << "the pointer is not over this monitor yet";
  struct Place {
    int x, y;
  };
  for (const Place& p : {Place{300, 200}, Place{700, 500}, Place{710, 505}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    s.painter().MovePointer(p.x, p.y);
    const std::string box = std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.x + kSide) + " " +
                            std::to_string(p.y + kSide);
    EXPECT_EQ(s.WaitDifferenceBox(kLeft, box), box);
  }
  // Back over the primary monitor: this one's picture is the screen's again.
  s.painter().MovePointer(kPanelW + 100, 100);
  EXPECT_EQ(s.WaitDifferenceBox(kLeft, "none"), "none");
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// A screen made smaller while it streams: a projector that takes resolution changes gets the
// resolution-change frame and then the picture of the smaller screen; one that does not ends the
// session with the engine's error, which the main program sees. Never a picture that stays as it
// was while the engine says it streams.
class ScreenMadeSmallerTest : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenMadeSmallerTest, IsFollowedOrEndsWithAnError) {
  const bool dynamic = GetParam();
  MonitorSession s("1024x768x24", false, dynamic);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(0));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  ASSERT_TRUE(s.peer().WaitStill("PJ1", 300ms, kFrameLimit));
  ASSERT_TRUE(s.x().ShrinkFirstScreen(800, 600));
  if (dynamic) {
    ASSERT_TRUE(s.peer().WaitEvent("resolution", "PJ1", kFrameLimit)) << "the projector kept the old picture";
    const auto resolution = s.peer().Events("resolution", "PJ1");
    ASSERT_TRUE(s.peer().WaitFrames("PJ1", static_cast<int>(JsonInt(resolution[0], "frame")) + 1, kFrameLimit));
    // The new picture follows what is drawn on the smaller screen.
    ASSERT_TRUE(s.peer().WaitStill("PJ1", 300ms, kFrameLimit));
    const int before = s.peer().Frames("PJ1");
    s.painter().Box(700, 500, 64, 64, 0xC08040);
    EXPECT_TRUE(s.peer().WaitFrames("PJ1", before + 1, kFrameLimit));
    EXPECT_EQ(s.EndDriver(), 0);
  } else {
    // Status 3 with the display error's code; the driver, as the main program, then ends the session.
    ASSERT_TRUE(s.driver().WaitFor("status 3", kFrameLimit).has_value()) << "the engine went on as if streaming";
    ASSERT_TRUE(s.driver().WaitFor("end status=3 error=2", kFrameLimit).has_value());
    s.driver().Wait(kAnswerLimit);
  }
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

// After a resolution change the projector shows the whole screen as it now is, also what the
// desktop repainted at the new size before the engine noticed the change. The screen is made as small
// as the panel, so that the picture is the screen's pixel for pixel (a smaller one is scaled up).
// The whole-screen send after idle time is off: only the picture that follows the resolution change
// can bring the screen whole.
TEST(EngineMonitorsE2eTest, TheWholeScreenFollowsAResize) {
  MonitorSession s("1280x1024x24", false);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.StartDriver(0, {"--param", "1305=0"}));
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", 1, kFrameLimit));
  ASSERT_TRUE(s.peer().WaitStill("PJ1", 300ms, kFrameLimit));
  ASSERT_TRUE(s.x().ShrinkFirstScreen(kPanelW, kPanelH));
  s.painter().Draw(7);
  ASSERT_TRUE(s.peer().WaitEvent("resolution", "PJ1", kFrameLimit)) << "the projector kept the old picture";
  const auto resolution = s.peer().Events("resolution", "PJ1");
  ASSERT_EQ(resolution.size(), 1u);
  EXPECT_EQ(JsonInt(resolution[0], "width"), kPanelW);
  // The peer numbers the resolution-change frame with the pictures: this many pictures means one after it.
  ASSERT_TRUE(s.peer().WaitFrames("PJ1", static_cast<int>(JsonInt(resolution[0], "frame")), kFrameLimit));
  const Comparison cmp = s.WaitMatches(kLeft);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text;
  EXPECT_EQ(s.EndDriver(), 0);
  EXPECT_EQ(s.peer().Quit(), 0) << "the peer saw a protocol violation";
}

INSTANTIATE_TEST_SUITE_P(Smaller, ScreenMadeSmallerTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ProjectorTakesTheChange" : "ProjectorCannotTakeIt");
                         });

}  // namespace
}  // namespace airhop::e2e
