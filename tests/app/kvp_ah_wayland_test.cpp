// KVP_AH on a Wayland desktop: the real main program with its manager and engine, started with the
// key naming the projectors, in the session of a headless sway of the test's own
// (tests/support/wayland_stack.h: its compositor, session bus, PipeWire and the real screen-cast
// portal with the wlroots back end), streaming a Wayland client's drawing to the projector peer.
// The program's own windows go to the world's X server, as a desktop's Xwayland would show them;
// the screen comes from the portal alone. Needs root; skips, saying why, where namespaces cannot be
// made or a program of the desktop is missing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/kvp_ah_world.h"
#include "tests/support/wayland_stack.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using testing::WaylandStack;
namespace fs = std::filesystem;

// Bounds of failures only.
constexpr auto kFrameLimit = 60s;
// The projector's panel, and the desktop's size: its picture is the desktop's pixel for pixel.
constexpr int kPanelW = 1024, kPanelH = 768;

// The rectangles' area of a peer's frame event: the sum of w*h over its "rects".
long RectArea(const std::string& frame) {
  long area = 0;
  for (std::size_t at = frame.find("\"w\": "); at != std::string::npos; at = frame.find("\"w\": ", at + 1)) {
    long w = 0, h = 0;
    if (std::sscanf(frame.c_str() + at, "\"w\": %ld, \"h\": %ld", &w, &h) == 2) area += w * h;
  }
  return area;
}

class KvpAhWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string missing = WaylandStack::MissingProgram(); !missing.empty()) GTEST_SKIP() << missing;
  }
  void TearDown() override {
    if (program_.pid() > 0 && !program_.Wait(0ms).has_value()) program_.Signal(SIGKILL);
    if (!HasFatalFailure() && !IsSkipped()) EXPECT_EQ(world_.peer().Stop(), 0) << world_.peer().Errors();
  }

  std::string ProgramErrors() const {
    std::ifstream in(world_.root() / "kvp_ah.stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) +
           (stack_ ? stack_->Logs() : std::string());
  }
  testing::ProjectorLan& lan() { return world_.projectors(); }
  std::vector<std::string> Frames() { return lan().Events("frame", "PJ1"); }
  std::vector<std::string> Resolutions() { return lan().Events("resolution", "PJ1"); }
  bool WaitResolutions(std::size_t count) { return lan().WaitEvents("resolution", "PJ1", count, kFrameLimit); }
  // The same after a mode change of the cast output, with the painter's last box drawn again while
  // the frame does not come (WaylandPainter::WaitRedrawing says why): the box the test draws.
  bool WaitResolutions(std::size_t count, testing::WaylandPainter& painter) {
    return painter.WaitRedrawing(
        [&](std::chrono::milliseconds wait) { return lan().WaitEvents("resolution", "PJ1", count, wait); }, 600, 500,
        90, 60, 0xc04030, kFrameLimit);
  }
  // Writes grim's picture of the desktop, now, as a PPM.
  bool Grab(const fs::path& ppm) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    return stack_->Capture(&w, &h, &px) && e2e::WritePpm(ppm, w, h, px);
  }
  e2e::Comparison WaitMatchesDesktop() {
    return lan().WaitMatches("PJ1", [this](const fs::path& ppm) { return Grab(ppm); }, kFrameLimit);
  }
  // The peer's picture right after its frame number `frame` (its per-frame snapshot, once written).
  std::optional<fs::path> SnapshotOf(long frame) {
    const auto line = world_.peer().WaitForEvent(
        "snapshot",
        [&](const std::string& l) {
          return testing::JsonString(l, "projector") == "PJ1" && e2e::JsonInt(l, "frame") == frame;
        },
        kFrameLimit);
    if (!line) return std::nullopt;
    return fs::path(testing::JsonString(*line, "path"));
  }
  // A still desktop is sent whole once more after a few idle seconds, in pieces, one a cycle (the
  // engine's idle rule). Waits until that has gone out after the frames the desktop's last change
  // caused and the stream is quiet; the index in Frames() of its first frame, none when it did not
  // come. From then on only a new change makes a frame, so the first frame after a drawing is the
  // one that change caused; and the frame before it is the picture the change left, before the idle
  // send could mend it. The idle send is found by the pause before it (the frames of a change come
  // together) and its area, the whole panel; both after the peer's frame number `after` (a change's
  // first frame after a quiet spell is whole too).
  std::optional<std::size_t> WaitIdleSend(long after = 0) {
    for (const auto end = std::chrono::steady_clock::now() + kFrameLimit; std::chrono::steady_clock::now() < end;) {
      if (!lan().WaitStill("PJ1", 500ms, kFrameLimit)) return std::nullopt;
      const auto frames = Frames();
      long area = 0;
      for (std::size_t i = frames.size(); i-- > 1 && e2e::JsonInt(frames[i - 1], "frame") > after;) {
        area += RectArea(frames[i]);
        const double pause = std::stod(testing::JsonField(frames[i], "elapsed")) -
                             std::stod(testing::JsonField(frames[i - 1], "elapsed"));
        if (pause >= 2.0) {
          if (area >= static_cast<long>(kPanelW) * kPanelH) return i;
          break;
        }
      }
      world_.WaitFrames("PJ1", frames.size() + 1, 1s);
    }
    return std::nullopt;
  }
  // Ends KVP_AH as the key's removal does; its exit status.
  std::optional<int> RemoveKey() {
    world_.WriteDrives(false);
    return program_.Wait(kFrameLimit);
  }

  testing::KvpAhWorld world_;
  std::unique_ptr<WaylandStack> stack_;
  e2e::Process program_;
};

// The projector shows the desktop as grim sees it, pixel for pixel; a box drawn on the still desktop
// is in the first picture the projector gets after it; an output mode change gives the
// resolution-change frame and then the new picture; the desktop asked the presenter once; pulling
// the key ends the program cleanly and closes the session.
TEST_F(KvpAhWaylandTest, StreamsTheDesktopFollowsADrawingAndAModeChange) {
  std::string why;
  stack_ = WaylandStack::Start({kPanelW, kPanelH}, &why);
  ASSERT_NE(stack_, nullptr) << why;
  auto painter = stack_->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x305070));
  ASSERT_TRUE(painter->Rect(200, 150, 300, 200, 0xe0e0e0));
  ASSERT_TRUE(painter->Rect(220, 170, 120, 20, 0x101010));

  const fs::path frames = world_.root() / "frames";
  fs::create_directories(frames);
  // PJ1 takes resolution changes and lossless encodings only (no JPEG), so that every picture it
  // gets can be compared exactly; it keeps each frame's picture.
  ASSERT_EQ(world_.Build({"1024x768x24", false, ",dynamic_resolution=1,encodings=RAW32+ZLIB+LZO",
                          {"--snapshot-dir", frames.string(), "--snapshot-every", "1"}}),
            "");
  // The desktop's session, but the world's X server for the program's windows (DISPLAY stays).
  for (const auto& [name, value] : stack_->Environment())
    if (name != "DISPLAY") world_.SetEnvironment(name, value);
  ASSERT_TRUE(world_.Run(program_, {}, world_.root() / "kvp_ah.stderr"));
  ASSERT_TRUE(world_.WaitFrames("PJ1", 1)) << ProgramErrors();

  e2e::Comparison cmp = WaitMatchesDesktop();
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << cmp.text << "\n" << ProgramErrors();
  EXPECT_TRUE(Resolutions().empty());
  EXPECT_EQ(stack_->ChooserRuns(), 1);

  // A box drawn on the still desktop: the first frame after it holds it, whole.
  ASSERT_TRUE(WaitIdleSend().has_value()) << "the stream did not settle";
  const std::size_t before = Frames().size();
  ASSERT_TRUE(painter->Rect(600, 500, 90, 60, 0xc04030));
  const fs::path drawn = world_.root() / "drawn.ppm";
  ASSERT_TRUE(Grab(drawn));
  ASSERT_TRUE(world_.WaitFrames("PJ1", before + 1, kFrameLimit)) << "the drawing did not reach the projector";
  const auto first = SnapshotOf(e2e::JsonInt(Frames()[before], "frame"));
  ASSERT_TRUE(first.has_value());
  cmp = e2e::Compare(drawn, *first);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << "the first frame after the drawing: " << cmp.text;

  // The output's mode changes while it streams: the resolution-change frame, then pictures of the
  // smaller desktop (scaled up to the panel).
  ASSERT_TRUE(stack_->SetMode(800, 600)) << stack_->Logs();
  ASSERT_TRUE(painter->WaitForSize(800, 600));
  ASSERT_TRUE(WaitResolutions(1, *painter)) << "the projector kept the old picture\n" << ProgramErrors();
  const long changed = e2e::JsonInt(Resolutions()[0], "frame");
  // The peer numbers the resolution-change frame with the pictures.
  ASSERT_TRUE(world_.WaitFrames("PJ1", static_cast<std::size_t>(changed), kFrameLimit));

  // Back to the panel's size: the second resolution-change frame, then the whole desktop as the
  // client repainted it, pixel for pixel, in the picture the change left (before the idle send).
  ASSERT_TRUE(stack_->SetMode(kPanelW, kPanelH)) << stack_->Logs();
  ASSERT_TRUE(painter->WaitForSize(kPanelW, kPanelH));
  ASSERT_TRUE(WaitResolutions(2, *painter)) << "the projector kept the smaller picture\n" << ProgramErrors();
  const auto back = Resolutions();
  EXPECT_EQ(e2e::JsonInt(back[1], "width"), kPanelW);
  EXPECT_EQ(e2e::JsonInt(back[1], "height"), kPanelH);
  const auto idle = WaitIdleSend(e2e::JsonInt(back[1], "frame"));
  ASSERT_TRUE(idle.has_value()) << "the stream did not settle";
  const long settled = e2e::JsonInt(Frames()[*idle - 1], "frame");
  ASSERT_GT(settled, e2e::JsonInt(back[1], "frame")) << "no picture between the resolution change and the idle send";
  const fs::path after = world_.root() / "after.ppm";
  ASSERT_TRUE(Grab(after));
  const auto picture = SnapshotOf(settled);
  ASSERT_TRUE(picture.has_value());
  cmp = e2e::Compare(after, *picture);
  ASSERT_TRUE(cmp.ok) << cmp.text;
  EXPECT_TRUE(cmp.equal) << "the picture after the mode change: " << cmp.text;
  cmp = WaitMatchesDesktop();
  EXPECT_TRUE(cmp.equal) << cmp.text;

  // One question for the whole run; nothing at the second projector.
  EXPECT_EQ(stack_->ChooserRuns(), 1);
  EXPECT_EQ(lan().Count("session", "PJ2"), 0u);
  EXPECT_EQ(RemoveKey(), std::optional<int>(0)) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
}

// A monitor the cast does not show changes mode while the program streams: the engine takes it for a
// display change (WM_DISPLAYCHANGE on Windows) and carries out a resolution change, which the
// projector sees as its resolution-change frame; pictures go on.
TEST_F(KvpAhWaylandTest, AModeChangeOfTheSecondOutputIsADisplayChange) {
  std::string why;
  stack_ = WaylandStack::Start({kPanelW, kPanelH}, &why);
  ASSERT_NE(stack_, nullptr) << why;
  auto painter = stack_->StartPainter(&why);
  ASSERT_NE(painter, nullptr) << why;
  ASSERT_TRUE(painter->Fill(0x305070));
  ASSERT_TRUE(stack_->AddOutput("HEADLESS-2", 800, 600)) << stack_->Logs();
  ASSERT_EQ(world_.Build({"1024x768x24", false, ",dynamic_resolution=1,encodings=RAW32+ZLIB+LZO"}), "");
  for (const auto& [name, value] : stack_->Environment())
    if (name != "DISPLAY") world_.SetEnvironment(name, value);
  ASSERT_TRUE(world_.Run(program_, {}, world_.root() / "kvp_ah.stderr"));
  ASSERT_TRUE(world_.WaitFrames("PJ1", 1)) << ProgramErrors();
  ASSERT_TRUE(WaitIdleSend().has_value()) << "the stream did not settle";
  EXPECT_TRUE(Resolutions().empty());

  ASSERT_TRUE(stack_->SetMode(640, 480, "HEADLESS-2")) << stack_->Logs();
  ASSERT_TRUE(WaitResolutions(1)) << "the mode change of the second output did not reach the engine\n"
                                  << ProgramErrors();
  EXPECT_EQ(e2e::JsonInt(Resolutions()[0], "width"), kPanelW);
  // (grim's picture now holds both outputs: a drawing reaching the projector stands for the match.)
  const std::size_t before = Frames().size();
  ASSERT_TRUE(painter->Rect(600, 500, 90, 60, 0xc04030));
  EXPECT_TRUE(world_.WaitFrames("PJ1", before + 1, kFrameLimit)) << "no picture after the display change";
  EXPECT_EQ(RemoveKey(), std::optional<int>(0)) << ProgramErrors();
  EXPECT_TRUE(world_.SessionClosed());
}

}  // namespace
}  // namespace airhop
