// The progress dialog's window as the program drives it: a text, a progress bar and three buttons
// (Reconnect/Start, Cancel/Exit, Troubleshooting) in a modeless dialog that the program lays out
// itself. The program decides every text, position and state; a view only shows them. Back ends:
// ScriptedProgressView (tests, records the widgets) and the Qt dialog of the program.
//
// When the user presses a button the view dispatches WM_COMMAND with the button's id to the dialog's
// window on the GUI thread, as the dialog's controls do on Windows. Every call is made on the GUI
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/gui_thread.h"
#include "platform/ui/ui_types.h"

namespace airhop {

// Control ids of the dialog (its template's).
enum ProgressControl : int {
  kControlReconnect = 1,  // IDOK: Reconnect, Start or Restart
  kControlCancel = 2,     // IDCANCEL: Cancel or Exit
  kControlTroubleshooting = 1009,
  kControlBar = 1107,
  kControlText = 1108,
};

constexpr std::uint32_t WM_COMMAND = 0x0111;

struct ProgressViewSetup {
  std::string caption;
  std::string cancelText;
  ui::FontSpec font;
  ui::ReadingDirection direction = ui::ReadingDirection::kLeftToRight;
};

class ProgressView {
 public:
  virtual ~ProgressView() = default;

  // Creates the dialog hidden, in its template's layout; its buttons' presses go to `dialog`.
  virtual void Create(const ProgressViewSetup& setup, ui::WindowId dialog) = 0;
  virtual void Destroy() = 0;
  virtual bool IsCreated() const = 0;

  virtual void Show(bool show) = 0;
  virtual bool IsVisible() const = 0;
  // Puts the dialog above every window and back among the normal ones, without activating it.
  virtual void RaiseOnce() = 0;
  virtual void Redraw() = 0;

  virtual void SetText(const std::string& text) = 0;
  virtual void SetBarRange(int low, int high) = 0;
  virtual void SetBarPos(int pos) = 0;
  virtual void SetControlText(ProgressControl control, const std::string& text) = 0;
  virtual void ShowControl(ProgressControl control, bool show) = 0;
  virtual void EnableControl(ProgressControl control, bool enable) = 0;
  virtual void Focus(ProgressControl control) = 0;

  // The dialog in screen coordinates; controls in the dialog's client coordinates.
  virtual ui::Rect WindowRect() const = 0;
  virtual void MoveWindow(const ui::Rect& rect) = 0;
  virtual ui::Rect ControlRect(ProgressControl control) const = 0;
  virtual void MoveControl(ProgressControl control, const ui::Rect& rect) = 0;
  // MonitorFromRect without a default: the monitor that holds most of `rect`, none when it touches
  // no monitor.
  virtual std::optional<ui::Rect> MonitorOf(const ui::Rect& rect) const = 0;
};

}  // namespace airhop
