// The Qt 6 Widgets back end of the UI seam. Every call may come from any thread: it is carried over to
// the GUI thread (QtGuiThread::Invoke), where the box runs modally, and the caller waits.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/ui_toolkit.h"
#include "platform/ui_qt/qt_gui_thread.h"

class QFont;
class QString;
class QWidget;

namespace airhop::ui {

// Text as a label shows it: CR LF line breaks become plain line breaks.
QString DisplayText(const std::string& text);

// The font a FontSpec asks for: the desktop's dialog font, or the face at its pixel size.
QFont ToQFont(const FontSpec& spec);

// Raises a window and then every box it owns that is up (its child windows, theirs in turn), so
// that a box stays above its owner as Windows keeps owned windows: an X server without a window
// manager does nothing of the kind, and a window that raises itself would cover its boxes.
void RaiseWithBoxes(QWidget* window);

class QtToolkit final : public UiToolkit {
 public:
  // `opener` replaces the desktop's URL handler (tests); null uses QDesktopServices.
  explicit QtToolkit(QtGuiThread& gui, std::unique_ptr<HelpOpener> opener = nullptr);
  ~QtToolkit() override;

  // Makes `widget` the window behind `id`, so that boxes owned by `id` are its children and
  // BringToFront can raise it. Register and unregister on the GUI thread.
  void RegisterWidget(WindowId id, QWidget* widget);
  void UnregisterWidget(WindowId id);

  GuiThread& gui() override { return gui_; }
  int ShowMessageBox(const MessageBoxRequest& request) override;
  int ShowTroubleshootingBox(const TroubleshootingBoxRequest& request) override;
  HelpOpener& help() override { return *opener_; }
  Size MeasureText(const FontSpec& font, std::string_view line) override;
  SystemMetrics Metrics() override;
  void BringToFront(WindowId window) override;

 private:
  QWidget* WidgetOf(WindowId id) const;  // GUI thread

  QtGuiThread& gui_;
  std::unique_ptr<HelpOpener> opener_;
  std::map<WindowId, QWidget*> widgets_;  // GUI thread
};

}  // namespace airhop::ui
