// The message boxes on the Qt back end, offscreen: what a user would click.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/language/app_messages.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "platform/ui_qt/testing/offscreen.h"
#include "tests/support/temp_sysroot.h"

#include <fstream>

namespace airhop {
namespace {

class RecordingOpener final : public ui::HelpOpener {
 public:
  bool Open(const std::filesystem::path& page) override {
    pages.push_back(page);
    return true;
  }
  std::vector<std::filesystem::path> pages;
};

class AppMessagesQtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }
  AppMessagesQtTest() {
    auto opener = std::make_unique<RecordingOpener>();
    opener_ = opener.get();
    toolkit_ = std::make_unique<ui::QtToolkit>(gui_, std::move(opener));
    table_.LoadDefaultTable();
  }
  ui::QtGuiThread gui_;
  RecordingOpener* opener_;
  std::unique_ptr<ui::QtToolkit> toolkit_;
  CLanguageTable table_;
};

// Troubleshooting opens the message's page from the program's folder and leaves the box up; OK ends it.
TEST_F(AppMessagesQtTest, TroubleshootingOpensThePageAndTheBoxStaysOpen) {
  AppMessages messages(table_, *toolkit_, [] { return AppMessageState{.search_mode = 2, .manager_error = 4}; },
                       "/opt/airhop");
  std::vector<std::filesystem::path> pages_after_press;
  bool still_open = false;
  QString ok_text, help_text, text;
  ui::testing::WhenModalShown([&](QWidget* box) {
    box->findChild<QPushButton*>("troubleshooting")->click();
    pages_after_press = opener_->pages;
    still_open = box->isVisible();
    ok_text = box->findChild<QPushButton*>("ok")->text();
    help_text = box->findChild<QPushButton*>("troubleshooting")->text();
    text = box->findChild<QLabel*>("text")->text();
    box->findChild<QPushButton*>("ok")->click();
  });
  EXPECT_EQ(messages.ShowMessage(0, 32, ui::MB_ICONWARNING), ui::IDOK);
  EXPECT_EQ(pages_after_press, std::vector<std::filesystem::path>{"/opt/airhop/html/hk_00040.htm"});
  EXPECT_TRUE(still_open);
  EXPECT_EQ(ok_text, "OK");
  EXPECT_EQ(help_text, "Troubleshooting");
  EXPECT_EQ(text.toStdString(),
            "No projector was found.\nPress the Troubleshooting button and check the solution.(KA0004)");
}

// The box is laid out from the toolkit's own measures: its label holds the whole text without wrapping
// a line the layout counted as one, in a left-to-right and a right-to-left language.
TEST_F(AppMessagesQtTest, TheLaidOutTextFitsItsLabel) {
  airhop::testing::TempSysRoot dir;
  std::ofstream(dir.path() / "language.ini")
      << "[SYSTEM]\nLanguage=Hebrew\nfont=DejaVu Sans\nsize=13\nRTL=TRUE\n[MESSAGE]\n32=לא נמצא מקרן.\n"
         "87=לחץ על הלחצן \"פתרון בעיות\" ובדוק את הפתרון.\n";
  CLanguageTable hebrew;
  ASSERT_TRUE(hebrew.LoadLanguageIni(dir.path()));
  for (const CLanguageTable* table : {&table_, &hebrew}) {
    AppMessages messages(*table, *toolkit_, [] { return AppMessageState{.manager_error = 4}; }, "/opt/airhop");
    int needed = 0, given = 0;
    ui::testing::WhenModalShown([&](QWidget* box) {
      auto* label = box->findChild<QLabel*>("text");
      needed = label->heightForWidth(label->width());
      given = label->height();
      box->findChild<QPushButton*>("ok")->click();
    });
    messages.ShowMessage(0, 32, ui::MB_ICONWARNING);
    EXPECT_GT(given, 0);
    EXPECT_LE(needed, given) << table->language();
  }
}

// A box without help page is a message box; markup in a translation is shown as text.
TEST_F(AppMessagesQtTest, MarkupInATranslationShowsLiterally) {
  const std::string hostile = "Projector <b>PJ-1</b> & <a href='file:///etc/passwd'>here</a> %s%n";
  airhop::testing::TempSysRoot dir;
  std::ofstream(dir.path() / "language.ini") << "[MESSAGE]\n52=" << hostile << "\n";
  ASSERT_TRUE(table_.LoadLanguageIni(dir.path()));
  AppMessages messages(table_, *toolkit_, [] { return AppMessageState{}; }, "/opt/airhop");
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  ui::testing::WhenModalShown([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(messages.ShowMessage(0, 52, ui::MB_ICONINFORMATION), ui::IDOK);
  EXPECT_EQ(shown.toStdString(), hostile);
  EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace airhop
