// InstallerDialogs that answer from a queue and write down what was shown, one line each:
//   "old-version", "welcome", "licence <the text's first line>", "progress 0 2 20 78 97 100 100",
//   "message <type in hex> <text>".
// Unanswered dialogs and boxes get IDCANCEL (IDNO for a Yes/No box). Used by tests and, through
// $AIRHOP_INSTALLER_ANSWERS, by end-to-end runs of the installer program.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "setup/installer/installer_dialogs.h"

namespace airhop::setup {

class ScriptedInstallerDialogs final : public InstallerDialogs {
 public:
  // `answers`: "ok,yes,cancel,no" and so on, in order. `log`: a file each shown line is appended to.
  explicit ScriptedInstallerDialogs(const std::string& answers = "", std::filesystem::path log = {});

  void QueueAnswer(int answer);
  std::vector<std::string> shown() const;
  // The requests of the message boxes shown, in order.
  std::vector<ui::MessageBoxRequest> messages() const;
  std::vector<DialogLook> looks() const;

  int ShowOldVersion(const OldVersionDialog& dialog) override;
  int ShowWelcome(const WelcomeDialog& dialog) override;
  int ShowLicence(const LicenceDialog& dialog) override;
  int RunProgress(const ProgressDialog& dialog, const std::function<void(const Report&)>& work,
                  const std::function<void(ui::WindowId dialog)>& at_end) override;
  int ShowMessage(const ui::MessageBoxRequest& request) override;

 private:
  int Next(int fallback);
  void Show(const std::string& line, const DialogLook* look);

  mutable std::mutex lock_;
  std::deque<int> answers_;
  std::vector<std::string> shown_;
  std::vector<ui::MessageBoxRequest> messages_;
  std::vector<DialogLook> looks_;
  std::filesystem::path log_;
};

}  // namespace airhop::setup
