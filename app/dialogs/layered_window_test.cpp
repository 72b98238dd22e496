/*
 * Checks the alpha curve against worked numbers and the byte layout of built pictures. It also
 * checks that pictures from mismatched bitmaps come out empty. On a scripted GUI thread with an
 * injected clock, it runs the dialog's full cycle: placement, alpha per step, the timer's removal,
 * an instant end with no fades, and Hide during an animation.
 */
#include "app/dialogs/layered_window.h"

#include <gtest/gtest.h>

#include "app/dialogs/testing/scripted_dialog_toolkit.h"
#include "platform/ui/scripted_gui_thread.h"

namespace airhop {
namespace {

// At 1599 the alpha is 599*255/600 = 254. At 3999 it is 255 - 254 = 1. At 999 the time is before
// the fade-in, so the alpha is 0.
TEST(LayeredAlpha, RisesHoldsFallsAndIsClamped) {
  // Fade-in 1000..1600, hold to 3100, fade-out to 4000.
  struct Case {
    std::uint64_t now;
    int alpha;
  } cases[] = {{1000, 0}, {1300, 127}, {1599, 254}, {1600, 255}, {3099, 255},
               {3100, 255}, {3550, 128}, {3999, 1}, {4000, 0}, {999, 0}};
  for (const Case& c : cases) EXPECT_EQ(LayeredAlpha(c.now, 1000, 1600, 3100, 4000), c.alpha) << c.now;
  // Zero fades take no step of their own (and divide by nothing).
  EXPECT_EQ(LayeredAlpha(1000, 1000, 1000, 1500, 1500), 255);
  EXPECT_EQ(LayeredAlpha(1500, 1000, 1000, 1500, 1500), 0);
}

// Each 6-byte row is padded to 8, so the second stored row starts at byte 8 and its second pixel
// at byte 11.
TEST(LayeredPicture, PremultipliedBottomUpBytes) {
  Bitmap24 colour{2, 2, std::vector<std::uint8_t>(16, 0)};
  Bitmap24 alpha{2, 2, std::vector<std::uint8_t>(16, 0)};
  // Pixel (row 1 of the stored rows, column 1): BGR 200, 100, 50 at alpha 128; rows padded to 8 bytes.
  colour.bits[8 + 3] = 200;
  colour.bits[8 + 4] = 100;
  colour.bits[8 + 5] = 50;
  alpha.bits[8 + 3] = 128;
  alpha.bits[8 + 4] = 7;  // only the first byte is the alpha
  colour.bits[0] = 255;   // pixel (0, 0) is fully transparent
  const Picture32 p = BuildLayeredPicture(colour, alpha);
  ASSERT_EQ(p.bgra.size(), 16u);
  // The colour is scaled by 128/255: 200 becomes 100, 100 becomes 50 and 50 becomes 25, followed
  // by the alpha byte 128.
  EXPECT_EQ(std::vector<std::uint8_t>(p.bgra.begin() + 12, p.bgra.end()), (std::vector<std::uint8_t>{100, 50, 25, 128}));
  // Alpha 0 zeroes the pixel even though its blue byte is 255.
  EXPECT_EQ(std::vector<std::uint8_t>(p.bgra.begin(), p.bgra.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  Bitmap24 wider = alpha;
  wider.width = 3;
  EXPECT_TRUE(BuildLayeredPicture(colour, wider).empty());
  EXPECT_TRUE(BuildLayeredPicture(colour, Bitmap24{}).empty());
  Bitmap24 short_bits = colour;
  short_bits.bits.resize(10);
  // A width mismatch, an empty bitmap or too few bytes each give an empty picture.
  EXPECT_TRUE(BuildLayeredPicture(short_bits, alpha).empty());

  for (int id : {kConnectedColour, kConnectedAlpha, kEndColour, kEndAlpha}) EXPECT_FALSE(LoadLayeredBitmap(id).empty());
  EXPECT_TRUE(LoadLayeredBitmap(200).empty());
}

TEST(CDlgLayered, ShowsCentredLowAndFadesOnItsTimer) {
  ui::ScriptedGuiThread gui;
  testing::ScriptedDialogToolkit toolkit(gui);
  toolkit.SetFullScreenSize({1024, 738});
  std::uint64_t now = 5000;
  CDlgLayered layered(toolkit, [&] { return now; });
  layered.Create();
  ASSERT_EQ(toolkit.layered().size(), 1u);
  testing::RecordingLayered& surface = *toolkit.layered()[0];
  EXPECT_FALSE(surface.IsVisible());
  EXPECT_FALSE(layered.IsActive());
  ASSERT_FALSE(layered.picture(0).empty());
  const int w = layered.picture(0).width, h = layered.picture(0).height;

  now = 10000;
  // Fade-in runs 10000..10600, the hold lasts to 12100 and the fade-out ends at 13000. At 10300,
  // 300*255/600 = 127. At 12550, 255 - 450*255/900 = 128.
  layered.Show(0, 600, 1500, 900);
  EXPECT_TRUE(layered.IsActive());
  EXPECT_TRUE(surface.IsVisible());
  surface.steps.clear();
  for (std::uint64_t t : {10300u, 11000u, 12550u}) {
    now = t;
    ASSERT_TRUE(gui.FireTimer(layered.window(), CDlgLayered::kTimer));
    // Timer messages are handled on the scripted GUI thread, so the test pumps until that step's
    // draw is recorded.
    ASSERT_TRUE(gui.PumpUntil([&] { return !surface.steps.empty() && surface.steps.size() == (t == 10300u ? 1u : t == 11000u ? 2u : 3u); }));
  }
  ASSERT_EQ(surface.steps.size(), 3u);
  EXPECT_EQ(surface.steps[0].alpha, 127);
  EXPECT_EQ(surface.steps[1].alpha, 255);
  EXPECT_EQ(surface.steps[2].alpha, 128);
  EXPECT_EQ(surface.steps[0].position, (ui::Point{(1024 - w) / 2, (738 - h) * 9 / 10}));
  EXPECT_EQ(surface.picture, layered.picture(0).bgra);
  // Each Step raises the surface.
  EXPECT_GE(surface.raises_, 3);

  now = 13000;
  ASSERT_TRUE(gui.FireTimer(layered.window(), CDlgLayered::kTimer));
  ASSERT_TRUE(gui.PumpUntil([&] { return !layered.IsActive(); }));
  EXPECT_FALSE(surface.IsVisible());
  EXPECT_EQ(layered.m_nAlpha, 0);
  // The last Step killed the timer, so nothing is left to fire.
  EXPECT_FALSE(gui.FireTimer(layered.window(), CDlgLayered::kTimer));  // the timer is gone

  // The end picture with no fades at all ends at its first step.
  layered.Show(1, 0, 0, 0);
  EXPECT_TRUE(layered.IsActive());
  ASSERT_TRUE(gui.FireTimer(layered.window(), CDlgLayered::kTimer));
  ASSERT_TRUE(gui.PumpUntil([&] { return !layered.IsActive(); }));
  EXPECT_EQ(surface.picture, layered.picture(1).bgra);

  layered.Show(0, 600, 1500, 900);
  // Hide stops the timer before any step runs.
  layered.Hide();
  EXPECT_FALSE(layered.IsActive());
  EXPECT_FALSE(surface.IsVisible());
  EXPECT_FALSE(gui.FireTimer(layered.window(), CDlgLayered::kTimer));
}

}  // namespace
}  // namespace airhop
