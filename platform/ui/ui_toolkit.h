// The toolkit-neutral seam every dialog of the suite is shown through.
//
// Callers decide what a box says and, where the program lays its boxes out itself, where each part
// goes; the toolkit only shows it. Every call may be made from any thread: a back end with a
// GUI-thread-bound toolkit carries the call over to its GUI thread and waits (as a modal box on
// Windows blocks its caller). Texts are UTF-8 and always shown as plain text: no markup, no mnemonics.
//
// Back ends: ScriptedToolkit (this folder: queued answers, records what was shown) and QtToolkit
// (platform/ui_qt). Later dialogs add their own request types and one method each here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/gui_thread.h"
#include "platform/ui/ui_types.h"

namespace airhop::ui {

// Opens a help page (an HTML file) with the desktop's URL handler.
class HelpOpener {
 public:
  virtual ~HelpOpener() = default;
  // `page` is an absolute path of a file; false when nothing could be asked to open it.
  virtual bool Open(const std::filesystem::path& page) = 0;
};

// The desktop's measures that dialog layouts are computed from, in pixels.
struct SystemMetrics {
  Rect work_area;              // SPI_GETWORKAREA: the primary screen without panels
  int dialog_frame_width = 3;  // SM_CXDLGFRAME
  int caption_height = 19;     // SM_CYCAPTION
};

// A message box in the manner of MessageBoxW: `type` carries the buttons, the icon, the default
// button, MB_TOPMOST, MB_RIGHT and MB_RTLREADING.
struct MessageBoxRequest {
  WindowId owner = 0;  // 0: no owner
  std::string text;
  std::string caption;
  std::uint32_t type = MB_OK;
};

// The troubleshooting box: a message with an OK button and a button that opens a help page. The
// caller has laid it out; positions are in pixels inside the box's client area, sizes of the whole
// box include its frame and caption as SystemMetrics gives them.
struct TroubleshootingBoxRequest {
  WindowId owner = 0;
  std::string caption;
  std::string text;
  std::string ok_text;
  std::string troubleshooting_text;
  BoxIcon icon = BoxIcon::kNone;
  FontSpec font;
  ReadingDirection direction = ReadingDirection::kLeftToRight;
  Size box;               // whole window
  Rect text_rect;         // client coordinates
  Rect ok_rect;
  Rect troubleshooting_rect;
  Point icon_position;    // client coordinates; only with an icon
  // Called on the GUI thread each time the Troubleshooting button is pressed; the box stays open.
  std::function<void()> on_troubleshooting;
};

class UiToolkit {
 public:
  virtual ~UiToolkit() = default;

  virtual GuiThread& gui() = 0;

  // Shows a message box and returns the button pressed (IDOK, IDYES, ...).
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  // Runs the troubleshooting box modally. OK, the second (hidden) button and Escape end it with IDOK.
  virtual int ShowTroubleshootingBox(const TroubleshootingBoxRequest& request) = 0;

  virtual HelpOpener& help() = 0;

  // Width and height of one line of text in a font (GetTextExtentPoint32W).
  virtual Size MeasureText(const FontSpec& font, std::string_view line) = 0;
  virtual SystemMetrics Metrics() = 0;

  // Brings a window of ours to the front and gives it the focus, even when another program has it.
  virtual void BringToFront(WindowId window) = 0;
};

}  // namespace airhop::ui
