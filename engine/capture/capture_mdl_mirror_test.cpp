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

// A clock that stands still, so that no safety sweep comes between the frames of a test.
std::int64_t Now() { return 1'000'000; }

class AllCaptureMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCounterForTesting(&Now, 1000);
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

  Region Frame() {
    CUpdateRectList list;
    mdl_.GetData(&image_, &list);
    return list.ToRegion();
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

// Once the whole picture was sent, later frames still hand out the screen as it is, whether they
// read anything or not, and the mirror holds exactly what was sent.
TEST_F(AllCaptureMirrorTest, AfterAWholePictureIsSentTheFramesStillShowTheScreen) {
  Draw(kDesktop, 0x112233);
  ASSERT_EQ(Frame(), Region(kDesktop));
  Sent(Region(kDesktop));

  EXPECT_TRUE(Frame().IsEmpty());
  EXPECT_EQ(PixelAt(500, 400), 0x112233u);

  const RECT box{100, 100, 200, 200};
  Draw(box, 0x445566);
  EXPECT_EQ(Frame(), Region(box));
  EXPECT_EQ(PixelAt(150, 150), 0x445566u);
  EXPECT_EQ(PixelAt(600, 600), 0x112233u);
  Sent(Region(box));
  EXPECT_TRUE(Frame().IsEmpty());

  // Back to what the rest of the screen shows: a change against what was sent.
  Draw(box, 0x112233);
  EXPECT_EQ(Frame(), Region(box));
  EXPECT_EQ(PixelAt(150, 150), 0x112233u);
  // Not sent: reported again.
  EXPECT_EQ(Frame(), Region(box));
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
  Frame();
  EXPECT_EQ(PixelAt(350, 350), 0x112233u);
  EXPECT_EQ(PixelAt(20, 20), 0x112233u);
}

}  // namespace
}  // namespace airhop
