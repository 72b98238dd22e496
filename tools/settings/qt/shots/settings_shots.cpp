// Developer tool: writes a PNG of each page of the settings program's sheet. Usage:
// airhop_settings_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]. Run on a display (scripts/screenshots
// starts an Xvfb for it); it works in a system root of its own.
#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/dialogs_qt/qt_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "tools/settings/qt/qt_settings_sheet.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char root_template[] = "/tmp/airhop-shots-XXXXXX";
  if (::mkdtemp(root_template) == nullptr) return 1;
  ::setenv("AIRHOP_SYSROOT", root_template, 1);
  QApplication application(argc, argv);
  airhop::CreateProductKeys();
  airhop::CLanguageTable table;
  if (argc < 4 || !table.LoadLanguageIni(argv[3])) table.LoadDefaultTable();
  airhop::ui::QtGuiThread gui;
  airhop::ui::QtToolkit boxes(gui);
  airhop::QtDialogToolkit dialogs(gui);
  airhop::CNICInfoList nics;
  airhop::CAHSettingMgr settings;
  airhop::CPropertySheetEnvironment sheet(table, settings, dialogs, boxes, nics);
  airhop::QtSettingsSheet dialog(sheet);
  dialog.show();
  int failures = 0;
  auto* tabs = dialog.findChild<QTabWidget*>();
  const char* names[] = {"settings_general", "settings_performance", "settings_audio"};
  for (int i = 0; i < 3; ++i) {
    tabs->setCurrentIndex(i);
    for (int n = 0; n < 20; ++n) QApplication::processEvents();
    const std::string file = std::string(argv[1]) + "/" + argv[2] + "_" + names[i] + ".png";
    if (!dialog.grab().save(QString::fromStdString(file))) ++failures;
    std::printf("%s\n", file.c_str());
  }
  std::filesystem::remove_all(root_template);
  return failures == 0 ? 0 : 1;
}
