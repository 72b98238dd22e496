#include "app/language/troubleshooting_layout.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

// The fake measure: 7 pixels per character, 13 per line.
ui::Size Measure(std::string_view line) { return ui::Size{static_cast<int>(line.size()) * 7, 13}; }

const ui::SystemMetrics kDesktop{ui::Rect{0, 0, 1024, 738}, 3, 19};  // maximum line 0.623*1024-3-81 = 553

TEST(TroubleshootingLayout, BoxesAroundTheirText) {
  struct Case {
    const char* name;
    std::string text;
    bool icon;
    int text_width, text_height, box_width, box_height, text_top;
  };
  const std::string long_line(100, 'x');  // 700 px: wraps at 543 into 700/543+1 = 2 lines
  const Case cases[] = {
      // One short line (161 px; the box no narrower than 256), moved down by (32-13)/2 = 9, the box 16 + 9 higher.
      {"short, icon", "No projector was found.", true, 161, 13, 2 * 3 + 250, 19 + 13 + 60 + 9 + 16, 19},
      {"short, no icon", "OK", false, 135, 13, 2 * 3 + 250, 19 + 13 + 60 + 9 + 16, 19},
      // Empty lines count as "W"; the text is 3 lines, 39 high, not moved.
      {"empty line", std::string(30, 'a') + "\r\n\r\nb", true, 210, 39, 210 + 84, 19 + 39 + 60, 10},
      {"long line wraps", long_line, true, 553, 26, 553 + 84, 19 + 26 + 60 + 3 + 16, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TroubleshootingLayout l = LayOutTroubleshootingBox(c.text, c.icon, kDesktop, Measure);
    EXPECT_EQ(l.text_width, c.text_width);
    EXPECT_EQ(l.text_height, c.text_height);
    EXPECT_EQ(l.box, (ui::Size{c.box_width, c.box_height}));
    EXPECT_EQ(l.text_rect.top, c.text_top);
    EXPECT_EQ(l.text_rect.bottom, c.text_top + c.text_height);
    EXPECT_EQ(l.text_rect.left, c.icon ? 71 : 39);
    EXPECT_EQ(l.text_rect.right, c.text_width + (c.icon ? 71 : 39));
    // Two 110 x 21 buttons either side of the middle, 38 above the bottom of the client area.
    const int y = c.box_height - 3 - 19 - 38;
    EXPECT_EQ(l.ok_rect, (ui::Rect{c.box_width / 2 - 113, y, c.box_width / 2 - 3, y + 21}));
    EXPECT_EQ(l.troubleshooting_rect, (ui::Rect{c.box_width / 2 + 3, y, c.box_width / 2 + 113, y + 21}));
  }
}

// A work area too narrow for the usual maximum still gives a box instead of dividing by zero.
TEST(TroubleshootingLayout, TinyWorkAreaStillLaysOut) {
  const ui::SystemMetrics tiny{ui::Rect{0, 0, 100, 100}, 3, 19};
  const TroubleshootingLayout l = LayOutTroubleshootingBox("some text", true, tiny, Measure);
  EXPECT_GT(l.text_height, 0);
  EXPECT_GE(l.box.width, 2 * 3 + 250);
}

}  // namespace
}  // namespace airhop
