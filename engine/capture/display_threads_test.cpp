// The engine's window thread changes a display's parameters and requests while the picture thread
// runs its cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/capture/display_test_support.h"

namespace airhop {
namespace {

using platform::RECT;
using testing_display::DisplayFixture;
using testing_display::MakeSet;

TEST(DisplayThreads, ParametersAndRequestsChangeWhileTheCycleRuns) {
  DisplayFixture f;
  f.AddDisplay({.width = 512, .height = 384, .primary = true});
  auto set = MakeSet(512, 384, {1, 1, 1, 256});
  CDisplay& display = f.Display(0, {set.get()});
  std::vector<RECT> last;
  display.SetFrameSink([&](CDisplay&, const CDib&, CUpdateRectList& list, bool) {
    last.assign(list.begin(), list.end());
  });
  ASSERT_EQ(display.Start(nullptr), 1);
  std::atomic<bool> stop{false};
  std::thread window([&] {
    for (int i = 0; !stop.load(); ++i) {
      display.SetParam(1204, i & 1);
      display.SetParam(1308, 64 + (i % 4) * 64);
      display.SetParam(1102, i % 3 == 0 ? 100 : 5);
      display.RequestWholeScreen();
      display.SetCaptureFlags(i & 1, (i >> 1) & 1);
    }
  });
  for (int cycle = 0; cycle < 40; ++cycle) {
    f.screen.Fill(0, {cycle * 8, cycle * 4, cycle * 8 + 20, cycle * 4 + 20}, 0x010101u * cycle);
    display.CaptureAndSend();
  }
  stop.store(true);
  window.join();
  // Settled values rule the next cycle: the whole picture in pieces of at most 128.
  display.SetParam(1308, 128);
  display.SetParam(1102, 100);
  display.RequestWholeScreen();
  display.CaptureAndSend();
  platform::Region covered;
  for (const RECT& r : last) {
    EXPECT_LE(r.right - r.left, 128);
    EXPECT_LE(r.bottom - r.top, 128);
    covered.Union(r);
  }
  EXPECT_EQ(covered, platform::Region(0, 0, 512, 384));
  // The last composition flags given reach the grid capture at the next cycle.
  display.SetCaptureFlags(0, 1);
  display.CaptureAndSend();
  EXPECT_TRUE(display.GetCapture()->isUpdateMirrorDIBConsideringPixelExpansion());
  display.SetCaptureFlags(1, 0);
  display.CaptureAndSend();
  EXPECT_FALSE(display.GetCapture()->isUpdateMirrorDIBConsideringPixelExpansion());
}

}  // namespace
}  // namespace airhop
