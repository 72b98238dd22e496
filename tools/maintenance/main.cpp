// KVP_AHRV: the key maintenance tool (see recovery_app.h and recovery_wizard.h). Usage: KVP_AHRV
// [/adminrun]
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/drives/drive_map.h"
#include "platform/ui_qt/qt_gui_thread.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "tools/maintenance/key_drives.h"
#include "tools/maintenance/licence_file.h"
#include "tools/maintenance/qt/qt_recovery_dialogs.h"
#include "tools/maintenance/recover_key.h"
#include "tools/maintenance/recovery_app.h"
#include "tools/maintenance/recovery_wizard.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  airhop::ui::QtGuiThread gui;
  airhop::ui::QtToolkit boxes(gui);
  airhop::QtRecoveryDialogs dialogs;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + argv[i];

  // The tool starts itself again elevated by its own file's name: "KVP_AHRV.exe" on a key (the name a
  // FAT mount with showexec lets run), "KVP_AHRV" where it was installed.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return 0;
  const airhop::CRecoveryContext context = airhop::CRecoveryContext::For(program, airhop::UserMessagesLocale());
  airhop::platform::PkexecElevator elevator;

  airhop::CAHRecoveryApp::Hooks hooks;
  hooks.is_admin = ::geteuid() == 0;
  hooks.uid = ::getuid();
  hooks.elevator = &elevator;
  // pkexec names the user who elevated us; that user's second start raises this instance.
  if (const char* by = std::getenv("PKEXEC_UID"); hooks.is_admin && by != nullptr) {
    unsigned uid = 0;
    const char* end = by + std::strlen(by);
    if (const auto [at, ec] = std::from_chars(by, end, uid); ec == std::errc() && at == end && at != by) {
      hooks.elevating_uid = uid;
    }
  }
  hooks.run_wizard = [&](const airhop::CLanguageTable& table) {
    airhop::CAHRecoveryWizard::Environment env;
    env.licence = [&] { return airhop::ReadLicenceFile(context.licence_file); };
    env.scan = [] { return airhop::ScanKeyDrives(airhop::platform::DriveMap::Current()); };
    env.label = [](char letter) { return airhop::KeyDriveLabel(airhop::platform::DriveMap::Current(), letter); };
    // Written by the repair's thread, read by the wizard once that thread has ended.
    std::string failure;
    env.recover = [&](char letter, const airhop::ReportProgress& progress) {
      const airhop::platform::DriveMap drives = airhop::platform::DriveMap::Current();
      const airhop::platform::Drive* drive = drives.Find(letter);
      return airhop::RecoverKey(drive != nullptr ? drive->root : std::filesystem::path(), context.data_folder, progress,
                                &failure);
    };
    env.failure = [&] { return failure; };
    airhop::CAHRecoveryWizard wizard(table, dialogs, std::move(env));
    wizard.Run();
  };
  // From the window's thread: queued to the GUI thread.
  hooks.raise = [&] {
    QMetaObject::invokeMethod(&application, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
      }
    }, Qt::QueuedConnection);
  };
  hooks.show_error = [&](const std::string& text, const std::string& caption) {
    boxes.ShowMessageBox({0, text, caption, airhop::ui::MB_OK | airhop::ui::MB_ICONERROR});
  };
  airhop::CAHRecoveryApp app(context, std::move(hooks));
  app.InitInstance(commandLine);
  return 0;
}
