// Developer tool: shows the progress dialog in each of its states and writes a PNG of each.
// Usage: airhop_progress_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Run it on a display (scripts/screenshots starts an Xvfb for it).
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/ah/ah_app.h"
#include "app/ah/testing/recording_manager.h"
#include "app/ah_qt/qt_progress_view.h"
#include "app/language/message_format.h"
#include "platform/ui_qt/qt_toolkit.h"

namespace {

class NoOpener final : public airhop::ui::HelpOpener {
 public:
  bool Open(const std::filesystem::path&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]\n", argv[0]);
    return 2;
  }
  using namespace airhop;
  const std::filesystem::path out = argv[1];
  const std::string prefix = argv[2];
  QApplication application(argc, argv);
  ui::QtGuiThread gui;
  ui::QtToolkit toolkit(gui, std::make_unique<NoOpener>());
  testing::RecordingManager manager;
  CAHApp::Environment env;
  env.toolkit = &toolkit;
  env.manager = &manager;
  env.programFolder = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::path("/nonexistent");
  CAHApp app(std::move(env));
  app.LoadLanguage();
  auto owned = std::make_unique<QtProgressView>(toolkit);
  QtProgressView* view = owned.get();
  app.dialog().Create(std::move(owned));
  app.dialog().ShowFirst();
  // A key with fast-start entries, searching when it failed.
  app.m_nSearchMode = 2;
  app.m_nStage = 1;
  manager.SetError(4);

  struct Scene {
    const char* name;
    int state, id;
  };
  const Scene scenes[] = {{"progress", kStateProgress, 0},
                          {"failure_58", kStateFailure, 58},
                          {"failure_57", kStateFailure, 57},
                          {"nothing_found_32", kStateNothingFound, 32},
                          {"settings_changed_79", kStateSettingsChanged, 79}};
  int failures = 0;
  for (const Scene& scene : scenes) {
    if (scene.state == kStateProgress) {
      app.dialog().SetState(kStateProgress, 0);
      view->SetText(FormatText(app.language().Text(29), {std::string_view("PJ-Meeting")}));
      view->SetBarPos(33);
    } else {
      app.dialog().SetState(scene.state, scene.id);
    }
    // Let the dialog paint before it is photographed.
    bool painted = false;
    QTimer::singleShot(300, [&] { painted = true; });
    gui.PumpUntil([&] { return painted; });
    const std::string file = (out / (prefix + "_progress_" + scene.name + ".png")).string();
    if (!view->widget()->grab().save(QString::fromStdString(file))) ++failures;
    std::printf("%s\n", file.c_str());
  }
  app.dialog().Destroy();
  return failures == 0 ? 0 : 1;
}
