// The seam the main program's smaller dialogs are shown through: the adapter choice, the rival-audio
// warning, the old-version dialog and the layered picture window. The program decides every text,
// font, direction and picture; a toolkit only shows them. Back ends: ScriptedDialogToolkit (tests,
// testing/) and QtDialogToolkit (app/dialogs_qt). Every call may come from any thread; it runs on the
// toolkit's GUI thread, which must be pumping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gui_thread.h"
#include "platform/ui/ui_types.h"

namespace airhop {

// Control ids of the dialogs' templates (object names "control_<id>" in the Qt back end).
enum DialogControl : int {
  kDialogOk = 1,
  kDialogCancel = 2,
  kControlNicList = 1031,
  kControlNicText = 1068,
  kControlRivalText = 1111,
  kControlRivalCheck = 1059,
  kControlOldText1 = 1112,
  kControlOldText2 = 1113,
};

// Icons of the adapter choice (resource numbers of its template).
enum DialogIcon : int { kIconNetwork = 201, kIconNetworkSmall = 202, kIconNetworkOld = 203 };

struct DialogLook {
  ui::FontSpec font = ui::FontSpec::System();
  ui::ReadingDirection direction = ui::ReadingDirection::kLeftToRight;
};

// While a modal dialog shows, `end(result)` ends it as its own button would (from the GUI thread).
using EndDialog = std::function<void(int result)>;

// CDialogSelectNIC: a list of names with a tooltip per item, one OK button; Escape and the close box
// do nothing: the user must choose.
struct SelectNicRequest {
  DialogLook look;
  std::string caption;  // empty: the template's
  std::string text;
  std::string ok_text;
  std::vector<std::string> names;
  int initial = 0;
  int big_icon = kIconNetwork;
  int small_icon = kIconNetworkSmall;
  std::string no_tooltip_text;  // an item with this text shows no tooltip
};

// CDialogErrRivalAudioApp: a warning with a do-not-show-again box and OK; Escape and the close box do
// nothing.
struct RivalAudioRequest {
  DialogLook look;
  std::string caption;
  std::string text;
  std::string check_text;
  std::string ok_text;
};

// COldVerCompeteDlg: two texts, OK (continue) and Cancel; Escape does nothing. `on_shown` gets the
// way to end it from outside (the key's removal) and is called on the GUI thread once it shows.
struct OldVersionRequest {
  DialogLook look;
  std::string caption;
  std::string text1;
  std::string text2;
  std::string ok_text;
  std::string cancel_text;
  std::function<void(EndDialog end)> on_shown;
};

// The layered picture window: frameless, translucent, above every window, not on the taskbar, never
// taking the focus. Pictures are 32-bit BGRA, premultiplied, rows bottom-up (as DIB sections hold
// them); each step draws the current picture at a position with a constant alpha over its per-pixel
// alpha. GUI thread only.
class LayeredSurface {
 public:
  virtual ~LayeredSurface() = default;
  virtual void SetPicture(int width, int height, std::vector<std::uint8_t> bgra_bottom_up) = 0;
  virtual void Draw(ui::Point position, int alpha) = 0;
  virtual void Show(bool show) = 0;
  virtual bool IsVisible() const = 0;
  // Puts it above every window again without activating it.
  virtual void RaiseTopmost() = 0;
};

class DialogToolkit {
 public:
  virtual ~DialogToolkit() = default;

  virtual ui::GuiThread& gui() = 0;
  // Runs the adapter choice modally; the chosen index.
  virtual int RunSelectNic(const SelectNicRequest& request) = 0;
  // Runs the warning modally; IDOK, with `check` whether the do-not-show-again box was ticked.
  virtual int RunRivalAudio(const RivalAudioRequest& request, bool* check) = 0;
  // Runs the old-version dialog modally; IDOK (continue) or IDCANCEL.
  virtual int RunOldVersion(const OldVersionRequest& request) = 0;
  // GUI thread: a new layered window, hidden.
  virtual std::unique_ptr<LayeredSurface> CreateLayered() = 0;
  // The size of a full-screen window's client area on the primary screen (SM_CXFULLSCREEN,
  // SM_CYFULLSCREEN).
  virtual ui::Size FullScreenSize() = 0;
};

}  // namespace airhop
