/*
 * Keeps the dialog's widgets as plain state. The constructor lays out the template's control
 * rectangles with the troubleshooting button hidden, and Create stores the setup and dialog id and
 * applies the cancel text. Press turns a click into a WM_COMMAND only when a user could click, and
 * MonitorOf picks the monitor that overlaps a rectangle the most.
 */
#include "app/ah/testing/scripted_progress_view.h"

#include <algorithm>

namespace airhop::testing {

ScriptedProgressView::ScriptedProgressView() {
  controls_[kControlText].rect = {12, 12, 308, 60};
  controls_[kControlBar].rect = {12, 66, 308, 80};
  controls_[kControlReconnect].rect = {60, 90, 160, 112};
  controls_[kControlCancel].rect = {170, 90, 270, 112};
  controls_[kControlTroubleshooting].rect = {0, 90, 100, 112};
  controls_[kControlTroubleshooting].shown = false;
}

void ScriptedProgressView::Create(const ProgressViewSetup& setup, ui::WindowId dialog) {
  setup_ = setup;
  dialog_ = dialog;
  created_ = true;
  controls_[kControlCancel].text = setup.cancelText;
}

void ScriptedProgressView::Destroy() {
  created_ = false;
  visible_ = false;
}

void ScriptedProgressView::SetText(const std::string& text) {
  text_ = text;
  texts_.push_back(text);
}

// A press on a dialog not yet created, or on a hidden or disabled control, is silently ignored, as
// a real click would be.
void ScriptedProgressView::Press(ProgressControl id) {
  if (!created_ || !controls_[id].shown || !controls_[id].enabled) return;
  ui::GuiThread::Dispatch(dialog_, WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
}

// The window {352,300,672,430} overlaps a {0,0,1024,768} monitor by 320 x 130 and gets it.
// Overlaps of zero width or height count as none, ties keep the earlier monitor, and no overlap
// gives nullopt.
std::optional<ui::Rect> ScriptedProgressView::MonitorOf(const ui::Rect& rect) const {
  std::optional<ui::Rect> best;
  long bestArea = 0;
  for (const ui::Rect& m : monitors_) {
    const long w = std::min(rect.right, m.right) - std::max(rect.left, m.left);
    const long h = std::min(rect.bottom, m.bottom) - std::max(rect.top, m.top);
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = m;
    }
  }
  return best;
}

}  // namespace airhop::testing
