// Developer tool: shows the main program's smaller dialogs one after another and writes a PNG of each:
// the adapter choice, the rival-audio warning (both ways), the old-version dialog, and the layered
// window's two pictures. Usage: airhop_periphery_dialog_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Run it on a display (scripts/screenshots starts an Xvfb for it).
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/dialogs/layered_window.h"
#include "app/dialogs/small_dialogs.h"
#include "app/dialogs_qt/qt_dialog_toolkit.h"

namespace {

int g_failures = 0;

// Photographs the next modal dialog once it has painted, then presses its OK button.
void ShootNextModal(const std::string& file) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, file] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTimer::singleShot(200, dialog, [dialog, file] {
      if (!dialog->grab().save(QString::fromStdString(file))) ++g_failures;
      std::printf("%s\n", file.c_str());
      if (auto* ok = dialog->findChild<QPushButton*>("control_1")) ok->click();
    });
  });
  timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::string prefix = argv[2];
  QApplication app(argc, argv);
  using namespace airhop;
  CLanguageTable table;
  if (argc < 4 || !table.LoadLanguageIni(argv[3])) table.LoadDefaultTable();
  ui::QtGuiThread gui;
  QtDialogToolkit toolkit(gui);
  auto file = [&](const char* name) { return (out / (prefix + "_" + name + ".png")).string(); };

  CDialogSelectNIC nic(table, toolkit, platform::WinVersion::k7);
  SelectNicRequest choice = nic.Request({"Intel(R) Centrino(R) Advanced-N 6205", "Realtek RTL8188CU Wireless LAN 802.11n USB 2.0 Network Adapter"}, 0);
  ShootNextModal(file("adapter_choice"));
  toolkit.RunSelectNic(choice);

  CRivalAudioWarning rival(table, toolkit, {}, nullptr);
  ShootNextModal(file("rival_audio_to_projector"));
  toolkit.RunRivalAudio(rival.Request(true), nullptr);
  ShootNextModal(file("rival_audio_back"));
  toolkit.RunRivalAudio(rival.Request(false), nullptr);

  COldVerCompeteDlg old(table, toolkit, "E:\\System\\Apps\\FBB21584-A891-4030-A5C1-D979AEB6CBC5", nullptr);
  ShootNextModal(file("old_version"));
  old.DoModal();

  // The layered window at full alpha, with its own transparency kept in the PNG.
  CDlgLayered layered(toolkit);
  layered.Create();
  for (int picture : {0, 1}) {
    layered.Show(picture, 0, 60000, 0);
    layered.Step();
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "layered" || !w->isVisible()) continue;
      const std::string name = file(picture == 0 ? "layered_connected" : "layered_end");
      if (!w->grab().save(QString::fromStdString(name))) ++g_failures;
      std::printf("%s\n", name.c_str());
    }
    layered.Hide();
  }
  layered.Destroy();
  return g_failures == 0 ? 0 : 1;
}
