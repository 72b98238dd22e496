#include "app/language/troubleshooting_layout.h"

#include <algorithm>

namespace airhop {

TroubleshootingLayout LayOutTroubleshootingBox(std::string_view text, bool has_icon, const ui::SystemMetrics& metrics,
                                               const LineMeasure& measure) {
  const int frame = metrics.dialog_frame_width;
  const int caption = metrics.caption_height;
  const int max_width = static_cast<int>(0.623 * metrics.work_area.right - frame - 81);
  // A work area too narrow for any text still gives a box, one character column at a time.
  const int wrap_width = std::max(1, max_width - 10);

  int width = 0;
  int height = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // the CR of a CR LF break
    const ui::Size size = measure(line.empty() ? std::string_view("W") : line);
    if (size.width > wrap_width) {
      // A line the box cannot hold wraps: it counts as that many lines at the widest width.
      height += (size.width / wrap_width + 1) * size.height;
      width = std::max(width, max_width);
    } else {
      height += size.height;
      width = std::max(width, size.width);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  width = std::max(width, 135);

  TroubleshootingLayout layout;
  layout.text_width = width;
  layout.text_height = height;
  layout.box.width = std::max(width + frame + (has_icon ? 81 : 49), 2 * frame + 250);
  layout.text_rect = ui::Rect{has_icon ? 71 : 39, 10, width + (has_icon ? 71 : 39), height + 10};
  layout.box.height = caption + height + 60;
  if (height < 32) {
    const int shift = (32 - height) / 2;
    layout.text_rect.top += shift;
    layout.text_rect.bottom += shift;
    layout.box.height += shift + 16;
  }
  const int button_y = layout.box.height - frame - caption - 38;
  layout.ok_rect = ui::Rect{layout.box.width / 2 - 113, button_y, layout.box.width / 2 - 113 + 110, button_y + 21};
  layout.troubleshooting_rect = ui::Rect{layout.box.width / 2 + 3, button_y, layout.box.width / 2 + 3 + 110, button_y + 21};
  layout.icon_position = ui::Point{15, 10};
  return layout;
}

}  // namespace airhop
