// The grid capture on a screen that reports its changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/capture/capture_mdl.h"
#include "engine/timing/clock.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::RECT;

std::int64_t gNowMs = 0;
std::int64_t Now() { return gNowMs; }

class HintedCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCounterForTesting(&Now, 1000);
    gNowMs = 1'000'000;
    ini_ = std::make_unique<CDebugIni>(root_.path() / "RVCDebug.ini");
    screen_.SetReportsChanges(true);
    display_ = screen_.AddDisplay({.width = 1024, .height = 768, .primary = true});
    mdl_.SetDebugIni(ini_.get());
    ASSERT_TRUE(mdl_.Init(&screen_, display_, 1024, 768, 32, 0, 0, false));
    Frame();  // the whole desktop, once
    Settle();
  }
  void TearDown() override { SetCounterForTesting(nullptr, 0); }

  // A showing, all-white cursor picture of the given size at (x, y).
  static platform::CursorImage WhiteCursor(int x, int y, int width = 8, int height = 8) {
    platform::CursorImage cursor;
    cursor.showing = true;
    cursor.x = x;
    cursor.y = y;
    cursor.width = width;
    cursor.height = height;
    cursor.argb.assign(static_cast<std::size_t>(width) * height, 0xFFFFFFFF);
    return cursor;
  }

  platform::Region Frame(const CDib** image = nullptr) {
    CUpdateRectList list;
    const CDib* out = nullptr;
    mdl_.GetData(&out, &list);
    if (image) *image = out;
    return list.ToRegion();
  }
  // Frames a quarter of a second apart until the cells are quiet (and the sweep has backed off).
  void Settle() {
    for (int i = 0; i < 8; ++i) {
      gNowMs += CCaptureMDL::kSafetySweepMs;
      Frame();
    }
  }
  // On to the next sweep, when a picture thread would wake for it.
  void ToTheNextSweep() {
    const std::int64_t due = mdl_.QuietUntilMs();
    ASSERT_NE(due, 0) << "a frame has work of its own";
    gNowMs = std::max(gNowMs, due);
  }
  // Frames at the sweeps until their interval is `ms`; the time of the last sweep.
  std::int64_t SweepUntilTheIntervalIs(std::int64_t ms) {
    for (int i = 0; i < 16; ++i) {
      ToTheNextSweep();
      Frame();
      if (mdl_.QuietUntilMs() - gNowMs == ms) return gNowMs;
    }
    ADD_FAILURE() << "the sweep's interval never became " << ms;
    return gNowMs;
  }
  void Draw(const RECT& r, std::uint32_t rgb, bool report = true) {
    screen_.Fill(display_, r, rgb);
    if (report) screen_.AddChange(display_, r);
  }
  // Draws `r` unreported; the screen reports it during the next frame's first read, after the read
  // that saw the drawing. `late_reported_` tells that the report came.
  void DrawReportedDuringTheNextRead(const RECT& r) {
    Draw(r, 0xFF0000, false);
    late_reported_ = false;
    screen_.SetReadHook([this, r] {
      if (!late_reported_) screen_.AddChange(display_, r);
      late_reported_ = true;
    });
  }

  testing::TempSysRoot root_;
  platform::FakeScreen screen_;
  std::unique_ptr<CDebugIni> ini_;
  CCaptureMDL mdl_;
  int display_ = 0;
  bool late_reported_ = false;
};

// A reported change comes whole in the next frame, read and compared where it was reported and
// nowhere else; frames between sweeps with nothing reported read nothing.
TEST_F(HintedCaptureTest, ReadsWhatWasReportedAndReportsTheChangeInOneFrame) {
  long long before = screen_.PixelsRead();
  EXPECT_TRUE(Frame().IsEmpty());
  EXPECT_EQ(screen_.PixelsRead(), before);

  // Over four cells, and reported larger than it is.
  Draw({200, 150, 600, 250}, 0x336699, false);
  screen_.AddChange(display_, {190, 140, 610, 260});
  before = screen_.PixelsRead();
  const CDib* image = nullptr;
  EXPECT_EQ(Frame(&image), platform::Region(200, 150, 600, 250));
  EXPECT_EQ(screen_.PixelsRead() - before, 420LL * 120);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Row(200)[300 * 4], 0x99);
  // Reported although nothing changed there: read, compared, not sent.
  screen_.AddChange(display_, {0, 0, 32, 32});
  EXPECT_TRUE(Frame().IsEmpty());
}

// A change nothing reported is found by the sweep of the quiet cells' stripes within the cell's
// flip count of sweeps, and reported whole; the cell is then read whole while it stays active.
TEST_F(HintedCaptureTest, SweepFindsAnUnreportedChangeAndReadsItsCellWhole) {
  Draw({600, 400, 640, 600}, 0xFF0000, false);  // cell (2, 2): rows 384..576, four stripes
  platform::Region found;
  int sweeps = 0;
  while (found.IsEmpty() && sweeps < 8) {
    EXPECT_TRUE(Frame().IsEmpty()) << "between sweeps nothing is read";
    ToTheNextSweep();
    found = Frame();
    ++sweeps;
  }
  EXPECT_LE(sweeps, mdl_.GetFlip());
  // The whole change in the cell, and the part in the cell below once its own stripe comes round.
  EXPECT_TRUE(found.ContainsRect({600, 400, 640, 576})) << sweeps;
  EXPECT_TRUE(mdl_.GetCell(2, 2).IsActive());
  // Unreported again, in the same (still active) cell: found in the next frame, without a sweep.
  Draw({700, 500, 710, 510}, 0x00FF00, false);
  EXPECT_TRUE(Frame().ContainsRect({700, 500, 710, 510}));
}

// A sweep of a quiet screen reads each row of cells' stripes at once: one round trip per row, and
// every quiet cell's stripe among the pixels read.
TEST_F(HintedCaptureTest, ASweepReadsOneBandPerRowOfCells) {
  ToTheNextSweep();
  const int readsBefore = screen_.ReadCount();
  const long long pixelsBefore = screen_.PixelsRead();
  EXPECT_TRUE(Frame().IsEmpty());
  EXPECT_EQ(screen_.ReadCount() - readsBefore, mdl_.GetRows());
  long long stripes = 0;
  for (int j = 0; j < mdl_.GetRows(); ++j)
    for (int i = 0; i < mdl_.GetColumns(); ++i) {
      const RECT r = mdl_.GetCell(i, j).StripeInImage();
      stripes += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    }
  EXPECT_EQ(screen_.PixelsRead() - pixelsBefore, stripes);
}

// A report can arrive while the frame reads (after the read that saw the drawing): the change is
// sent whole by the next frame, and its cell is not taken for one whose changes go unreported, so
// that frame reads only what was reported.
TEST_F(HintedCaptureTest, AReportArrivingDuringTheReadsIsNoMissedReport) {
  const RECT change{600, 400, 640, 576};  // in every stripe of cell (2, 2): rows 384..576
  DrawReportedDuringTheNextRead(change);
  ToTheNextSweep();
  platform::Region sent = Frame();  // the sweep reads the stripe, the report comes meanwhile
  ASSERT_TRUE(late_reported_);
  const long long before = screen_.PixelsRead();
  sent.Union(Frame());
  EXPECT_EQ(sent, platform::Region(change));
  EXPECT_EQ(screen_.PixelsRead() - before, 40LL * 176) << "only the reported area, not the whole cell";
}

// The cursor is drawn into the picture; when it moves, its old place shows the screen again and
// the new one the cursor, each reported, without any report from the screen.
TEST_F(HintedCaptureTest, CursorMovesWithoutReportsAndLeavesTheScreenBehind) {
  Draw({0, 0, 1024, 768}, 0x202020);
  Frame();
  platform::CursorImage cursor = WhiteCursor(100, 100);
  screen_.SetCursor(cursor);
  const CDib* image = nullptr;
  EXPECT_EQ(Frame(&image), platform::Region(100, 100, 108, 108));
  EXPECT_EQ(image->Row(104)[104 * 4], 0xFF);
  EXPECT_TRUE(Frame().IsEmpty()) << "a cursor that stays is not read again";

  cursor.x = 300;
  screen_.SetCursor(cursor);
  platform::Region expected(100, 100, 108, 108);
  expected.Union(RECT{300, 100, 308, 108});
  EXPECT_EQ(Frame(&image), expected);
  EXPECT_EQ(image->Row(104)[104 * 4], 0x20);
  EXPECT_EQ(image->Row(104)[304 * 4], 0xFF);
  // Drawing under the cursor keeps the cursor on top, and the drawing's read takes in the cursor's
  // area: it is not read again for the cursor.
  Draw({290, 90, 320, 120}, 0x0000FF);
  const long long read = screen_.PixelsRead();
  Frame(&image);
  EXPECT_EQ(screen_.PixelsRead() - read, 30LL * 30);
  EXPECT_EQ(image->Row(104)[304 * 4], 0xFF);
  EXPECT_EQ(image->Row(95)[304 * 4], 0xFF);  // blue byte of 0x0000FF
  EXPECT_EQ(image->Row(95)[304 * 4 + 2], 0x00);
}

// Where the screen reports pointer moves and new cursor pictures, the cursor is asked for only
// after one or at a sweep (a program's warp is reported by nothing); meanwhile the cursor last read
// is drawn as before, also over a change beneath it.
TEST_F(HintedCaptureTest, TheCursorIsAskedForAfterAReportedMoveOrAtASweep) {
  screen_.SetReportsPointer(true);
  platform::CursorImage cursor = WhiteCursor(100, 100);
  screen_.SetCursor(cursor);
  const CDib* image = nullptr;
  EXPECT_EQ(Frame(&image), platform::Region(100, 100, 108, 108));
  // The move brought the quick sweep back: the one due now asks, those until the next do not.
  ToTheNextSweep();
  Frame();
  int asked = screen_.CursorReads();
  Draw({0, 0, 1024, 768}, 0x202020);
  EXPECT_EQ(Frame(&image), platform::Region(0, 0, 1024, 768));
  EXPECT_EQ(image->Row(104)[104 * 4], 0xFF) << "the cursor last read, drawn over the change";
  EXPECT_EQ(image->Row(110)[104 * 4], 0x20);
  EXPECT_TRUE(Frame().IsEmpty());
  EXPECT_EQ(screen_.CursorReads(), asked) << "nothing moved: not asked";

  cursor.x = 300;
  screen_.SetCursor(cursor);
  platform::Region moved(100, 100, 108, 108);
  moved.Union(RECT{300, 100, 308, 108});
  EXPECT_EQ(Frame(&image), moved);
  EXPECT_EQ(screen_.CursorReads(), asked + 1);

  cursor.x = 500;
  screen_.SetCursor(cursor, false);  // a warp
  EXPECT_TRUE(Frame().IsEmpty());
  ToTheNextSweep();
  // Both places, in one box where the warp landed in the stripe this sweep reads (its cell is then
  // compared whole), and nothing beyond.
  const platform::Region warped = Frame(&image);
  EXPECT_TRUE(warped.ContainsRect({300, 100, 308, 108}) && warped.ContainsRect({500, 100, 508, 108}))
      << "the sweep asks";
  platform::Region beyond = warped;
  beyond.Subtract(RECT{300, 100, 508, 108});
  EXPECT_TRUE(beyond.IsEmpty());
  EXPECT_EQ(image->Row(104)[504 * 4], 0xFF);
  EXPECT_EQ(image->Row(104)[304 * 4], 0x20);

  // A move that another display's reader took from the screen (its Cursor() clears what
  // CursorMayHaveChanged says) is still seen here, by the screen's count of reports.
  cursor.x = 700;
  screen_.SetCursor(cursor);
  platform::CursorImage taken;
  ASSERT_TRUE(screen_.Cursor(&taken));
  ASSERT_FALSE(screen_.CursorMayHaveChanged());
  platform::Region across(500, 100, 508, 108);
  across.Union(RECT{700, 100, 708, 108});
  EXPECT_EQ(Frame(&image), across);
  EXPECT_EQ(image->Row(104)[704 * 4], 0xFF);
}

// A sweep asks the screen once, for the cursor with the stripes (on an X server one round trip),
// also where a stripe crosses the drawn cursor: the cursor's place is read in the same go, and the
// cursor stays drawn over what was read. Only a warp found by the sweep needs a second ask, for
// where the cursor went.
TEST_F(HintedCaptureTest, ASweepAsksTheScreenOnceTheCursorWithTheStripes) {
  screen_.SetReportsPointer(true);
  Draw({0, 0, 1024, 768}, 0x202020);
  Frame();
  const RECT stripe = mdl_.GetCell(1, 1).StripeInImage();  // what the next sweep reads there
  platform::CursorImage cursor = WhiteCursor(stripe.left + 10, stripe.top - 4);  // half above the stripe, half in it
  screen_.SetCursor(cursor);
  const CDib* image = nullptr;
  Frame(&image);
  ASSERT_EQ(image->Row(cursor.y + 2)[(cursor.x + 2) * 4], 0xFF);

  ToTheNextSweep();
  int asks = screen_.Asks();
  const int cursorReads = screen_.CursorReads();
  EXPECT_TRUE(Frame(&image).IsEmpty()) << "nothing moved, nothing changed";
  EXPECT_EQ(screen_.Asks() - asks, 1);
  EXPECT_EQ(screen_.CursorReads() - cursorReads, 1) << "the sweep asks for the cursor";
  for (const int y : {cursor.y + 1, cursor.y + 6}) EXPECT_EQ(image->Row(y)[(cursor.x + 2) * 4], 0xFF) << y;

  cursor.x += 300;
  screen_.SetCursor(cursor, false);  // a warp
  ToTheNextSweep();
  asks = screen_.Asks();
  platform::Region warped(cursor.x - 300, cursor.y, cursor.x - 300 + 8, cursor.y + 8);
  warped.Union(RECT{cursor.x, cursor.y, cursor.x + 8, cursor.y + 8});
  EXPECT_EQ(Frame(&image), warped);
  EXPECT_EQ(screen_.Asks() - asks, 2);
  EXPECT_EQ(image->Row(cursor.y + 2)[(cursor.x + 2) * 4], 0xFF);
  EXPECT_EQ(image->Row(cursor.y + 2)[(cursor.x - 300 + 2) * 4], 0x20);
}

// A settled screen needs no frame before the next sweep; a frame that left work behind (a report
// that came during its reads, a cell whose changes went unreported) needs the next one at once.
TEST_F(HintedCaptureTest, QuietUntilTheNextSweepUnlessAFrameLeftWorkBehind) {
  ToTheNextSweep();
  Frame();
  const std::int64_t next = mdl_.QuietUntilMs();
  EXPECT_GE(next, gNowMs + CCaptureMDL::kSafetySweepMs);
  EXPECT_LE(next, gNowMs + CCaptureMDL::kQuietSweepMaxMs);
  gNowMs += 100;
  EXPECT_TRUE(Frame().IsEmpty());
  EXPECT_EQ(mdl_.QuietUntilMs(), next) << "only a sweep moves it";

  const RECT change{600, 400, 640, 576};  // in every stripe of cell (2, 2)
  DrawReportedDuringTheNextRead(change);
  ToTheNextSweep();
  Frame();
  ASSERT_TRUE(late_reported_);
  EXPECT_EQ(mdl_.QuietUntilMs(), 0) << "the late report is sent by the next frame";
  EXPECT_FALSE(Frame().IsEmpty());
  EXPECT_NE(mdl_.QuietUntilMs(), 0);

  // Unreported: the sweep finds it, and its cell is read whole each frame while it stays active.
  screen_.SetReadHook(nullptr);
  Draw(change, 0x00FF00, false);
  platform::Region found;
  for (int sweeps = 0; found.IsEmpty() && sweeps < 8; ++sweeps) {
    ToTheNextSweep();
    found = Frame();
  }
  ASSERT_FALSE(found.IsEmpty());
  EXPECT_EQ(mdl_.QuietUntilMs(), 0);
  Settle();
  EXPECT_NE(mdl_.QuietUntilMs(), 0);

  screen_.SetReportsChanges(false);
  EXPECT_EQ(mdl_.QuietUntilMs(), 0) << "without reports every frame reads";
}

// On a screen that stays quiet the sweep backs off: every kSafetySweepMs for a while after the
// last activity, then doubling per quiet sweep up to kQuietSweepMaxMs, and no further. A pointer
// that stays where every sweep's bands cross it is no activity, though each sweep draws it again.
TEST_F(HintedCaptureTest, TheSweepBacksOffOnAQuietScreenUpToItsCap) {
  screen_.SetReportsPointer(true);
  const platform::CursorImage cursor = WhiteCursor(500, 0, 8, 768);  // in every row of cells: every band crosses it
  screen_.SetCursor(cursor);
  Draw({0, 0, 16, 16}, 0x808080);
  Frame();
  const std::int64_t active = gNowMs;
  std::vector<std::int64_t> intervals;
  std::int64_t last = gNowMs;
  for (int i = 0; i < 10; ++i) {
    ToTheNextSweep();
    const long long read = screen_.PixelsRead();
    EXPECT_TRUE(Frame().IsEmpty());
    ASSERT_GT(screen_.PixelsRead(), read) << "a sweep at " << gNowMs - active;
    intervals.push_back(gNowMs - last);
    last = gNowMs;
  }
  std::int64_t at = active + intervals[0];
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const std::int64_t expected = at - active < CCaptureMDL::kQuietBeforeBackOffMs
                                      ? CCaptureMDL::kSafetySweepMs
                                      : std::min<std::int64_t>(intervals[i - 1] * 2, CCaptureMDL::kQuietSweepMaxMs);
    EXPECT_EQ(intervals[i], expected) << "sweep " << i << " at " << at - active << " ms after the activity";
    at += intervals[i];
  }
  EXPECT_EQ(intervals.back(), CCaptureMDL::kQuietSweepMaxMs);
}

// Whatever shows the screen busy brings the quick sweep back at once: the next sweep comes a
// quarter of a second after the last one, not a whole backed-off interval. A quiet cell's stripe
// moves on at each sweep.
TEST_F(HintedCaptureTest, ActivityBringsTheQuickSweepBackAtOnce) {
  screen_.SetReportsPointer(true);
  platform::CursorImage cursor = WhiteCursor(100, 100);
  screen_.SetCursor(cursor);
  Frame();
  struct Case {
    const char* what;
    bool atASweep;  // whether only a sweep sees it
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a report", false, [&] { Draw({10, 10, 20, 20}, 0x00FF00); }},
      {"a report of nothing changed", false, [&] { screen_.AddChange(display_, {10, 10, 20, 20}); }},
      {"a reported pointer move", false, [&] { cursor.x += 50, screen_.SetCursor(cursor); }},
      {"a new cursor picture", false, [&] { cursor.argb.assign(64, 0xFF00FF00), screen_.SetCursor(cursor); }},
      {"a warp", true, [&] { cursor.y += 50, screen_.SetCursor(cursor, false); }},
      // Cell (0, 3), whole: its stripe differs whichever it is.
      {"an unreported change", true, [&] { Draw({0, 576, 256, 768}, 0x123456, false); }},
  };
  const CCaptureCell& quiet = mdl_.GetCell(3, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settle();
    std::int64_t swept = SweepUntilTheIntervalIs(CCaptureMDL::kQuietSweepMaxMs);
    c.make();
    if (c.atASweep) {
      ToTheNextSweep();
      swept = gNowMs;
    } else {
      gNowMs += 10;
    }
    Frame();
    ASSERT_FALSE(quiet.IsActive());
    const RECT stripe = quiet.StripeInImage();
    gNowMs = swept + CCaptureMDL::kSafetySweepMs - 1;
    Frame();
    EXPECT_EQ(quiet.StripeInImage(), stripe) << "no sweep yet";
    ++gNowMs;
    Frame();
    EXPECT_NE(quiet.StripeInImage(), stripe) << "swept";
  }
}

// The capture set up again (a display change) starts with the quick sweep.
TEST_F(HintedCaptureTest, ASetUpAgainStartsWithTheQuickSweep) {
  SweepUntilTheIntervalIs(CCaptureMDL::kQuietSweepMaxMs);
  ASSERT_TRUE(mdl_.Init(&screen_, display_, 1024, 768, 32, 0, 0, false));
  Frame();
  EXPECT_EQ(mdl_.QuietUntilMs(), gNowMs + CCaptureMDL::kSafetySweepMs);
}

}  // namespace
}  // namespace airhop
