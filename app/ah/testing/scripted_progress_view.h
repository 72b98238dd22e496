// The progress dialog's window for tests: it keeps every widget's state, the texts shown in order,
// and a screen of monitors that tests choose, and presses buttons as a user would.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "app/ah/progress_view.h"

namespace airhop::testing {

class ScriptedProgressView final : public ProgressView {
 public:
  struct Control {
    std::string text;
    bool shown = true;
    bool enabled = true;
    ui::Rect rect;
  };
  // The dialog's template at 96 dpi: 320 x 130 at (352, 300) on a 1024 x 768 monitor.
  ScriptedProgressView();

  void SetMonitors(std::vector<ui::Rect> monitors) { monitors_ = std::move(monitors); }
  // Presses a button: WM_COMMAND to the dialog (GUI thread).
  void Press(ProgressControl control);

  const Control& control(ProgressControl id) const { return controls_.at(id); }
  const std::string& text() const { return text_; }
  const std::vector<std::string>& texts() const { return texts_; }
  bool visible() const { return visible_; }
  bool created() const { return created_; }
  int bar() const { return bar_; }
  ProgressControl focus() const { return focus_; }
  const ProgressViewSetup& setup() const { return setup_; }

  // ProgressView
  void Create(const ProgressViewSetup& setup, ui::WindowId dialog) override;
  void Destroy() override;
  bool IsCreated() const override { return created_; }
  void Show(bool show) override { visible_ = show; }
  bool IsVisible() const override { return visible_; }
  void RaiseOnce() override { ++raised_; }
  void Redraw() override {}
  void SetText(const std::string& text) override;
  void SetBarRange(int low, int high) override {}
  void SetBarPos(int pos) override { bar_ = pos; }
  void SetControlText(ProgressControl id, const std::string& text) override { controls_[id].text = text; }
  void ShowControl(ProgressControl id, bool show) override { controls_[id].shown = show; }
  void EnableControl(ProgressControl id, bool enable) override { controls_[id].enabled = enable; }
  void Focus(ProgressControl id) override { focus_ = id; }
  ui::Rect WindowRect() const override { return window_; }
  void MoveWindow(const ui::Rect& rect) override { window_ = rect; }
  ui::Rect ControlRect(ProgressControl id) const override { return controls_.at(id).rect; }
  void MoveControl(ProgressControl id, const ui::Rect& rect) override { controls_[id].rect = rect; }
  std::optional<ui::Rect> MonitorOf(const ui::Rect& rect) const override;

  int raised() const { return raised_; }

 private:
  ProgressViewSetup setup_;
  ui::WindowId dialog_ = 0;
  bool created_ = false;
  bool visible_ = false;
  int raised_ = 0;
  int bar_ = 0;
  ProgressControl focus_ = kControlCancel;
  std::string text_;
  std::vector<std::string> texts_;
  ui::Rect window_{352, 300, 672, 430};
  std::map<int, Control> controls_;
  std::vector<ui::Rect> monitors_{ui::Rect{0, 0, 1024, 768}};
};

}  // namespace airhop::testing
