// The grid capture with all-capture on a screen that reports its changes: the mirror holds what
// the display says it sent, and the picture handed out is always the screen as last read, however
// the mirror was brought up to date.
#include <gtest/gtest.h>

#include "engine/capture/capture_mdl.h"
#include "engine/timing/clock.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RECT;
using platform::Region;

// A clock that stands still unless a test moves it, so that no safety sweep comes between frames
// unasked.
std::int64_t gMirrorNowMs = 0;
std::int64_t MirrorNow() { return gMirrorNowMs; }

class AllCaptureMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCounterForTesting(&MirrorNow, 1000);
    gMirrorNowMs = 1'000'000;
    ini_ = std::make_unique<CDebugIni>(root_.path() / "RVCDebug.ini");
    screen_.SetReportsChanges(true);
    display_ = screen_.AddDisplay({.width = 1024, .height = 768, .primary = true});
    mdl_.SetDebugIni(ini_.get());
    mdl_.SetAllCaptuer(1);
    ASSERT_TRUE(mdl_.Init(&screen_, display_, 1024, 768, 32, 0, 0, false));
    ASSERT_TRUE(mdl_.isUpdateMirrorDIBConsideringPixelExpansion());
    Frame();
  }
  void TearDown() override { SetCounterForTesting(nullptr, 0); }

  // One frame as the display takes it: the rectangles found changed, and the picture ready for
  // encoding them and `more` (the display adds margins, or resends the whole picture).
  Region Frame(const Region& more = Region{}) {
    CUpdateRectList list;
    mdl_.GetData(&image_, &list);
    const Region found = list.ToRegion();
    list.AddRegion(more);
    mdl_.PrepareToEncode(list);
    return found;
  }
  // What the display does after encoding: the rectangles sent become what the projectors hold.
  void Sent(const Region& sent) {
    CUpdateRectList list;
    list.AddRegion(sent);
    mdl_.UpdateMirrorDIBConsideringPixelExpansion(list);
  }
  void Draw(const RECT& r, std::uint32_t rgb, bool report = true) {
    screen_.Fill(display_, r, rgb);
    if (report) screen_.AddChange(display_, r);
  }
  std::uint32_t PixelAt(int x, int y) const {
    const std::uint8_t* p = image_->Row(y) + static_cast<std::size_t>(x) * 4;
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }

  static constexpr RECT kDesktop{0, 0, 1024, 768};
  testing::TempSysRoot root_;
  platform::FakeScreen screen_;
  std::unique_ptr<CDebugIni> ini_;
  CCaptureMDL mdl_;
  int display_ = 0;
  const CDib* image_ = nullptr;
};

// Once the whole picture was sent, the picture handed out is still the screen as it is wherever the
// display encodes, whether the frame read anything there or not, and the mirror holds exactly what
// was sent.
TEST_F(AllCaptureMirrorTest, AfterAWholePictureIsSentTheFramesStillShowTheScreen) {
  Draw(kDesktop, 0x112233);
  ASSERT_EQ(Frame(), Region(kDesktop));
  Sent(Region(kDesktop));
  EXPECT_TRUE(Frame().IsEmpty());

  const RECT box{100, 100, 200, 200};
  const RECT around{90, 90, 700, 700};  // with the display's margins
  Draw(box, 0x445566);
  EXPECT_EQ(Frame(Region(around)), Region(box));
  EXPECT_EQ(PixelAt(150, 150), 0x445566u);
  EXPECT_EQ(PixelAt(600, 600), 0x112233u);
  Sent(Region(around));
  EXPECT_TRUE(Frame().IsEmpty());
  // Pixels reported again unchanged, in and beyond what was last sent, are no change.
  Draw({600, 600, 610, 610}, 0x112233);
  Draw({1000, 700, 1010, 710}, 0x112233);
  EXPECT_TRUE(Frame().IsEmpty());

  // Back to what the rest of the screen shows: a change against what was sent.
  Draw(box, 0x112233);
  EXPECT_EQ(Frame(), Region(box));
  EXPECT_EQ(PixelAt(150, 150), 0x112233u);
  // Not sent: reported again, here with the whole picture resent.
  EXPECT_EQ(Frame(Region(kDesktop)), Region(box));
  EXPECT_EQ(PixelAt(150, 150), 0x112233u);
  EXPECT_EQ(PixelAt(800, 300), 0x112233u);
}

// A sweep that finds a quiet cell's stripe changed, as reported, compares the whole cell, most of
// which the frame did not read: where the exchange left the older picture in the scratch image,
// nothing changed.
TEST_F(AllCaptureMirrorTest, ACellComparedWholeAfterTheExchangeFindsOnlyWhatChanged) {
  Draw(kDesktop, 0x112233);
  ASSERT_EQ(Frame(), Region(kDesktop));
  Sent(Region(kDesktop));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Frame().IsEmpty());  // the cells grow quiet
  ASSERT_FALSE(mdl_.GetCell(0, 0).IsActive());
  gMirrorNowMs += CCaptureMDL::kSafetySweepMs;
  const RECT stripe = mdl_.GetCell(0, 0).StripeInImage();
  const RECT line{stripe.left, stripe.top, stripe.right, stripe.bottom};
  Draw(line, 0x445566);
  EXPECT_EQ(Frame(), Region(line));
}

// Reads gathered into a cell take in pixels nobody reported; a change there, reported later, was
// never sent and must still be found then.
TEST_F(AllCaptureMirrorTest, AChangeReadButNotYetReportedIsFoundWhenReported) {
  Region bands;
  for (int k = 0; k < 9; ++k) bands.Union(RECT{0, k * 20, 256, k * 20 + 16});  // nine pieces, one cell
  for (const RECT& r : bands.Rects()) Draw(r, 0x808080);
  const RECT gap{200, 16, 210, 20};
  Draw(gap, 0xFF0000, false);
  EXPECT_EQ(Frame(), bands);
  Sent(bands);
  screen_.AddChange(display_, gap);
  EXPECT_EQ(Frame(), Region(gap));
}

// A read that fails leaves the picture as last read, not as it was before the last picture sent.
TEST_F(AllCaptureMirrorTest, AFailedReadKeepsTheLastPicture) {
  Draw(kDesktop, 0x112233);
  Frame();
  Sent(Region(kDesktop));
  screen_.SetReadsFail(true);
  Draw({300, 300, 400, 400}, 0x0000FF);
  Frame(Region(kDesktop));
  EXPECT_EQ(PixelAt(350, 350), 0x112233u);
  EXPECT_EQ(PixelAt(20, 20), 0x112233u);
}

}  // namespace
}  // namespace airhop
