// Developer tool: shows the installer's welcome, licence and old-version dialogs and writes a PNG of
// each. Usage: airhop_installer_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Runs on the offscreen platform (QT_QPA_PLATFORM=offscreen) or on a display.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/language/language_table.h"
#include "setup/installer_qt/qt_installer_dialogs.h"

namespace {

// Photographs the next modal window once it has painted, then rejects it.
void ShootNextModal(const std::string& file, int* failures) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, file, failures] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTimer::singleShot(200, modal, [modal, file, failures] {
      if (!modal->grab().save(QString::fromStdString(file))) ++*failures;
      std::printf("%s\n", file.c_str());
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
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
  using namespace airhop;
  const std::filesystem::path out = argv[1];
  const std::string prefix = argv[2];
  auto dialogs = setup::CreateQtInstallerDialogs(argc, argv);
  CLanguageTable table(TextVariant::kInstaller);
  if (argc < 4 || !table.LoadLanguageIni(argv[3])) table.LoadDefaultTable();
  const setup::DialogLook look{table.Text(78) + " Ver.1.26", table.GetFont(), table.GetBoldFont(),
                               table.IsRightToLeft()};
  int failures = 0;

  ShootNextModal((out / (prefix + "_install_welcome.png")).string(), &failures);
  dialogs->ShowWelcome({look, table.Text(84), table.Text(85), table.Text(95), table.Text(11)});
  ShootNextModal((out / (prefix + "_install_licence.png")).string(), &failures);
  dialogs->ShowLicence({look, "LICENCE AGREEMENT\n\n1. The software is licensed, not sold.\n2. ...\n", table.Text(19),
                        table.Text(20)});
  ShootNextModal((out / (prefix + "_install_old_version.png")).string(), &failures);
  dialogs->ShowOldVersion({look, table.Text(92), table.Text(93), table.Text(15), table.Text(14)});
  return failures == 0 ? 0 : 1;
}
