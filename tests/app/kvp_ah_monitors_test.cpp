// KVP_AH on a presenter's screen as it changes: the real main program with its manager and engine,
// started by hand with the key naming the projectors, on an Xvfb of the test's own whose screen is
// cut into two RandR monitors or made smaller while it streams, and the projector peer.
// Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/kvp_ah_world.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;

// Bounds of failures only.
constexpr auto kFrameLimit = 60s;
// The projector's panel: the size of each monitor, so that its picture is the monitor's pixel for pixel.
constexpr int kPanelW = 1024, kPanelH = 768;

struct Area {
  int x, y, w, h;
};

class KvpAhMonitorsTest : public ::testing::Test {
 protected:
  // The world with `options`; KVP_AH started and PJ1's first frames arrived.
  void Start(const testing::ProjectorLan::Options& options) {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(world_.Build(options), "");
    ASSERT_TRUE(world_.Run(program_, {}, world_.root() / "kvp_ah.stderr"));
    ASSERT_TRUE(world_.WaitFrames("PJ1", 2)) << ProgramErrors();
  }
  void TearDown() override {
    if (program_.pid() > 0 && !program_.Wait(0ms).has_value()) program_.Signal(SIGKILL);
    if (!HasFatalFailure() && !IsSkipped()) EXPECT_EQ(world_.peer().Stop(), 0) << world_.peer().Errors();
  }

  std::string ProgramErrors() const {
    std::ifstream in(world_.root() / "kvp_ah.stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Resolutions() { return lan().Events("resolution", "PJ1"); }
  // Waits until PJ1 has had `count` resolution-change frames.
  bool WaitResolutions(std::size_t count) { return lan().WaitEvents("resolution", "PJ1", count, kFrameLimit); }
  // Waits for the first frame after the resolution-change frame `line`.
  bool WaitFrameAfter(const std::string& line) {
    return world_.WaitFrames("PJ1", static_cast<std::size_t>(e2e::JsonInt(line, "frame")) + 1, kFrameLimit);
  }
  e2e::Comparison WaitMatches(const Area& a) { return lan().WaitMatches("PJ1", a.x, a.y, a.w, a.h, kFrameLimit); }
  // Ends KVP_AH as the key's removal does; its exit status.
  std::optional<int> RemoveKey() {
    world_.WriteDrives(false);
    return program_.Wait(kFrameLimit);
  }
  testing::ProjectorLan& lan() { return world_.projectors(); }

  testing::KvpAhWorld world_;
  e2e::Process program_;
};

// The projector shows the primary monitor alone, pixel for pixel; when the monitor moves, and when
// it changes size, the projector gets the resolution-change frame and then the picture of the
// monitor where it now is.
TEST_F(KvpAhMonitorsTest, ThePrimaryMonitorAloneFollowedWhenItMovesOrResizes) {
  ASSERT_NO_FATAL_FAILURE(Start({"2048x768x24", true, ",dynamic_resolution=1"}));
  world_.painter().Draw(2);
  constexpr Area kRight{kPanelW, 0, kPanelW, kPanelH};
  e2e::Comparison cmp = WaitMatches(kRight);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text << "\n" << ProgramErrors();
  EXPECT_TRUE(Resolutions().empty());

  // Moved half a monitor to the left: the same size, other pixels.
  constexpr Area kMoved{kPanelW / 2, 0, kPanelW, kPanelH};
  ASSERT_TRUE(world_.server().SetMonitor("RIGHT", kMoved.x, kMoved.y, kMoved.w, kMoved.h, true));
  ASSERT_TRUE(WaitResolutions(1)) << "the projector kept the old picture";
  auto resolution = Resolutions();
  EXPECT_EQ(e2e::JsonInt(resolution[0], "width"), kPanelW);
  ASSERT_TRUE(WaitFrameAfter(resolution[0]));
  cmp = WaitMatches(kMoved);
  EXPECT_TRUE(cmp.equal) << cmp.text;

  // Resized: a mode change, carried out however soon after the move it comes.
  ASSERT_TRUE(world_.server().SetMonitor("RIGHT", kPanelW, 0, kPanelW / 2, kPanelH / 2, true));
  ASSERT_TRUE(WaitResolutions(2));
  resolution = Resolutions();
  ASSERT_TRUE(WaitFrameAfter(resolution[1]));
  // A change inside the monitor's new place reaches the projector after the resolution change.
  ASSERT_TRUE(lan().WaitStill("PJ1", 300ms, kFrameLimit));
  const std::size_t before = lan().Count("frame", "PJ1");
  world_.painter().Box(kPanelW + 10, 10, 64, 64, 0x4080C0);
  EXPECT_TRUE(world_.WaitFrames("PJ1", before + 1, kFrameLimit));
  EXPECT_EQ(lan().Count("session", "PJ2"), 0u);

  EXPECT_EQ(RemoveKey(), std::optional<int>(0)) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
}

// A screen made smaller while it streams: a projector that takes resolution changes gets the
// resolution-change frame and then the picture of the smaller screen; with one that does not, the
// engine ends the session with its error and KVP_AH ends it. Never a picture that stays as it was
// while the session goes on.
class KvpAhScreenMadeSmallerTest : public KvpAhMonitorsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KvpAhScreenMadeSmallerTest, IsFollowedOrEndsTheSession) {
  const bool dynamic = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({"1024x768x24", false, dynamic ? ",dynamic_resolution=1" : ""}));
  ASSERT_TRUE(lan().WaitStill("PJ1", 300ms, kFrameLimit));
  ASSERT_TRUE(world_.server().ShrinkFirstScreen(800, 600));
  if (dynamic) {
    ASSERT_TRUE(WaitResolutions(1)) << "the projector kept the old picture";
    ASSERT_TRUE(WaitFrameAfter(Resolutions()[0]));
    // The new picture follows what is drawn on the smaller screen.
    ASSERT_TRUE(lan().WaitStill("PJ1", 300ms, kFrameLimit));
    const std::size_t before = lan().Count("frame", "PJ1");
    world_.painter().Box(700, 500, 64, 64, 0xC08040);
    EXPECT_TRUE(world_.WaitFrames("PJ1", before + 1, kFrameLimit));
    EXPECT_EQ(RemoveKey(), std::optional<int>(0)) << ProgramErrors();
    EXPECT_TRUE(world_.SessionClosed());
  } else {
    // The engine's status 3 ends the session after the main program's grace period, and the program.
    EXPECT_TRUE(world_.SessionClosed("PJ1", kFrameLimit)) << "the session went on with the old picture\n" << ProgramErrors();
    EXPECT_TRUE(Resolutions().empty());
    EXPECT_EQ(program_.Wait(kFrameLimit), std::optional<int>(0)) << ProgramErrors();
  }
}

INSTANTIATE_TEST_SUITE_P(Smaller, KvpAhScreenMadeSmallerTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ProjectorTakesTheChange" : "ProjectorCannotTakeIt");
                         });

}  // namespace
}  // namespace airhop
