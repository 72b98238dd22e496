/*
 * Runs QtRecoveryDialogs on an offscreen application with short waits. Each modal dialog is
 * reached through WhenModalShown and its parts through their object names. The tests cover the
 * licence page's Escape and default button, the key choice, the search page's timed scan and its
 * Escape, and the repair on a worker thread.
 */
#include "tools/maintenance/qt/qt_recovery_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>

#include "platform/ui_qt/testing/offscreen.h"

namespace airhop {
namespace {

class QtRecoveryDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }
  // A 50 ms search wait and a 10 ms pause after 100 % keep the tests fast.
  QtRecoveryDialogs dialogs_{50, 10};
};

TEST_F(QtRecoveryDialogsTest, TheLicenceIgnoresEscapeAndEndsWithAgreeOrDisagree) {
  WizardPage page;
  page.step = WizardStep::kLicense;
  page.caption = "Maintenance";
  // The markup must appear as plain characters, not formatting.
  page.text = "Terms <b>here</b>";
  page.ok_text = "Agree";
  page.cancel_text = "Disagree";
  page.direction = ui::ReadingDirection::kRightToLeft;
  bool still_shown = false;
  QString shown_text;
  ui::testing::WhenModalShown([&](QWidget* dialog) {
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Escape must leave the licence page open.
    still_shown = dialog->isVisible();
    shown_text = dialog->findChild<QPlainTextEdit*>("control_1008")->toPlainText();
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
    // Disagree is the default button on this page.
    EXPECT_TRUE(dialog->findChild<QPushButton*>("control_2")->isDefault());
    dialog->findChild<QPushButton*>("control_1")->click();
  });
  EXPECT_EQ(dialogs_.Run(page, nullptr, nullptr, nullptr), ui::IDOK);
  EXPECT_TRUE(still_shown);
  EXPECT_EQ(shown_text, "Terms <b>here</b>");
}

TEST_F(QtRecoveryDialogsTest, TheChoiceOfKeysGivesTheChosenLine) {
  WizardPage page;
  page.step = WizardStep::kSelect;
  page.ok_text = "OK";
  page.cancel_text = "Cancel";
  page.items = {"KEY(E:)", "KEY2(H:)"};
  ui::testing::WhenModalShown([&](QWidget* dialog) {
    auto* keys = dialog->findChild<QComboBox*>("control_1006");
    // The first line is chosen before the user acts.
    EXPECT_EQ(keys->currentIndex(), 0);
    keys->setCurrentIndex(1);
    dialog->findChild<QPushButton*>("control_1")->click();
  });
  int choice = -1;
  EXPECT_EQ(dialogs_.Run(page, nullptr, &choice, nullptr), ui::IDOK);
  // The index of the line chosen before OK is reported.
  EXPECT_EQ(choice, 1);
}

TEST_F(QtRecoveryDialogsTest, TheSearchEndsWithItsScanAndEscapeCancelsIt) {
  WizardPage page;
  page.step = WizardStep::kSearch;
  page.cancel_text = "Cancel";
  int result = 0;
  // The scan's value comes back through work_result once the 50 ms wait ends.
  EXPECT_EQ(dialogs_.Run(page, [](const ReportProgress&) { return 0x10; }, nullptr, &result), ui::IDOK);
  EXPECT_EQ(result, 0x10);

  // A 60-second wait makes sure the Escape arrives before the scan.
  QtRecoveryDialogs slow(60000, 10);
  ui::testing::WhenModalShown([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  // Escape cancels here because the search page has cancel text.
  EXPECT_EQ(slow.Run(page, [](const ReportProgress&) { return 1; }, nullptr, &result), ui::IDCANCEL);
}

TEST_F(QtRecoveryDialogsTest, TheProgressPageRunsTheRepairOnAWorkerAndShowsEachStep) {
  WizardPage page;
  page.step = WizardStep::kRecovery;
  std::atomic<int> seen_at_50{-1};
  ui::testing::WhenModalShown([&](QWidget* dialog) {
    // The page has neither OK nor cancel text, so it shows no buttons.
    EXPECT_TRUE(dialog->findChildren<QPushButton*>().isEmpty());
    QTest::keyClick(dialog, Qt::Key_Escape);  // cannot be left
  });
  int result = -1;
  const auto repair = [&](const ReportProgress& progress) {
    for (int p : {0, 25, 50}) progress(p);
    // The bar shows 50 before the repair goes on (the step is delivered before progress returns).
    int value = -1;
    // Reads the bar on the GUI thread and waits for the answer while the repair is still running.
    QMetaObject::invokeMethod(qApp, [&] {
      if (QWidget* dialog = QApplication::activeModalWidget()) value = dialog->findChild<QProgressBar*>("control_1002")->value();
    }, Qt::BlockingQueuedConnection);
    seen_at_50 = value;
    return 2;
  };
  EXPECT_EQ(dialogs_.Run(page, repair, nullptr, &result), ui::IDOK);
  EXPECT_EQ(result, 2);
  // The bar showed 50 at the moment the repair went on, so the last step had been delivered.
  EXPECT_EQ(seen_at_50, 50);
}

}  // namespace
}  // namespace airhop
