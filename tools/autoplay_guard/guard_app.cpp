/*
 * Runs one AutoPlay guard: it checks for the uninstaller, loads the prompt texts, parses the
 * drive, and then loops trying to create the Vireth mutex until it owns it or mutex_wait_ms has
 * passed. When it wins the mutex it watches the drive through a CU3DiskMgr and closes the mutex
 * afterwards. When it loses, it sends the running guard a stop message and retries after retry_ms.
 * watched_ and stop_requests_ are reset on each call, so they describe only the last run.
 */
#include "tools/autoplay_guard/guard_app.h"

#include <chrono>
#include <thread>

#include "app/language/language_table.h"
#include "platform/sync/named_mutex.h"
#include "platform/window/window_channel.h"
#include "tools/autoplay_guard/guard_command_line.h"
#include "tools/autoplay_guard/guard_names.h"

namespace airhop {

CKVP_AHADApp::CKVP_AHADApp(std::filesystem::path folder, KeyWindowSweep sweep, PartnerLookup partner,
                           GuardTiming timing)
    : folder_(std::move(folder)), sweep_(std::move(sweep)), partner_(std::move(partner)), timing_(timing) {}

int CKVP_AHADApp::InitInstance(std::string_view commandLine) {
  watched_ = false;
  stop_requests_ = 0;
  // While the uninstaller runs, the guard ends before it loads any text or touches the mutex.
  if (platform::NamedMutex::Exists(kUninstallMutex)) return 0;

  // The texts of the desktop's prompts for the key, by the language of the installation.
  CLanguageTable table;
  // When language.ini cannot be loaded, the built-in table supplies the texts.
  if (!table.LoadLanguageIni(folder_)) table.LoadDefaultTable();
  const std::string t25 = table.Text(25), t27 = table.Text(27), t26 = table.Text(26), t28 = table.Text(28);

  // The wait window is measured from this point, so the time spent parsing the line is excluded.
  const auto start = std::chrono::steady_clock::now();
  const int drive = GuardDriveIndex(commandLine);
  if (drive < 0) return 0;

  while (std::chrono::steady_clock::now() - start <= std::chrono::milliseconds(timing_.mutex_wait_ms)) {
    // The uninstall mutex is checked again on each round, so it ends the wait at the next retry.
    if (platform::NamedMutex::Exists(kUninstallMutex)) break;
    platform::NamedMutex vireth;
    bool existed = false;
    // Create returns false on success, as the tests show; the guard watches only when it created
    // the mutex itself and no one held it before.
    if (!vireth.Create(kVirethMutex, &existed) && !existed) {
      watched_ = true;
      {
        // The manager lives in its own block so that it is destroyed before the mutex closes, and
        // the mutex covers its whole life.
        CU3DiskMgr manager(sweep_, partner_, timing_.poll_ms);
        manager.WatchDrive(t25, t27, t26, t28, drive);
      }
      vireth.Close();
      break;
    }
    vireth.Close();
    // Another guard watches (or the installer works): ask the guard to stop, then try again.
    platform::WindowMessage next{CU3DiskMgr::kNextProcessMessage, static_cast<std::uint64_t>(drive), 0};
    // Counted only when the message was delivered within 1000 ms; an installer holding the mutex
    // has no such window, so the count stays 0.
    if (platform::SendWindowMessage(CU3DiskMgr::kWindowClass, next, nullptr, nullptr, 1000)) ++stop_requests_;
    std::this_thread::sleep_for(std::chrono::milliseconds(timing_.retry_ms));
  }
  return 0;
}

}  // namespace airhop
