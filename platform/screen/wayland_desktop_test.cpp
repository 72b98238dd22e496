#include "platform/screen/wayland_desktop.h"
#include "platform/screen/wayland_screen.h"

#include <gtest/gtest.h>

#include <functional>

namespace airhop::platform {
namespace {

// Two monitors side by side, the right one scaled by 2 (its logical size half its mode).
const std::vector<WaylandOutput> kOutputs = {
    {"LEFT", 0, 0, 1920, 1080, 1920, 1080},
    {"RIGHT", 1920, 0, 1280, 720, 2560, 1440},
};

TEST(CastOutputNames, PicksTheMonitorsTheCastSaysItShows) {
  struct Case {
    const char* what;
    std::vector<CastStream> streams;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"placed, logical size", {{1, 1920, 0, 1280, 720}}, {"RIGHT"}},
      {"placed, size in pixels", {{1, 1920, 0, 2560, 1440}}, {"RIGHT"}},
      {"placed, no size said", {{1, 0, 0, 0, 0}}, {"LEFT"}},
      {"both", {{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1280, 720}}, {"LEFT", "RIGHT"}},
      // A monitor at the place the cast names but of another size is another monitor.
      {"place without the size", {{1, 0, 0, 800, 600}}, {"LEFT", "RIGHT"}},
      {"nothing matches: every monitor", {{1, 5000, 0, 0, 0}}, {"LEFT", "RIGHT"}},
      {"no streams: every monitor", {}, {"LEFT", "RIGHT"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CastOutputNames(kOutputs, c.streams), c.expected) << c.what;
}

TEST(WaylandDesktop, OpenSaysWhyWithoutACompositor) {
  std::string why;
  EXPECT_EQ(WaylandDesktop::Open("/nonexistent/airhop-wayland-0", &why), nullptr);
  EXPECT_NE(why.find("no Wayland compositor"), std::string::npos) << why;
}

// The display watch's comparison: the cast shows LEFT; RIGHT is a monitor beside it.
TEST(DisplaySetChanged, TellsTheChangesThatMatter) {
  WaylandDisplaySet before;
  before.streams = {{0, 0, 1920, 1080}};
  before.outputs = kOutputs;
  before.castOutputs = {"LEFT"};
  struct Case {
    const char* what;
    std::function<void(WaylandDisplaySet&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"nothing", [](WaylandDisplaySet&) {}, false},
      {"the cast's stream took a new size", [](WaylandDisplaySet& s) { s.streams[0].width = 1280; }, true},
      {"a stream without a picture now (broken)", [](WaylandDisplaySet& s) { s.streams[0] = {}; }, false},
      {"a second stream", [](WaylandDisplaySet& s) { s.streams.push_back({1920, 0, 1280, 720}); }, true},
      {"the other monitor's mode", [](WaylandDisplaySet& s) { s.outputs[1].width = 1920; }, true},
      {"the other monitor moved", [](WaylandDisplaySet& s) { s.outputs[1].x = 0; }, true},
      // Its stream tells of it, once its picture has the new size: not twice.
      {"the cast monitor's mode", [](WaylandDisplaySet& s) { s.outputs[0].width = s.outputs[0].logicalWidth = 1280; }, false},
      {"the cast monitor moved", [](WaylandDisplaySet& s) { s.outputs[0].y = 100; }, true},
      {"a monitor taken away", [](WaylandDisplaySet& s) { s.outputs.pop_back(); }, true},
      {"a monitor added", [](WaylandDisplaySet& s) { s.outputs.push_back({"THIRD", 3200, 0, 800, 600, 800, 600}); }, true},
      {"a monitor renamed (another one in its place)", [](WaylandDisplaySet& s) { s.outputs[1].name = "OTHER"; }, true},
  };
  for (const Case& c : cases) {
    WaylandDisplaySet now = before;
    c.change(now);
    EXPECT_EQ(DisplaySetChanged(before, now), c.changed) << c.what;
  }
  // The desktop said no size: the stream's first picture tells it, and is no change.
  WaylandDisplaySet unsized = before;
  unsized.streams[0].width = unsized.streams[0].height = 0;
  EXPECT_FALSE(DisplaySetChanged(unsized, before));
}

}  // namespace
}  // namespace airhop::platform
