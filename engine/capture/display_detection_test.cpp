// The detection part of a display's cycle, seen from what the projectors receive: replaying the
// reported rectangles reproduces the screen, every rectangle meets the common rules, and the idle,
// resend and driver rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/capture/display_test_support.h"
#include "engine/timing/clock.h"
#include "outside/drivers/vdisplay/virtual_display_driver.h"

namespace airhop {
namespace {

using platform::RECT;
using testing_display::DisplayFixture;
using testing_display::MakeSet;
using testing_display::SetRules;

std::int64_t gDetectionNowMs = 100000;
std::int64_t FakeCounter() { return gDetectionNowMs; }

// A fixed clock in milliseconds for the idle rules, and the version profile of one test.
class DetectionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    SetCounterForTesting(FakeCounter, 1000);
    setenv("AIRHOP_WINVER", GetParam(), 1);
  }
  void TearDown() override {
    SetCounterForTesting(nullptr, 0);
    unsetenv("AIRHOP_WINVER");
  }
};

// The projectors' view: every reported rectangle copied from the cycle's source image.
struct Projector {
  CDib picture;
  std::vector<std::vector<RECT>> frames;
  bool resend = false;

  CDisplay::FrameSink Sink() {
    return [this](CDisplay&, const CDib& source, CUpdateRectList& list, bool isResend) {
      if (!picture.IsValid()) picture.Create(source.GetWidth(), source.GetHeight(), source.GetBpp());
      std::vector<RECT> frame;
      for (const RECT& r : list) {
        source.BitBlt(picture, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top);
        frame.push_back(r);
      }
      frames.push_back(frame);
      resend = isResend;
    };
  }
};

bool SameAsScreen(platform::FakeScreen& screen, const CDib& picture, int w, int h) {
  const auto& pixels = screen.Pixels(0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = picture.Row(y) + x * 4;
      const std::uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16);
      if (got != (pixels[y * w + x] & 0xFFFFFF)) {
        ADD_FAILURE() << "first difference at " << x << "," << y;
        return false;
      }
    }
  return true;
}

TEST_P(DetectionTest, ReplayingTheReportedRectanglesReproducesTheScreen) {
  constexpr int kW = 640, kH = 480;
  const SetRules rules{8, 8, 16, 128};
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    DisplayFixture f("[MDL]\nDivW=8\nDivH=6\nFlip=3\nActiveBreakMargin=2\n");
    f.AddDisplay({.width = kW, .height = kH, .primary = true});
    std::mt19937 random(seed);
    auto& pixels = f.screen.Pixels(0);
    for (auto& p : pixels) p = random() & 0xFFFFFF;  // the first picture
    auto set = MakeSet(kW, kH, rules);
    CDisplay& display = f.Display(0, {set.get()});
    Projector projector;
    display.SetFrameSink(projector.Sink());
    ASSERT_EQ(display.Start(nullptr), 1);
    const CDisplay::Rules r = display.GetRules();
    auto randomRect = [&](int maxSide) {
      const int x = random() % kW, y = random() % kH;
      return RECT{x, y, std::min(kW, x + 1 + static_cast<int>(random() % maxSide)),
                  std::min(kH, y + 1 + static_cast<int>(random() % maxSide))};
    };
    for (int cycle = 0; cycle < 60; ++cycle) {
      const int edits = random() % 4;
      for (int e = 0; e < edits; ++e) {
        const std::uint32_t colour = random() & 0xFFFFFF;
        f.screen.Fill(0, randomRect(e == 0 ? 3 : 120), colour);
      }
      gDetectionNowMs += 30;
      display.CaptureAndSend();
    }
    for (int cycle = 0; cycle < 12; ++cycle) {
      gDetectionNowMs += 30;
      display.CaptureAndSend();
    }
    ASSERT_TRUE(projector.picture.IsValid());
    EXPECT_TRUE(SameAsScreen(f.screen, projector.picture, kW, kH));
    // Quiet at the end, and every rectangle ever reported met the rules.
    EXPECT_TRUE(projector.frames.back().empty());
    for (const auto& frame : projector.frames) {
      for (const RECT& rect : frame) {
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        ASSERT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= kW && rect.bottom <= kH);
        ASSERT_EQ(rect.left % r.alignX, 0);
        ASSERT_EQ(rect.top % r.alignY, 0);
        ASSERT_EQ(w % r.unitW, 0);
        ASSERT_EQ(h % r.unitH, 0);
        ASSERT_GE(w, r.minW);
        ASSERT_GE(h, r.minH);
        ASSERT_LE(w, r.divideW);
        ASSERT_LE(h, r.divideH);
      }
    }
  }
}

TEST_P(DetectionTest, IdleDisplayResendsTheWholePicturePieceByPiece) {
  DisplayFixture f;
  f.AddDisplay({.width = 256, .height = 128, .primary = true});
  auto set = MakeSet(256, 128, {1, 1, 1, 128});
  CDisplay& display = f.Display(0, {set.get()});
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(nullptr), 1);
  display.SetParam(1102, 100);  // no natural images: rectangles are not widened
  display.CaptureAndSend();  // the whole picture, as requested at set-up
  for (int i = 0; i < 5; ++i) {
    gDetectionNowMs += 30;
    display.CaptureAndSend();
  }
  EXPECT_TRUE(projector.frames.back().empty());
  EXPECT_TRUE(display.GetResendRegion().IsEmpty());
  gDetectionNowMs += 4000;
  display.CaptureAndSend();
  EXPECT_TRUE(display.IsWholeScreenSent());
  EXPECT_TRUE(projector.resend);
  // 256 x 128 in pieces of at most 128 x 128: one piece now, the other on the next idle cycle.
  ASSERT_EQ(projector.frames.back().size(), 1u);
  EXPECT_EQ(projector.frames.back()[0], (RECT{0, 0, 128, 128}));
  display.CaptureAndSend();
  ASSERT_EQ(projector.frames.back().size(), 1u);
  EXPECT_EQ(projector.frames.back()[0], (RECT{128, 0, 256, 128}));
  display.CaptureAndSend();
  EXPECT_TRUE(projector.frames.back().empty());
  EXPECT_FALSE(projector.resend);
  // A change starts the idle time again once its stripe is read (within 4 cycles).
  f.screen.Fill(0, {0, 0, 4, 4}, 0xFFFFFF);
  for (int i = 0; i < 4 && display.IsWholeScreenSent(); ++i) {
    gDetectionNowMs += 30;
    display.CaptureAndSend();
  }
  EXPECT_FALSE(display.IsWholeScreenSent());
  EXPECT_FALSE(projector.frames.back().empty());
}

// On a screen that reports its changes, a quiet display needs no cycle before its next sweep or the
// idle rule's next step; a request, or anything left over from the last frame, needs the next one.
TEST_P(DetectionTest, AQuietDisplayNeedsNoCycleBeforeItsSweepOrIdleStep) {
  DisplayFixture f;
  f.AddDisplay({.width = 256, .height = 128, .primary = true});
  auto set = MakeSet(256, 128, {1, 1, 1, 128});
  CDisplay& display = f.Display(0, {set.get()});
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(nullptr), 1);
  display.SetParam(1102, 100);
  display.CaptureAndSend();
  EXPECT_EQ(display.QuietUntilMs(), 0) << "a screen without reports is read every cycle";

  f.screen.SetReportsChanges(true);
  display.RequestWholeScreen();
  const std::int64_t changed = gDetectionNowMs;
  display.CaptureAndSend();  // the first frame on reports reads the whole desktop
  gDetectionNowMs += 30;
  display.CaptureAndSend();
  ASSERT_TRUE(projector.frames.back().empty());
  const std::int64_t sweep = display.QuietUntilMs();
  EXPECT_GT(sweep, gDetectionNowMs);
  EXPECT_LE(sweep, gDetectionNowMs + CCaptureMDL::kSafetySweepMs);

  display.RequestWholeScreen();
  EXPECT_EQ(display.QuietUntilMs(), 0);
  display.CaptureAndSend();
  display.CaptureAndSend();
  EXPECT_EQ(display.QuietUntilMs(), sweep);

  // The whole picture is due at its idle time, before the sweep; once it is in the resend region,
  // its pieces are due at the resend idle time, already passed.
  display.SetParam(1306, 100);
  EXPECT_EQ(display.QuietUntilMs(), std::min(sweep, changed + 100));
  gDetectionNowMs = changed + 100;
  display.CaptureAndSend();
  ASSERT_TRUE(display.IsWholeScreenSent());
  EXPECT_FALSE(display.GetResendRegion().IsEmpty());
  display.SetParam(1307, 50);
  EXPECT_EQ(display.QuietUntilMs(), changed + 50);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DetectionTest, ::testing::Values("7", "XP"));

// A display driver of our own that answers what the test tells it to.
class ScriptedDriver : public platform::DeviceControl {
 public:
  std::vector<RECT> rects;
  std::uint32_t claimedCount = 0;  // 0: the number of rects
  bool fail = false;
  bool IoControl(std::uint32_t code, const void* in, std::uint32_t, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
    if (fail) return false;
    if (code == 0x8000E020) {
      const std::uint32_t n = claimedCount ? claimedCount : static_cast<std::uint32_t>(rects.size());
      std::memcpy(out, &n, 4);
      *returned = 4;
      return true;
    }
    std::uint32_t wanted;
    std::memcpy(&wanted, in, 4);
    lastWanted = wanted;
    lastOutSize = outSize;
    const std::size_t n = std::min<std::size_t>(wanted, rects.size());
    auto* p = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(p + i * 28, &rects[i], 16);
    *returned = static_cast<std::uint32_t>(n * 28);
    return true;
  }
  std::uint32_t lastWanted = 0, lastOutSize = 0;
};

struct VirtualDisplayFixture : DisplayFixture {
  std::unique_ptr<CCapability> set;
  VirtualDisplayFixture(int rw, int rh) {
    AddDisplay({.width = 320, .height = 240, .primary = true});
    AddDisplay({.deviceString = "VirtualDisplay 2", .x = 320, .width = 256, .height = 192});
    set = MakeSet(static_cast<std::uint16_t>(rw), static_cast<std::uint16_t>(rh), {1, 1, 1, 256});
  }
};

TEST(DriverRects, ReadsTheDriversRecordsByItsRules) {
  VirtualDisplayFixture f(256, 192);
  CDisplay& display = f.Display(1, {f.set.get()});
  ScriptedDriver driver;
  ASSERT_EQ(display.Start(&driver), 1);
  EXPECT_FALSE(display.IsPrimary());
  EXPECT_EQ(display.GetIoControlCodeNum(), 0x8000E020u);
  EXPECT_EQ(display.GetIoControlCodeRect(), 0x8000E024u);
  CUpdateRectList list;
  EXPECT_FALSE(display.GetDriverRects(list));  // nothing waits
  driver.rects = {{10, 10, 20, 20}, {-9, 3, 7, 15}};
  EXPECT_TRUE(display.GetDriverRects(list));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetAt(1), (RECT{-9, 3, 7, 15}));
  display.SetParam(2101, 8);  // widen to a grid of 8
  display.GetDriverRects(list);
  EXPECT_EQ(list.GetAt(0), (RECT{8, 8, 32, 32}));
  EXPECT_EQ(list.GetAt(1), (RECT{-16, 0, 16, 24}));
  // The driver claims more than it returns: only returned records are read, and the count is capped.
  driver.claimedCount = 5000;
  display.GetDriverRects(list);
  EXPECT_EQ(driver.lastWanted, 1000u);
  EXPECT_EQ(driver.lastOutSize, 1000u * 28);
  EXPECT_EQ(list.GetCount(), 2u);
  driver.fail = true;
  EXPECT_FALSE(display.GetDriverRects(list));
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(DriverRects, SmallChangesCountAsIdleAndBigOnesAreComparedAndShrunk) {
  SetCounterForTesting(FakeCounter, 1000);
  VirtualDisplayFixture f(256, 192);
  CDisplay& display = f.Display(1, {f.set.get()});
  outside::VirtualDisplayDriver driver(f.screen);
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(&driver), 1);
  display.CaptureAndSend();  // first cycle: the whole display
  ASSERT_FALSE(projector.frames.back().empty());
  // A large area reported, of which only a corner changed: compared and shrunk.
  f.screen.Fill(1, {100, 100, 104, 102}, 0xFF00FF);
  f.screen.AddChange(1, {50, 50, 200, 150});
  gDetectionNowMs += 30;
  display.CaptureAndSend();
  ASSERT_EQ(projector.frames.back().size(), 1u);
  EXPECT_EQ(projector.frames.back()[0], (RECT{99, 99, 105, 103}));  // grown by 1 on each side
  EXPECT_EQ(projector.picture.Row(100)[100 * 4], 0xFF);
  // Five small changes keep the display idle: after 4000 ms the whole picture is resent.
  for (int i = 0; i < 5; ++i) f.screen.AddChange(1, {i * 10, 0, i * 10 + 5, 40});
  gDetectionNowMs += 4000;
  display.CaptureAndSend();
  EXPECT_TRUE(display.IsWholeScreenSent());
  EXPECT_TRUE(projector.resend);
  SetCounterForTesting(nullptr, 0);
}

TEST(DriverRects, ScaledVirtualDisplayGoesThroughTheResizeImage) {
  VirtualDisplayFixture f(512, 384);
  CDisplay& display = f.Display(1, {f.set.get()});
  outside::VirtualDisplayDriver driver(f.screen);
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(&driver), 1);
  ASSERT_TRUE(display.IsResizeNeeded());
  f.screen.Fill(1, {0, 0, 256, 192}, 0x336699);
  display.CaptureAndSend();
  ASSERT_TRUE(projector.picture.IsValid());
  EXPECT_EQ(projector.picture.GetWidth(), 512);
  EXPECT_EQ(projector.picture.Row(300)[400 * 4], 0x99);
  f.screen.Fill(1, {128, 96, 130, 98}, 0xFFFFFF);
  f.screen.AddChange(1, {128, 96, 130, 98});
  display.CaptureAndSend();
  ASSERT_FALSE(projector.frames.back().empty());
  EXPECT_EQ(projector.picture.Row(193)[257 * 4], 0xFF);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

TEST(DriverRects, IdleScaledDownDisplayResendsAllOfItself) {
  SetCounterForTesting(FakeCounter, 1000);
  DisplayFixture f;
  f.AddDisplay({.width = 320, .height = 240, .primary = true});
  f.AddDisplay({.deviceString = "VirtualDisplay", .x = 320, .width = 320, .height = 240});
  auto set = MakeSet(256, 192, {1, 1, 1, 256});
  CDisplay& display = f.Display(1, {set.get()});
  outside::VirtualDisplayDriver driver(f.screen);
  ASSERT_EQ(display.Start(&driver), 1);
  ASSERT_TRUE(display.IsResizeNeeded());
  display.CaptureAndSend();
  gDetectionNowMs += 4000;
  display.CaptureAndSend();  // takes the first piece at once
  ASSERT_TRUE(display.IsWholeScreenSent());
  // The resend area is kept in display coordinates: the whole 320 x 240 display, not only the part
  // the size of the projector's picture.
  platform::Region expected(0, 0, 320, 240);
  platform::Region left = display.GetResendRegion();
  EXPECT_TRUE(expected.ContainsRect(left.Bounds()));
  EXPECT_EQ(left.Bounds().right, 320);
  EXPECT_EQ(left.Bounds().bottom, 240);
  SetCounterForTesting(nullptr, 0);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

// A driver-captured display whose picture has the display's width but not its shape: the picture
// is not scaled, yet the display sits between margins. An area handed back for a lossless resend
// is in picture coordinates and must come back at the same place.
TEST(DriverRects, ResendAreaOfAnUnscaledDisplayWithMarginsComesBackInPlace) {
  SetCounterForTesting(FakeCounter, 1000);
  DisplayFixture f;
  f.AddDisplay({.width = 320, .height = 240, .primary = true});
  f.AddDisplay({.deviceString = "VirtualDisplay", .x = 320, .width = 256, .height = 160});
  auto set = MakeSet(256, 192, {1, 1, 1, 256});
  CDisplay& display = f.Display(1, {set.get()});
  outside::VirtualDisplayDriver driver(f.screen);
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(&driver), 1);
  ASSERT_FALSE(display.IsResizeNeeded());
  ASSERT_EQ(display.GetTrimmedHeight(), 192);  // 16 rows of margin above and below
  display.SetParam(1102, 100);                 // no natural images: rectangles are not widened
  display.CaptureAndSend();                    // the whole picture, as requested at set-up
  const RECT area{32, 48, 96, 80};
  display.AddResendArea(area);
  gDetectionNowMs += 600;
  display.CaptureAndSend();
  EXPECT_TRUE(projector.resend);
  ASSERT_EQ(projector.frames.back().size(), 1u);
  EXPECT_EQ(projector.frames.back()[0], area);
  EXPECT_TRUE(display.GetResendRegion().IsEmpty());
  // The whole picture resent after the idle time is the display itself, margins left out.
  gDetectionNowMs += 4000;
  display.CaptureAndSend();
  ASSERT_TRUE(display.IsWholeScreenSent());
  ASSERT_EQ(projector.frames.back().size(), 1u);
  EXPECT_EQ(projector.frames.back()[0], (RECT{0, 16, 256, 176}));
  EXPECT_TRUE(display.GetResendRegion().IsEmpty());
  SetCounterForTesting(nullptr, 0);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

// The resend area of a driver-captured display is kept in display coordinates; a display larger
// than the picture must still be resent whole, not only its part the size of the picture.
TEST(DriverRects, IdleScaledDownDisplayResendsEveryPartOfItsPicture) {
  SetCounterForTesting(FakeCounter, 1000);
  DisplayFixture f;
  f.AddDisplay({.width = 320, .height = 240, .primary = true});
  f.AddDisplay({.deviceString = "VirtualDisplay", .x = 320, .width = 320, .height = 240});
  auto set = MakeSet(256, 192, {1, 1, 1, 64});
  CDisplay& display = f.Display(1, {set.get()});
  outside::VirtualDisplayDriver driver(f.screen);
  Projector projector;
  display.SetFrameSink(projector.Sink());
  ASSERT_EQ(display.Start(&driver), 1);
  ASSERT_TRUE(display.IsResizeNeeded());
  display.SetParam(1102, 100);  // no natural images: rectangles are not widened
  display.CaptureAndSend();
  gDetectionNowMs += 4000;
  platform::Region resent;
  for (int i = 0; i < 100 && (i == 0 || !display.GetResendRegion().IsEmpty()); ++i) {
    display.CaptureAndSend();
    ASSERT_TRUE(projector.resend);
    for (const RECT& r : projector.frames.back()) resent.Union(r);
  }
  EXPECT_TRUE(display.GetResendRegion().IsEmpty());
  EXPECT_EQ(resent.Area(), 256 * 192);
  SetCounterForTesting(nullptr, 0);
}

}  // namespace
}  // namespace airhop
