// KVP_AH, the main program: the Qt application, the projector manager and CAHApp, which runs the
// whole session inside InitInstance. The end of the desktop session (SIGTERM or SIGHUP) reaches the
// GUI thread as its end-of-session message.
#include <unistd.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ah/ah_app.h"
#include "app/ah_periphery/program_periphery.h"
#include "app/ah_program/manager_binding.h"
#include "app/ah/instance_mutexes.h"
#include "app/ah_program/projector_sound_device.h"
#include "app/ah_qt/qt_progress_view.h"
#include "app/dialogs_qt/qt_dialog_toolkit.h"
#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"
#include "app/system/desktop_keys.h"
#include "app/system/wlansim_ndis_backend.h"
#include "platform/ipc/server.h"
#include "platform/wlan/protocol.h"
#include "platform/process/end_signals.h"
#include "platform/sync/named_mutex.h"
#include "platform/ui_qt/qt_toolkit.h"

namespace {

// After the end of the desktop session has been handled the program ends on its own; a modal box
// still open on the GUI thread would hold it, so it is ended within this bound.
constexpr auto kEndAfterHandling = std::chrono::seconds(5);
constexpr auto kHandlingLimit = std::chrono::seconds(60);

}  // namespace

int main(int argc, char** argv) {
  using namespace airhop;
  std::atomic<CAHApp*> running{nullptr};
  std::atomic<bool> finished{false};
  std::thread watchdog;
  std::atomic<bool> signalled{false};
  // Before any other thread: every thread the program makes inherits the blocked signals.
  platform::EndSignalWatcher endSignals;
  endSignals.Start([&](int) {
    CAHApp* app = running.load();
    if (app == nullptr) _exit(0);  // nothing of the PC has been changed yet
    app->PostEndSession();
    if (signalled.exchange(true)) return;  // a second signal changes nothing
    watchdog = std::thread([&running, &finished] {
      const auto start = std::chrono::steady_clock::now();
      while (!finished.load() && std::chrono::steady_clock::now() - start < kHandlingLimit) {
        CAHApp* app = running.load();
        if (app != nullptr && app->EndSessionHandled()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const auto handled = std::chrono::steady_clock::now();
      while (!finished.load() && std::chrono::steady_clock::now() - handled < kEndAfterHandling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!finished.load()) _exit(0);
    });
  });

  // Where the WLAN simulation stands in for the radios, its adapters answer the NDIS questions as
  // wireless ones; every other adapter keeps the Linux answers.
  static WlanSimNdisBackend simulated;
  std::error_code ec;
  if (std::filesystem::exists(platform::ipc::SocketPath(platform::wlan::kSocketName), ec)) SetNdisBackend(&simulated);

  QApplication application(argc, argv);
  ui::QtGuiThread gui;
  ui::QtToolkit toolkit(gui);
  CProjectorManager::Options managerOptions;
  // The projectors' remote-control Page Up and Page Down are pressed on this desktop.
  managerOptions.keys = CreateDesktopKeys([](const std::string& why) { ManagerLog("%s\r\n", why.c_str()); });
  CProjectorManager manager(std::move(managerOptions));
  // The projector's sound device in the user's own sound server while the program runs; with no
  // other main program running, a sink found now was left by one that was killed. Made again before
  // each projection: a sound server restarted meanwhile has forgotten it.
  ProjectorSoundDevice soundDevice({}, !platform::NamedMutex::Exists(kOwnInstanceMutex));
  ManagerBinding binding(manager, [&soundDevice] { soundDevice.Ensure(); });
  QtDialogToolkit dialogs(gui);
  ProgramPeriphery periphery(ProgramPeriphery::Options{});
  CAHApp::Environment env;
  env.toolkit = &toolkit;
  env.manager = &binding;
  env.periphery = &periphery;
  env.makeProgressView = [&toolkit]() -> std::unique_ptr<ProgressView> {
    return std::make_unique<QtProgressView>(toolkit);
  };
  env.userIsAdmin = geteuid() == 0;
  CAHApp app(std::move(env));
  periphery.Bind(app, dialogs);
  running = &app;
  const int code = app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
  // The watcher and the watchdog end before the application object does.
  finished = true;
  endSignals.Stop();
  if (watchdog.joinable()) watchdog.join();
  running = nullptr;
  return code;
}
