// Developer tool: shows the installer's welcome, licence and old-version dialogs, its progress dialog
// part-way with the restart question it owns, and its error message boxes, and writes a PNG of each.
// Usage: airhop_installer_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Runs on the offscreen platform (QT_QPA_PLATFORM=offscreen) or on a display.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/language/language_table.h"
#include "app/language/own_texts.h"
#include "platform/ui/ui_toolkit.h"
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

// Photographs the top-level window named `name` once it has painted, without closing it, and sets
// `done`.
void ShootWindow(const char* name, const std::string& file, int* failures, std::atomic<bool>* done) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, name, file, failures, done] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != name || !w->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      QTimer::singleShot(200, w, [w, file, failures, done] {
        if (!w->grab().save(QString::fromStdString(file))) ++*failures;
        std::printf("%s\n", file.c_str());
        *done = true;
      });
      return;
    }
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

  // The progress dialog part-way, then the restart question it owns (Windows 2000 after the audio
  // driver was installed).
  std::atomic<bool> progress_shot{false};
  ShootWindow("progressDialog", (out / (prefix + "_install_progress.png")).string(), &failures, &progress_shot);
  setup::DialogLook progress_look = look;
  progress_look.caption += " " + table.Text(18);
  const auto message = [&](int number, std::uint32_t type, const std::string& detail, ui::WindowId owner) {
    ui::MessageBoxRequest request;
    request.owner = owner;
    request.caption = look.caption;
    request.text = table.Text(number) + (detail.empty() ? "" : "\n\n" + detail);
    request.type = type | (table.IsRightToLeft() ? ui::MB_RTLREADING | ui::MB_RIGHT : 0);
    return dialogs->ShowMessage(request);
  };
  dialogs->RunProgress(
      {progress_look},
      [&](const setup::InstallerDialogs::Report& report) {
        report(2);
        report(46);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!progress_shot && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      },
      [&](ui::WindowId dialog) {
        ShootNextModal((out / (prefix + "_install_restart.png")).string(), &failures);
        message(100, ui::MB_ICONQUESTION | ui::MB_YESNO, {}, dialog);
      });
  if (!progress_shot) ++failures;

  // The error boxes: a refused medium (with what was wrong), and an elevation that gave no
  // administrator.
  ShootNextModal((out / (prefix + "_install_error.png")).string(), &failures);
  message(16, ui::MB_ICONERROR, "installation medium: AH.cab: KVP_AH: content differs from the manifest", 0);
  ShootNextModal((out / (prefix + "_install_not_admin.png")).string(), &failures);
  message(17, ui::MB_ICONERROR, {}, 0);
  // One of the suite's own texts: a root run with no desktop user behind it.
  ShootNextModal((out / (prefix + "_install_no_desktop_user.png")).string(), &failures);
  dialogs->ShowMessage({.text = own_text::kNoDesktopUser, .caption = look.caption, .type = ui::MB_ICONERROR});
  ShootNextModal((out / (prefix + "_install_group_after_next_login.png")).string(), &failures);
  dialogs->ShowMessage(
      {.text = own_text::kInstalledGroupAfterNextLogin, .caption = look.caption, .type = ui::MB_ICONINFORMATION});
  ShootNextModal((out / (prefix + "_install_elevation_unavailable.png")).string(), &failures);
  dialogs->ShowMessage({.text = own_text::kElevationUnavailable, .caption = look.caption, .type = ui::MB_ICONERROR});
  ShootNextModal((out / (prefix + "_install_supervisor_down.png")).string(), &failures);
  dialogs->ShowMessage({.text = own_text::kSupervisorDown, .caption = look.caption, .type = ui::MB_ICONERROR});
  ShootNextModal((out / (prefix + "_install_missing_packages.png")).string(), &failures);
  dialogs->ShowMessage({.text = std::string(own_text::kMissingPackages) + "\n\nsudo apt-get install libpulse0 libxtst6",
                        .caption = look.caption,
                        .type = ui::MB_ICONERROR});
  // The key launcher's boxes (the built-in English texts: the key's files are what failed), and the
  // installer's for a key older than the installation.
  ShootNextModal((out / (prefix + "_launcher_key_damaged.png")).string(), &failures);
  dialogs->ShowMessage({.text = std::string(own_text::kKeyDamaged) +
                                "\n\nDATA.cab: AHDATA\\AH.cab: content differs from the manifest",
                        .caption = look.caption,
                        .type = ui::MB_ICONERROR});
  ShootNextModal((out / (prefix + "_launcher_temporary_folder.png")).string(), &failures);
  dialogs->ShowMessage({.text = std::string(own_text::kTemporaryFolderUnusable) +
                                "\n\n/run/user/1000/airhop/FBB21584-A891-4030-A5C1-D979AEB6CBC5_DataTemp\n"
                                "a link, no folder, or not the user's own",
                        .caption = look.caption,
                        .type = ui::MB_ICONERROR});
  ShootNextModal((out / (prefix + "_install_installed_newer.png")).string(), &failures);
  dialogs->ShowMessage(
      {.text = own_text::kInstalledVersionNewer, .caption = look.caption, .type = ui::MB_ICONINFORMATION});
  return failures == 0 ? 0 : 1;
}
