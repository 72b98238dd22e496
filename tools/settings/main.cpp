// KVP_AHST: the settings program (see settings_app.h and settings_sheet.h). Takes no command line.
#include <QApplication>
#include <QMetaObject>

#include <cstdio>

#include "app/dialogs_qt/qt_dialog_toolkit.h"
#include "app/system/nic_info.h"
#include "platform/process/program_folder.h"
#include "platform/ui_qt/qt_gui_thread.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "tools/settings/qt/qt_settings_sheet.h"
#include "tools/settings/settings_app.h"

// Wires the settings program to Qt: one GUI thread helper shared by the message boxes and dialogs,
// and hooks through which CKVP_AHSTApp shows the sheet, raises it and shows messages.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  airhop::ui::QtGuiThread gui;
  airhop::ui::QtToolkit boxes(gui);
  airhop::QtDialogToolkit dialogs(gui);
  airhop::CNICInfoList nics;
  airhop::QtSettingsSheet* shown = nullptr;  // GUI thread only

  airhop::CKVP_AHSTApp::Hooks hooks;
  hooks.run_sheet = [&](const airhop::CLanguageTable& table) {
    // Each run of the sheet gets its own settings manager, whose log lines go to stderr.
    airhop::CAHSettingMgr settings([](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
    airhop::CPropertySheetEnvironment sheet(table, settings, dialogs, boxes, nics);
    airhop::QtSettingsSheet dialog(sheet);
    // Set only for the life of exec, so a raise arriving after the sheet closed finds nullptr and
    // does nothing.
    shown = &dialog;
    dialog.exec();
    shown = nullptr;
  };
  // From the endpoint's thread: queued to the GUI thread, never waited for.
  hooks.raise = [&] {
    QMetaObject::invokeMethod(&application, [&] {
      if (shown == nullptr) return;
      shown->showNormal();
      shown->raise();
      shown->activateWindow();
    }, Qt::QueuedConnection);
  };
  hooks.show_message = [&](const std::string& text, const std::string& caption) {
    boxes.ShowMessageBox({0, text, caption, airhop::ui::MB_OK | airhop::ui::MB_ICONINFORMATION});
  };
  // The hooks are moved into the app, so from here on they are used only through it.
  airhop::CKVP_AHSTApp app(airhop::platform::ProgramFolder(), std::move(hooks));
  app.InitInstance();
  return 0;
}
