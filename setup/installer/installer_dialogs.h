// What the installer shows, toolkit-neutral: the old-version, welcome and licence dialogs, the
// progress dialog that runs the install on a worker thread, and message boxes. The installer decides
// every text (from the language table) and what each answer means; a back end only shows. Back ends:
// ScriptedInstallerDialogs (answers from a queue, records what was shown) and the Qt one
// (setup/installer_qt).
//
// Rules every back end keeps: each dialog is laid out right to left when `right_to_left`, uses `font`
// for every control whose text is set, and swallows Escape; the progress dialog has no close box and
// no way to cancel.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ui_toolkit.h"

namespace airhop::setup {

struct DialogLook {
  std::string caption;
  ui::FontSpec font = ui::FontSpec::System();
  ui::FontSpec bold_font = ui::FontSpec::System();
  bool right_to_left = false;
};

struct OldVersionDialog {  // template 129
  DialogLook look;
  std::string text;          // static 1000: message 92
  std::string question;      // static 1001: message 93
  std::string continue_text; // button 1: message 15
  std::string cancel_text;   // button 2: message 14
};

struct WelcomeDialog {  // template 134
  DialogLook look;
  std::string title;       // static 50, bold: message 84
  std::string text;        // static 1000: message 85
  std::string next_text;   // button 1: message 95
  std::string cancel_text; // button 2: message 11
};

struct LicenceDialog {  // template 130
  DialogLook look;
  std::string licence;        // edit 1002, read-only
  std::string agree_text;     // button 1: message 19
  std::string disagree_text;  // button 2 (default): message 20
};

struct ProgressDialog {  // template 133
  DialogLook look;
};

class InstallerDialogs {
 public:
  // Reports one progress value to the dialog and returns once the bar shows it.
  using Report = std::function<void(int percent)>;

  virtual ~InstallerDialogs() = default;
  // Each returns ui::IDOK (Continue, Next, Agree) or ui::IDCANCEL.
  virtual int ShowOldVersion(const OldVersionDialog& dialog) = 0;
  virtual int ShowWelcome(const WelcomeDialog& dialog) = 0;
  virtual int ShowLicence(const LicenceDialog& dialog) = 0;
  // Shows the progress dialog and runs `work` on a worker thread of its own. When the worker has
  // ended, the bar goes to 100; half a second later `at_end` runs on the dialog's thread with the
  // dialog's window (the owner of the restart question), and the dialog closes. Returns ui::IDOK.
  virtual int RunProgress(const ProgressDialog& dialog, const std::function<void(const Report&)>& work,
                          const std::function<void(ui::WindowId dialog)>& at_end) = 0;
  // A message box (no owner unless the request names one).
  virtual int ShowMessage(const ui::MessageBoxRequest& request) = 0;
};

}  // namespace airhop::setup
