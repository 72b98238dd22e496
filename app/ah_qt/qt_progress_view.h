// The progress dialog on Qt 6 Widgets: a QDialog whose controls sit where the program puts them (the
// program lays the dialog out itself, also its widening for the Troubleshooting button). Texts are
// plain text; a right-to-left language mirrors the layout. Closing the dialog or pressing Escape is
// the Cancel button, as for a Windows dialog.
#pragma once

#include <map>
#include <memory>

#include "app/ah/progress_view.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace airhop::ui {
class QtToolkit;
}

namespace airhop {

class QtProgressView final : public ProgressView {
 public:
  explicit QtProgressView(ui::QtToolkit& toolkit);
  ~QtProgressView() override;

  // The dialog's widget, for tests and screenshots (null before Create and after Destroy).
  QDialog* widget() const { return dialog_; }

  void Create(const ProgressViewSetup& setup, ui::WindowId dialog) override;
  void Destroy() override;
  bool IsCreated() const override { return dialog_ != nullptr; }
  void Show(bool show) override;
  bool IsVisible() const override;
  void RaiseOnce() override;
  void Redraw() override;
  void SetText(const std::string& text) override;
  void SetBarRange(int low, int high) override;
  void SetBarPos(int pos) override;
  void SetControlText(ProgressControl control, const std::string& text) override;
  void ShowControl(ProgressControl control, bool show) override;
  void EnableControl(ProgressControl control, bool enable) override;
  void Focus(ProgressControl control) override;
  ui::Rect WindowRect() const override;
  void MoveWindow(const ui::Rect& rect) override;
  ui::Rect ControlRect(ProgressControl control) const override;
  void MoveControl(ProgressControl control, const ui::Rect& rect) override;
  std::optional<ui::Rect> MonitorOf(const ui::Rect& rect) const override;

 private:
  QWidget* ControlWidget(ProgressControl control) const;
  // Puts every control at its rectangle, mirrored for a right-to-left language.
  void PlaceControls();

  ui::QtToolkit& toolkit_;
  ui::WindowId window_ = 0;
  bool right_to_left_ = false;
  QDialog* dialog_ = nullptr;  // owned; deleted by Destroy
  QLabel* text_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* reconnect_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* troubleshooting_ = nullptr;
  std::map<int, ui::Rect> rects_;  // the controls' rectangles as the program sees them
};

}  // namespace airhop
