// Developer tool: shows the uninstaller's confirmation, the messages that end it and its progress
// dialog, and writes a PNG of each. Usage: airhop_uninstaller_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Runs on the offscreen platform (QT_QPA_PLATFORM=offscreen) or on a display.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/language/language_table.h"
#include "setup/installer_qt/qt_installer_dialogs.h"

namespace {

// Photographs the next modal window once it has painted, then runs `after` with it.
void ShootNextModal(const std::string& file, int* failures, std::function<void(QWidget*)> after) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, file, failures, after] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTimer::singleShot(200, modal, [modal, file, failures, after] {
      if (!modal->grab().save(QString::fromStdString(file))) ++*failures;
      std::printf("%s\n", file.c_str());
      after(modal);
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
  const std::string caption = table.Text(78) + " Ver.1.26";
  int failures = 0;

  ShootNextModal((out / (prefix + "_uninstall_confirm.png")).string(), &failures, [](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
  });
  ui::MessageBoxRequest confirm;
  confirm.caption = caption;
  confirm.text = table.Text(21);
  confirm.type = ui::MB_OKCANCEL;
  if (table.IsRightToLeft()) confirm.type |= ui::MB_RTLREADING | ui::MB_RIGHT;
  dialogs->ShowMessage(confirm);

  // The messages that end the uninstaller: a session running (109), the settings program or the
  // sibling program open (9, never right to left), no administrator (17).
  struct Refusal {
    const char* name;
    int text;
    std::uint32_t icon;
    std::string caption;
    bool rtl;
  };
  for (const Refusal& r : {Refusal{"audio_in_use", 109, ui::MB_ICONERROR, table.Text(78), true},
                           Refusal{"programs_open", 9, ui::MB_ICONINFORMATION, caption, false},
                           Refusal{"not_administrator", 17, ui::MB_ICONERROR, caption, true}}) {
    ShootNextModal((out / (prefix + "_uninstall_" + r.name + ".png")).string(), &failures, [](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->accept();
    });
    ui::MessageBoxRequest message;
    message.caption = r.caption;
    message.text = table.Text(r.text);
    message.type = r.icon;
    if (r.rtl && table.IsRightToLeft()) message.type |= ui::MB_RTLREADING | ui::MB_RIGHT;
    dialogs->ShowMessage(message);
  }

  std::atomic<bool> shot{false};
  ShootNextModal((out / (prefix + "_uninstall_progress.png")).string(), &failures, [&](QWidget*) { shot = true; });
  setup::DialogLook look{caption + " " + table.Text(18), table.GetFont(), table.GetBoldFont(), table.IsRightToLeft()};
  dialogs->RunProgress({look},
                       [&](const setup::InstallerDialogs::Report& report) {
                         report(29);
                         report(85);
                         while (!shot) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                       },
                       [](ui::WindowId) {});
  return failures == 0 ? 0 : 1;
}
