// The Qt 6 Widgets back end of the main program's smaller dialogs. Each part carries the object name
// "control_<id>" of its template's control; the layered window is a frameless, translucent tool window
// above every window that never takes the focus or the mouse.
#pragma once

#include "app/dialogs/dialog_toolkit.h"
#include "platform/ui_qt/qt_gui_thread.h"

namespace airhop {

class QtDialogToolkit final : public DialogToolkit {
 public:
  explicit QtDialogToolkit(ui::QtGuiThread& gui) : gui_(gui) {}

  ui::GuiThread& gui() override { return gui_; }
  int RunSelectNic(const SelectNicRequest& request) override;
  int RunRivalAudio(const RivalAudioRequest& request, bool* check) override;
  int RunOldVersion(const OldVersionRequest& request) override;
  std::unique_ptr<LayeredSurface> CreateLayered() override;
  ui::Size FullScreenSize() override;

 private:
  ui::QtGuiThread& gui_;
};

}  // namespace airhop
