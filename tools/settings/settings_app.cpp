/*
 * Runs the start checks in a fixed order: the uninstaller's marker, the language table, whether
 * the session may create named markers, the single-instance marker, and only then the sheet. Each
 * early end sets outcome_ and returns 0.
 */
#include "tools/settings/settings_app.h"

#include "app/language/own_texts.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"
#include "tools/settings/setting_mgr.h"

namespace airhop {

CKVP_AHSTApp::CKVP_AHSTApp(std::filesystem::path folder, Hooks hooks)
    : folder_(std::move(folder)), hooks_(std::move(hooks)) {}

int CKVP_AHSTApp::InitInstance() {
  if (platform::NamedMutex::Exists(kUninstallMutex)) {
    outcome_ = Outcome::kUninstalling;
    return 0;
  }
  if (!table_.LoadLanguageIni(folder_)) table_.LoadDefaultTable();

  if (!platform::NamedMutex::MayCreateNames()) {
    outcome_ = Outcome::kNotInGroupYet;
    if (hooks_.show_message) hooks_.show_message(own_text::kGroupAfterNextLogin, table_.Text(78));
    return 0;
  }
  // Held until the process ends.
  platform::NamedMutex single;
  bool existed = false;
  // A failed Create or an existing marker means another start holds it, so this start asks that
  // sheet's endpoint to raise and then ends.
  if (single.Create(kSettingMutex, &existed) || existed) {
    platform::SendWindowMessage(kSheetWindow, {kRaiseMessage, 0, 0}, nullptr);
    outcome_ = Outcome::kRaisedFirst;
    return 0;
  }
  platform::WindowEndpoint endpoint;
  // The endpoint lives while run_sheet runs, so a second start's raise message reaches
  // hooks_.raise; any other message is left unhandled.
  endpoint.Create(kSheetWindow, [this](const platform::WindowMessage& message, bool* handled) -> std::int64_t {
    *handled = message.name == kRaiseMessage;
    if (*handled && hooks_.raise) hooks_.raise();
    return 0;
  });
  outcome_ = Outcome::kShown;
  if (hooks_.run_sheet) hooks_.run_sheet(table_);
  return 0;
}

}  // namespace airhop
