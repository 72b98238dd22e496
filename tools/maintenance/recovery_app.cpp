#include "tools/maintenance/recovery_app.h"

#include <cstdio>

#include "platform/core/text.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"

namespace airhop {

CAHRecoveryApp::CAHRecoveryApp(CRecoveryContext context, Hooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)) {}

void CAHRecoveryApp::LoadTable() {
  if (!table_.LoadLanguageIni(context_.language_folder)) table_.LoadDefaultTable();
}

int CAHRecoveryApp::InitInstance(std::string_view commandLine) {
  const bool admin_run = platform::AsciiLower(commandLine).find(kAdminRun) != std::string::npos;

  platform::NamedMutex single;
  bool existed = false;
  if (single.Create(kMutex, &existed) || existed) {
    // The running instance may be the elevated one (root), whose window for us stands in our folder.
    if (!platform::SendWindowMessage(kWindowClass, {kRaiseMessage, 0, 0}, nullptr) && !hooks_.is_admin) {
      platform::SendWindowMessage(kWindowClass, {kRaiseMessage, 0, 0}, nullptr, nullptr, 5000, 0u);
    }
    outcome_ = Outcome::kRaisedFirst;
    return 0;
  }

  for (const auto& folder : {context_.program_folder, context_.data_folder, context_.language_folder}) {
    // On a key the tool's folders belong to the desktop user (a FAT mount gives every file its owner).
    // Elevated for that user, the folders are trusted as the user trusts them: the program that now
    // runs as root came from the same folder, so its data adds nothing the user could not already do.
    const bool elevating_users = hooks_.is_admin && hooks_.elevating_uid &&
                                 IsTrustedToolFolder(folder, *hooks_.elevating_uid);
    if (!IsTrustedToolFolder(folder, hooks_.uid) && !elevating_users) {
      std::fprintf(stderr, "KVP_AHRV: %s may be changed by others; not running\n", folder.c_str());
      outcome_ = Outcome::kUntrustedFolder;
      return 0;
    }
  }

  if (hooks_.is_admin) {
    LoadTable();
    const auto raise = [this](const platform::WindowMessage& message, bool* handled) -> std::int64_t {
      *handled = message.name == kRaiseMessage;
      if (*handled && hooks_.raise) hooks_.raise();
      return 0;
    };
    platform::WindowEndpoint window, for_user;
    window.Create(kWindowClass, raise);
    if (hooks_.elevating_uid) for_user.Create(kWindowClass, raise, hooks_.elevating_uid);
    outcome_ = Outcome::kRanWizard;
    if (hooks_.run_wizard) hooks_.run_wizard(table_);
    return 0;
  }

  if (!admin_run) {
    single.Close();
    outcome_ = Outcome::kElevationFailed;
    if (hooks_.elevator == nullptr) return 0;
    auto elevated = hooks_.elevator->Start(context_.program, {kAdminRun});
    if (!elevated) return 0;
    elevated->Wait();
    outcome_ = Outcome::kElevated;
    return 0;
  }

  LoadTable();
  outcome_ = Outcome::kNoRights;
  if (hooks_.show_error) hooks_.show_error(table_.Text(97), table_.Text(45));
  return 0;
}

}  // namespace airhop
