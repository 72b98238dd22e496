// Where the parts of the troubleshooting box go: the text measured line by line in the box's font, the
// box sized around it, the two buttons centred under it. A pure function of the text, the measure and
// the desktop's metrics, so that it can be checked without a display.
#pragma once

#include <functional>
#include <string_view>

#include "platform/ui/ui_toolkit.h"

namespace airhop {

struct TroubleshootingLayout {
  ui::Size box;
  ui::Rect text_rect;
  ui::Rect ok_rect;
  ui::Rect troubleshooting_rect;
  ui::Point icon_position;
  int text_width = 0;
  int text_height = 0;
};

using LineMeasure = std::function<ui::Size(std::string_view line)>;

TroubleshootingLayout LayOutTroubleshootingBox(std::string_view text, bool has_icon, const ui::SystemMetrics& metrics,
                                               const LineMeasure& measure);

}  // namespace airhop
