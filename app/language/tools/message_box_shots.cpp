// Developer tool: shows the main program's message boxes one after another and writes a PNG of each.
// Usage: airhop_message_box_shots OUTPUT_FOLDER PREFIX [LANGUAGE_FOLDER]
// Without a language folder the built-in English table is used. Run it on a display (scripts/screenshots
// starts an Xvfb for it).
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/language/app_messages.h"
#include "app/language/own_texts.h"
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
  const std::filesystem::path out = argv[1];
  const std::string prefix = argv[2];
  QApplication app(argc, argv);
  using namespace airhop;
  CLanguageTable table;
  if (argc < 4 || !table.LoadLanguageIni(argv[3])) table.LoadDefaultTable();
  ui::QtGuiThread gui;
  ui::QtToolkit toolkit(gui, std::make_unique<NoOpener>());
  AppMessages messages(table, toolkit, [] { return AppMessageState{.search_mode = 2, .stage = 1, .sub_stage = 3,
                                                                   .manager_error = 4}; },
                       "/opt/airhop");

  struct Shot {
    int id;
    std::uint32_t type;
  };
  const Shot shots[] = {{32, ui::MB_ICONWARNING}, {58, ui::MB_ICONHAND}, {52, ui::MB_ICONINFORMATION},
                        {51, ui::MB_YESNO | ui::MB_ICONQUESTION}};
  int failures = 0;
  const auto photograph = [&](const std::string& name, const std::function<void()>& show) {
    const std::string file = (out / (prefix + "_" + name + ".png")).string();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr || !box->isVisible()) return;
      timer.stop();
      // Let the box paint once before it is photographed.
      QTimer::singleShot(200, box, [box, file, &failures] {
        if (!box->grab().save(QString::fromStdString(file))) ++failures;
        if (auto* mb = qobject_cast<QMessageBox*>(box)) {
          mb->done(QMessageBox::Ok);
        } else if (auto* ok = box->findChild<QPushButton*>("ok")) {
          ok->click();
        }
      });
    });
    timer.start(20);
    show();
    std::printf("%s\n", file.c_str());
  };
  for (const Shot& shot : shots) {
    photograph(std::to_string(shot.id), [&] { messages.ShowMessage(0, shot.id, shot.type); });
  }
  // The suite's own texts, in the boxes that show them.
  photograph("own_group_after_next_login", [&] {
    messages.ShowOwnText(0, own_text::kGroupAfterNextLogin, ui::MB_OK | ui::MB_ICONINFORMATION);
  });
  return failures == 0 ? 0 : 1;
}
