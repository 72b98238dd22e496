// Capture of an X screen cut into two RandR monitors: each monitor is a display of its own, read
// inside its rectangle of the root window, with the changes drawn inside it and no others.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/core/event.h"
#include "platform/region/region.h"
#include "platform/screen/x11_display_watch.h"
#include "platform/screen/x11_screen.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

constexpr int kWidth = 1600, kHeight = 600, kHalf = kWidth / 2;

class X11MonitorCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::Xvfb>(std::vector<std::string>{"1600x600x24"});
    if (!server_->ok()) GTEST_SKIP() << server_->error();
    ASSERT_TRUE(server_->SplitFirstScreen(kWidth, kHeight));
    dpy_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    // Columns of colour that differ across the whole width, so that a read at the wrong place shows.
    for (int x = 0; x < kWidth; x += 16) Fill(x, 0, 16, kHeight, static_cast<unsigned long>(x * 2654435761u) & 0xFFFFFF);
    screen_ = platform::X11Screen::Open(server_->display().c_str());
    ASSERT_NE(screen_, nullptr);
  }
  void TearDown() override {
    screen_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }

  void Fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(dpy_, DefaultGC(dpy_, 0), rgb);
    XFillRectangle(dpy_, RootWindow(dpy_, 0), DefaultGC(dpy_, 0), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(dpy_, False);
  }

  std::uint32_t RootPixel(int x, int y) {
    XImage* image = XGetImage(dpy_, RootWindow(dpy_, 0), x, y, 1, 1, AllPlanes, ZPixmap);
    const std::uint32_t v = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return v;
  }

  std::unique_ptr<testing::Xvfb> server_;
  Display* dpy_ = nullptr;
  std::unique_ptr<platform::X11Screen> screen_;
};

TEST_F(X11MonitorCapture, EachMonitorIsReadInsideItsOwnRectangle) {
  const auto displays = screen_->Displays();
  ASSERT_EQ(displays.size(), 2u);
  // RandR's primary monitor, the right half, comes first.
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].x, kHalf);
  EXPECT_EQ(displays[0].width, kHalf);
  EXPECT_EQ(displays[1].x, 0);
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const int left = displays[static_cast<std::size_t>(d)].x;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kHalf) * kHeight * 4);
    ASSERT_TRUE(screen_->Read(d, 0, 0, kHalf, kHeight, pixels.data(), kHalf * 4u, 32));
    for (int x : {0, 17, kHalf - 1}) {
      for (int y : {0, kHeight - 1}) {
        const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kHalf + x) * 4;
        EXPECT_EQ(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)), RootPixel(left + x, y)) << x << "," << y;
      }
    }
    // Past the monitor's edge is black, not the neighbour's pixels.
    std::uint8_t beyond[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(screen_->Read(d, kHalf - 1, 0, 2, 1, beyond, 8, 32));
    EXPECT_EQ(beyond[4] | beyond[5] | beyond[6], 0);
  }
}

TEST_F(X11MonitorCapture, AChangeIsReportedToTheMonitorItWasDrawnOnOnly) {
  ASSERT_TRUE(screen_->ReportsChanges());
  screen_->TakeChanges(0);
  screen_->TakeChanges(1);
  // Drawn on the left monitor (display 1) only.
  Fill(100, 50, 30, 20, 0x123456);
  platform::Event stop;
  ASSERT_TRUE(screen_->WaitForChanges(stop, 30000));
  EXPECT_TRUE(screen_->TakeChanges(0).empty());
  platform::Region left = platform::Region::FromRects(screen_->TakeChanges(1));
  EXPECT_TRUE(left.ContainsRect({100, 50, 130, 70}));
  // Across the border: each monitor gets its part, in its own coordinates.
  Fill(kHalf - 10, 0, 20, 10, 0x654321);
  ASSERT_TRUE(screen_->WaitForChanges(stop, 30000));
  EXPECT_TRUE(platform::Region::FromRects(screen_->TakeChanges(0)).ContainsRect({0, 0, 10, 10}));
  EXPECT_TRUE(platform::Region::FromRects(screen_->TakeChanges(1)).ContainsRect({kHalf - 10, 0, kHalf, 10}));
}

// A change on a display whose changes nobody takes does not end a wait: a reader of the primary
// display alone would otherwise never sleep while the other monitor changes.
TEST_F(X11MonitorCapture, AChangeOnAMonitorNobodyReadsDoesNotEndAWait) {
  screen_->TakeChanges(0);
  Fill(100, 50, 30, 20, 0x123456);
  platform::Event stop;
  EXPECT_FALSE(screen_->WaitForChanges(stop, 300));
  Fill(kHalf + 5, 5, 10, 10, 0xABCDEF);
  EXPECT_TRUE(screen_->WaitForChanges(stop, 30000));
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

// The watch reports a monitor set by another client (no RandR event for that: the root's
// ConfigureNotify tells it; the list is never read again by the clock here), a screen made smaller,
// and a compositing manager that comes and goes.
TEST(X11DisplayWatchTest, ReportsMonitorsScreenSizesAndTheCompositingManager) {
  testing::Xvfb server({"1024x768x24"});
  if (!server.ok()) GTEST_SKIP() << server.error();
  auto watch = platform::X11DisplayWatch::Open(server.display().c_str(), 3600000);
  ASSERT_NE(watch, nullptr);
  ASSERT_EQ(watch->Displays().size(), 1u);
  platform::Event stop;
  EXPECT_EQ(watch->Wait(stop, 200), 0u);

  ASSERT_TRUE(server.SplitFirstScreen(1024, 768));
  EXPECT_EQ(watch->Wait(stop, 30000), platform::X11DisplayWatch::kDisplaysChanged);
  ASSERT_EQ(watch->Displays().size(), 2u);
  int w = 0, h = 0, bpp = 0;
  watch->Primary(&w, &h, &bpp);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(bpp, 32);

  ASSERT_TRUE(server.ShrinkFirstScreen(800, 600));
  // The monitors set by hand stay; the screen under them is smaller.
  EXPECT_EQ(watch->Wait(stop, 30000), platform::X11DisplayWatch::kDisplaysChanged);
  ASSERT_FALSE(watch->Displays().empty());
  EXPECT_EQ(watch->Displays()[0].screenWidth, 800);

  Display* dpy = XOpenDisplay(server.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window owner = XCreateSimpleWindow(dpy, RootWindow(dpy, 0), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(dpy, False);
  EXPECT_EQ(watch->Wait(stop, 30000), platform::X11DisplayWatch::kCompositionChanged);
  EXPECT_TRUE(watch->Composited());
  XCloseDisplay(dpy);
  EXPECT_EQ(watch->Wait(stop, 30000), platform::X11DisplayWatch::kCompositionChanged);
  EXPECT_FALSE(watch->Composited());
}

}  // namespace
}  // namespace airhop
