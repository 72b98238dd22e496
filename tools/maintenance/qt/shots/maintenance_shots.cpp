// Developer tool: runs the maintenance wizard through every page with stand-in keys and writes a PNG
// of each page. Usage: airhop_maintenance_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]. Run it on a
// display (scripts/screenshots starts an Xvfb for it).
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "tools/maintenance/qt/qt_recovery_dialogs.h"
#include "tools/maintenance/recover_key.h"
#include "tools/maintenance/recovery_wizard.h"

namespace {

int g_failures = 0;

const char* NameOf(airhop::WizardStep step) {
  switch (step) {
    case airhop::WizardStep::kLicense: return "maintenance_licence";
    case airhop::WizardStep::kInsert: return "maintenance_insert";
    case airhop::WizardStep::kSearch: return "maintenance_search";
    case airhop::WizardStep::kNotFound: return "maintenance_not_found";
    case airhop::WizardStep::kSelect: return "maintenance_select";
    case airhop::WizardStep::kRecovery: return "maintenance_progress";
    case airhop::WizardStep::kResult: return "maintenance_result";
  }
  return "maintenance";
}

// Photographs each page the first time it shows, then presses its first button (pages without one
// end by themselves).
class ShootingDialogs final : public airhop::RecoveryDialogs {
 public:
  explicit ShootingDialogs(std::string prefix) : prefix_(std::move(prefix)), qt_(600, 1200) {}
  int Run(const airhop::WizardPage& page, const airhop::PageWork& work, int* choice, int* result) override {
    const bool first = shot_.insert(page.step).second;
    const std::string file = prefix_ + "_" + NameOf(page.step) + ".png";
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, file, first] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      QTimer::singleShot(250, dialog, [dialog, file, first] {
        if (first) {
          if (!dialog->grab().save(QString::fromStdString(file))) ++g_failures;
          std::printf("%s\n", file.c_str());
        }
        auto* ok = dialog->findChild<QPushButton*>("control_1");
        if (ok != nullptr && ok->isVisible()) ok->click();
      });
    });
    timer->start(20);
    return qt_.Run(page, work, choice, result);
  }

 private:
  std::string prefix_;
  airhop::QtRecoveryDialogs qt_;
  std::set<airhop::WizardStep> shot_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication application(argc, argv);
  airhop::CLanguageTable table(airhop::TextVariant::kInstaller);
  if (argc < 4 || !table.LoadLanguageIni(argv[3])) table.LoadDefaultTable();
  ShootingDialogs dialogs(std::string(argv[1]) + "/" + argv[2]);
  int scans = 0;
  airhop::CAHRecoveryWizard::Environment env;
  env.licence = [] {
    return std::optional<std::string>(
        "SOFTWARE LICENCE AGREEMENT\r\n\r\nRead this agreement before you use the software. By clicking "
        "Agree you accept its terms.");
  };
  // No key at first; two keys once the user inserted them.
  env.scan = [&] { return ++scans < 3 ? 0u : (1u << 4) | (1u << 7); };
  env.label = [](char letter) { return std::string(letter == 'E' ? "TARVO_PJ_AH" : "TARVO_PJ_AH2") + "(" + letter + ":)"; };
  env.recover = [](char, const airhop::ReportProgress& progress) {
    for (int p : {0, 25, 50}) progress(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the page shows half way
    progress(100);
    return static_cast<int>(airhop::kRecoverOk);
  };
  airhop::CAHRecoveryWizard wizard(table, dialogs, env);
  wizard.Run();
  return g_failures == 0 ? 0 : 1;
}
