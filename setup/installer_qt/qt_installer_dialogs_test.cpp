/*
 * Drives the Qt dialogs on an offscreen application. WhenModalShown hands the test the modal
 * widget as soon as it appears, and the test reads its parts by object name and clicks a button to
 * end it. The tests check that Escape does not end a dialog, that texts arrive unchanged and that
 * right to left mirrors the buttons. They also check that the progress dialog shows each report,
 * resists Escape, and hands at_end a nonzero id with the bar at 100.
 */
#include "setup/installer_qt/qt_installer_dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include "platform/ui_qt/testing/offscreen.h"

namespace airhop::setup {
namespace {

using ui::testing::WhenModalShown;

class QtInstallerDialogsTest : public ::testing::Test {
 protected:
  // The offscreen application is made once for the whole suite.
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }
  void SetUp() override { dialogs_ = CreateQtInstallerDialogs(0, nullptr); }

  // Both fonts are the system font; only the direction varies between tests.
  static DialogLook Look(bool rtl) { return DialogLook{"Airhop Connection Ver.1.26", ui::FontSpec::System(), ui::FontSpec::System(), rtl}; }

  static void PressEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }

  std::unique_ptr<InstallerDialogs> dialogs_;
};

TEST_F(QtInstallerDialogsTest, EscapeIsSwallowedAndOnlyTheButtonsEndADialog) {
  bool visible_after_escape = false;
  QString title, body;
  WhenModalShown([&](QWidget* w) {
    // The key is sent straight to the dialog, so its keyPressEvent sees it without any focus
    // handling.
    PressEscape(w);
    visible_after_escape = w->isVisible();
    title = w->findChild<QLabel*>("static50")->text();
    body = w->findChild<QLabel*>("static1000")->text();
    w->findChild<QPushButton*>("button2")->click();
  });
  WelcomeDialog welcome{Look(false), "Welcome to the setup", "This wizard installs.", "Next >", "Cancel"};
  EXPECT_EQ(dialogs_->ShowWelcome(welcome), ui::IDCANCEL);
  EXPECT_TRUE(visible_after_escape);
  EXPECT_EQ(title, "Welcome to the setup");
  EXPECT_EQ(body, "This wizard installs.");

  QString licence;
  bool read_only = false;
  WhenModalShown([&](QWidget* w) {
    auto* edit = w->findChild<QPlainTextEdit*>("licenceText");
    licence = edit->toPlainText();
    read_only = edit->isReadOnly();
    w->findChild<QPushButton*>("button1")->click();
  });
  EXPECT_EQ(dialogs_->ShowLicence({Look(false), "Line one\nLine two", "Agree", "Disagree"}), ui::IDOK);
  EXPECT_EQ(licence, "Line one\nLine two");
  EXPECT_TRUE(read_only);
}

TEST_F(QtInstallerDialogsTest, RightToLeftMirrorsTheButtons) {
  // Index 0 holds the left-to-right run and index 1 the right-to-left run.
  int continue_x[2] = {0, 0}, cancel_x[2] = {0, 0};
  for (int rtl = 0; rtl < 2; ++rtl) {
    WhenModalShown([&, rtl](QWidget* w) {
      EXPECT_EQ(w->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
      continue_x[rtl] = w->findChild<QPushButton*>("button1")->x();
      cancel_x[rtl] = w->findChild<QPushButton*>("button2")->x();
      w->findChild<QPushButton*>("button1")->click();
    });
    EXPECT_EQ(dialogs_->ShowOldVersion({Look(rtl == 1), "An older version.", "Replace it?", "Continue", "Cancel"}), ui::IDOK);
  }
  EXPECT_GT(continue_x[0], cancel_x[0]);
  // Continue sits at x 139 and Cancel at x 45 template units. Left to right that is 208 px against
  // 67 px; mirrored in the 339-px dialog, it is 11 px against 152 px.
  EXPECT_LT(continue_x[1], cancel_x[1]) << "Continue moves to the left side";
}

TEST_F(QtInstallerDialogsTest, TheProgressDialogHasNoCloseBoxShowsEachStepAndEndsAfterTheQuestion) {
  std::vector<int> seen;
  bool closable = true;
  bool escape_closed = false;
  ui::WindowId owner = 0;
  int bar_at_end = -1;
  const int result = dialogs_->RunProgress(
      {Look(false)},
      [&](const InstallerDialogs::Report& report) {
        for (int p : {0, 2, 20, 78}) {
          report(p);
          // Each report returns only once the bar shows it.
          QMetaObject::invokeMethod(qApp, [&] {
            auto* bar = QApplication::activeModalWidget()->findChild<QProgressBar*>("progressBar");
            seen.push_back(bar->value());
          }, Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(qApp, [&] {
          QWidget* w = QApplication::activeModalWidget();
          // Neither a close-button hint nor a system-menu hint may be set, since either one gives
          // the window a close control.
          closable = w->windowFlags().testFlag(Qt::WindowCloseButtonHint) || w->windowFlags().testFlag(Qt::WindowSystemMenuHint);
          PressEscape(w);
          escape_closed = !w->isVisible();
        }, Qt::BlockingQueuedConnection);
      },
      [&](ui::WindowId dialog) {
        owner = dialog;
        // Read after the posted SetProgress(100) has run, so it should show 100 rather than the
        // last reported 78.
        bar_at_end = QApplication::activeModalWidget()->findChild<QProgressBar*>("progressBar")->value();
      });
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 20, 78}));
  EXPECT_FALSE(closable);
  EXPECT_FALSE(escape_closed);
  EXPECT_NE(owner, 0u);
  EXPECT_EQ(bar_at_end, 100);
}

}  // namespace
}  // namespace airhop::setup
