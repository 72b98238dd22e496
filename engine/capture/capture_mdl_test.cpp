/*
 * Tests of the grid capture on a fake screen: how its grid follows the picture size and the debug
 * file, what frames report when cells are busy or quiet, how a cursor partly off screen is drawn
 * and marked, how all-capture leaves the mirror update to the caller, and how a scaled capture
 * reports. Make adds a primary display to the shared fake screen, writes the debug file and
 * initialises a capture. Frame runs one GetData and returns its changed region. RunQuiet drives
 * frames until one reports nothing, which tests use to reach a settled picture before drawing.
 */
#include "engine/capture/capture_mdl.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RECT;

class CaptureMdlTest : public ::testing::Test {
 protected:
  // A debug file with `text`, or none when text is empty.
  const CDebugIni& Ini(const std::string& text) {
    // The file lies under the test's temporary root.
    const auto file = root_.path() / "RVCDebug.ini";
    if (!text.empty()) std::ofstream(file) << text;
    ini_ = std::make_unique<CDebugIni>(file);
    return *ini_;
  }
  int AddDisplay(int w, int h) { return screen_.AddDisplay({.width = w, .height = h, .primary = true}); }
  // rw and rh go to Init as the size the picture is scaled to. The scaled test passes 1024x768 for
  // a 1280x1024 screen; the others pass 0.
  std::unique_ptr<CCaptureMDL> Make(int w, int h, int rw, int rh, const std::string& ini = "", bool allCapture = false) {
    const int d = AddDisplay(w, h);
    auto mdl = std::make_unique<CCaptureMDL>();
    mdl->SetDebugIni(&Ini(ini));
    mdl->SetAllCaptuer(allCapture);
    // A failed Init is recorded as a test failure, but the capture is still returned so the test
    // goes on.
    EXPECT_TRUE(mdl->Init(&screen_, d, w, h, 32, rw, rh, false));
    return mdl;
  }
  static platform::Region Frame(CCaptureMDL& mdl, const CDib** image = nullptr) {
    CUpdateRectList list;
    const CDib* out = nullptr;
    mdl.GetData(&out, &list);
    if (image) *image = out;
    return list.ToRegion();
  }
  // Frames until one reports nothing; the number of frames run.
  static int RunQuiet(CCaptureMDL& mdl, int limit = 20) {
    // Counting starts at 1, so 1 means the first frame was already empty; -1 means every one of
    // `limit` frames reported something.
    for (int i = 1; i <= limit; ++i)
      if (Frame(mdl).IsEmpty()) return i;
    return -1;
  }

  testing::TempSysRoot root_;
  platform::FakeScreen screen_;
  std::unique_ptr<CDebugIni> ini_;
};

TEST_F(CaptureMdlTest, GridFollowsTheRuleAndTheDebugFileWithinLimits) {
  struct Case {
    const char* name;
    int w, h;
    std::string ini;
    int columns, rows, flip, margin;
  };
  // With no debug file both sizes get a 4x4 grid: 1024x768 gives 256x192 cells and 1280x800 gives
  // 320x200, which the check after the loop reads back.
  const Case cases[] = {
      {"1024x768", 1024, 768, "", 4, 4, 4, 1},
      {"1280x800", 1280, 800, "", 4, 4, 4, 1},
      {"DivW 8", 1024, 768, "[MDL]\nDivW=8\nFlip=2\nActiveBreakMargin=3\n", 8, 4, 2, 3},
      {"DivW 0 keeps the rule", 1024, 768, "[MDL]\nDivW=0\nDivH=-5\n", 4, 4, 4, 1},
      // Clamped: no cell narrower than a pixel, no stripe without a row, no margin that never fires.
      {"beyond the picture", 64, 48, "[MDL]\nDivW=1000\nDivH=6\nFlip=100\nActiveBreakMargin=0\n", 64, 6, 8, 1},
      {"flip below 1", 64, 48, "[MDL]\nFlip=-3\n", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mdl = Make(c.w, c.h, 0, 0, c.ini);
    EXPECT_EQ(mdl->GetColumns(), c.columns);
    EXPECT_EQ(mdl->GetRows(), c.rows);
    EXPECT_EQ(mdl->GetFlip(), c.flip);
    EXPECT_EQ(mdl->GetMargin(), c.margin);
    // In every case the last cell ends at the picture's right edge.
    EXPECT_EQ(mdl->GetCell(c.columns - 1, c.rows - 1).GetRect().right, c.w);
  }
  auto mdl = Make(1280, 800, 0, 0);
  EXPECT_EQ(mdl->GetCell(1, 1).GetRect(), (RECT{320, 200, 640, 400}));
  EXPECT_EQ(mdl->GetIniSleep(), CCaptureMDL::kNoSleep);
}

TEST_F(CaptureMdlTest, FirstFrameReportsExactlyTheNonBlackAreas) {
  auto mdl = Make(1024, 768, 0, 0);
  screen_.Fill(0, {100, 150, 700, 300}, 0x123456);
  screen_.Fill(0, {1000, 700, 1024, 768}, 0xFFFFFF);
  const CDib* image = nullptr;
  platform::Region reported = Frame(*mdl, &image);
  platform::Region expected(100, 150, 700, 300);
  expected.Union(RECT{1000, 700, 1024, 768});
  EXPECT_EQ(reported, expected);
  ASSERT_NE(image, nullptr);
  // The first byte of a 32-bit pixel is blue, so 0x123456 shows 0x56 there, as PixelAt in the
  // mirror test reads it.
  EXPECT_EQ(image->Row(200)[400 * 4], 0x56);
  EXPECT_GT(RunQuiet(*mdl), 0);
}

TEST_F(CaptureMdlTest, QuietCellFindsAChangeWhenItsStripeComesRound) {
  auto mdl = Make(1024, 768, 0, 0, "[MDL]\nFlip=4\n");
  ASSERT_GT(RunQuiet(*mdl), 0);
  // After the settling frames, three more let every cell cool down to quiet.
  for (int i = 0; i < 3; ++i) Frame(*mdl);  // cells cool down to quiet
  ASSERT_FALSE(mdl->GetCell(2, 2).IsActive());
  // Cell (2, 2) spans rows 384..576, 48 rows per stripe. Change a pixel in the stripe after the next.
  const CCaptureCell& cell = mdl->GetCell(2, 2);
  // Picks the stripe two after the cell's current one, wrapping over the four stripes: with index
  // 3 it is stripe 1.
  const int stripe = (cell.GetStripeIndex() + 2) % 4;
  // The cell row 2 starts at 2 × 192 = 384. Its 192 rows split into 4 stripes of 48, and the +10
  // puts the pixel inside the chosen stripe.
  const int y = 384 + 48 * stripe + 10;
  screen_.Fill(0, {600, y, 601, y + 1}, 0xFF0000);
  int frames = 0;
  platform::Region reported;
  while (reported.IsEmpty() && frames < 10) {
    reported = Frame(*mdl);
    ++frames;
  }
  EXPECT_EQ(frames, 3);  // within Flip frames
  EXPECT_EQ(reported, platform::Region(600, y, 601, y + 1));
  EXPECT_TRUE(mdl->GetCell(2, 2).IsActive());
}

TEST_F(CaptureMdlTest, CursorPartlyOutsideMarksOnlyTheCellsUnderInsideCorners) {
  auto mdl = Make(1024, 768, 0, 0);
  ASSERT_GT(RunQuiet(*mdl), 0);
  for (int i = 0; i < 3; ++i) Frame(*mdl);
  platform::CursorImage cursor;
  cursor.showing = true;
  cursor.x = 250;
  // With y = -5 and height 16 only rows 0..10 show, hence bottom 11. Columns 250..265 cross 256,
  // the edge between cell columns 0 and 1, so both cells of row 0 become active.
  cursor.y = -5;
  cursor.width = cursor.height = 16;
  cursor.argb.assign(16 * 16, 0xFFFFFFFF);
  screen_.SetCursor(cursor);
  const CDib* image = nullptr;
  const platform::Region reported = Frame(*mdl, &image);
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(mdl->GetCell(column, row).IsActive(), row == 0 && column < 2) << column << "," << row;
  // The visible part of the cursor is drawn and reported.
  EXPECT_EQ(reported, platform::Region(250, 0, 266, 11));
  // Row 5, column 255 lies inside the drawn white cursor.
  EXPECT_EQ(image->Row(5)[255 * 4], 0xFF);
  // A cursor that cannot be read is left out of the frame.
  screen_.SetCursorFails(true);
  EXPECT_EQ(Frame(*mdl), platform::Region(250, 0, 266, 11));  // its old place is black again
}

TEST_F(CaptureMdlTest, AllCaptureLeavesTheMirrorToTheDisplay) {
  auto mdl = Make(1024, 768, 0, 0, "", true);
  ASSERT_TRUE(mdl->isUpdateMirrorDIBConsideringPixelExpansion());
  screen_.Fill(0, {10, 10, 20, 20}, 0x00FF00);
  const platform::Region first = Frame(*mdl);
  EXPECT_EQ(first, platform::Region(10, 10, 20, 20));
  // Not yet taken as sent: reported again.
  EXPECT_EQ(Frame(*mdl), first);
  // Sent as a larger, aligned rectangle: the whole of it is what the projectors now hold.
  CUpdateRectList encoded;
  // The 32x32 square covers the reported 10..20 square whole.
  encoded.AddRect(0, 0, 32, 32);
  mdl->UpdateMirrorDIBConsideringPixelExpansion(encoded);
  // A second empty frame shows the change stays settled and is not reported again.
  EXPECT_TRUE(Frame(*mdl).IsEmpty());
  EXPECT_TRUE(Frame(*mdl).IsEmpty());
}

TEST_F(CaptureMdlTest, ScaledCaptureReportsInResizedCoordinates) {
  auto mdl = Make(1280, 1024, 1024, 768);
  // The 1280x1024 screen is padded to the 4:3 shape of 1024x768: 1280 + 2 × 44 = 1368 and 1368 × 3
  // / 4 = 1026. Scaling 44 by 1024/1368 gives about 33, the left edge checked below.
  EXPECT_EQ(mdl->GetTrimmedWidth(), 1368);
  EXPECT_EQ(mdl->GetTrimmedHeight(), 1026);
  EXPECT_EQ(mdl->GetColumns(), 4);
  EXPECT_EQ(mdl->GetRows(), 6);
  EXPECT_FALSE(mdl->isUpdateMirrorDIBConsideringPixelExpansion());
  screen_.Fill(0, {0, 0, 1280, 1024}, 0x808080);
  const CDib* image = nullptr;
  const platform::Region reported = Frame(*mdl, &image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 1024);
  EXPECT_EQ(image->GetHeight(), 768);
  // The desktop sits 44 trimmed pixels (about 33 resized) from the left edge.
  EXPECT_EQ(image->Row(384)[512 * 4], 0x80);
  EXPECT_EQ(image->Row(384)[10 * 4], 0);
  const RECT box = reported.Bounds();
  EXPECT_GE(box.left, 30);
  EXPECT_LE(box.left, 34);
  EXPECT_GE(box.right, 990);
  EXPECT_LE(box.right, 1024);
  EXPECT_GT(RunQuiet(*mdl), 0);
  int captureMs = -1, compareMs = -1, resizeMs = -1, count = -1;
  std::int64_t area = -1;
  mdl->GetTimes(&captureMs, &compareMs, &resizeMs, &count, &area);
  // Once frames are quiet, GetTimes gives no rectangles and no area.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(area, 0);
}

TEST_F(CaptureMdlTest, QuietFramesReadOnlyStripes) {
  auto mdl = Make(1024, 768, 0, 0, "[MDL]\nFlip=4\n");
  ASSERT_GT(RunQuiet(*mdl), 0);
  for (int i = 0; i < 3; ++i) Frame(*mdl);
  const long long before = screen_.PixelsRead();
  Frame(*mdl);
  // With Flip=4 a quiet frame reads one stripe of each cell, a quarter of the picture: 1024 × 768
  // / 4 = 196,608 pixels.
  EXPECT_EQ(screen_.PixelsRead() - before, 1024LL * 768 / 4);
}

}  // namespace
}  // namespace airhop
