// The progress dialog on Qt's offscreen platform: the program's dialog logic with the Qt window, read
// back from the widgets a user would see.
#include "app/ah_qt/qt_progress_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>

#include <fstream>

#include "app/ah/ah_app.h"
#include "app/ah/testing/app_harness.h"
#include "app/ah/testing/recording_manager.h"
#include "app/language/message_format.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "platform/ui_qt/testing/offscreen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

// Reports success without opening anything, so no test launches a help viewer.
class NoOpener final : public ui::HelpOpener {
 public:
  bool Open(const std::filesystem::path&) override { return true; }
};

class QtProgressViewTest : public ::testing::Test {
 protected:
  // One offscreen application serves the whole suite, so the tests need no display.
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }

  void SetUp() override { Make(""); }
  void TearDown() override { app_.reset(); }

  // Rebuilds the app from scratch with the given language file. The file is removed first so an
  // earlier test's language never carries over, and every test then starts from the progress
  // state.
  void Make(const std::string& languageFile) {
    // The old app, and the dialog it owns, is destroyed before the folder and the new app are set
    // up.
    app_.reset();
    folder_ = root_.path() / "opt/airhop";
    std::filesystem::create_directories(folder_);
    std::filesystem::remove(folder_ / "language.ini");
    if (!languageFile.empty()) std::ofstream(folder_ / "language.ini") << languageFile;
    CAHApp::Environment env;
    env.toolkit = &toolkit_;
    env.manager = &manager_;
    env.timings = testing::FastTimings();
    env.programFolder = folder_;
    app_ = std::make_unique<CAHApp>(std::move(env));
    app_->LoadLanguage();
    auto view = std::make_unique<QtProgressView>(toolkit_);
    // The dialog takes ownership, so view_ is valid only while app_ lives.
    view_ = view.get();
    ASSERT_TRUE(app_->dialog().Create(std::move(view)));
    app_->dialog().ShowFirst();
    app_->dialog().SetState(kStateProgress, 0);
  }

  template <typename W>
  W* Find(const char* name) {
    // Looks a widget up by the object name Create gave it.
    return view_->widget()->findChild<W*>(name);
  }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  std::string Label() { return Find<QLabel>("text")->text().toStdString(); }
  std::string T(int id) { return app_->language().Text(id); }
  CDlgConnectProgress& dialog() { return app_->dialog(); }

  testing::TempSysRoot root_;
  std::filesystem::path folder_;
  ui::QtGuiThread gui_;
  // Declared after gui_ because it takes gui_ by reference, and members are initialised in
  // declaration order.
  ui::QtToolkit toolkit_{gui_, std::make_unique<NoOpener>()};
  testing::RecordingManager manager_;
  // Declared after toolkit_ and manager_, so it is destroyed before them.
  std::unique_ptr<CAHApp> app_;
  QtProgressView* view_ = nullptr;
};

TEST_F(QtProgressViewTest, EachStateShowsItsWidgets) {
  struct Case {
    int state, id;
    std::string text;
    const char* focus;
    // Null means the Reconnect button must be hidden.
    const char* reconnect;  // null: hidden
    std::string cancel;
    bool bar, troubleshooting;
  };
  const Case cases[] = {
      {kStateFailure, 58, T(58) + "\n" + T(87) + "(XA0000)", "reconnect", "Reconnect", T(11), false, true},
      {kStateNothingFound, 32, T(32) + "\n" + T(87) + "\n" + T(33) + "(XA0000)", "reconnect", "Start", T(46), false,
       true},
      {kStateProgress, 0, T(32) + "\n" + T(87) + "\n" + T(33) + "(XA0000)", "cancel", nullptr, T(11), true, false},
      {kStateSettingsChanged, 79, T(79) + "\n" + T(87) + "(XA0000)", "reconnect", "Restart", T(11), false, true},
      {kStateFailure, 57, T(57) + "(XA0000)", "reconnect", "Reconnect", T(11), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " message " << c.id);
    dialog().SetState(c.state, c.id);
    EXPECT_TRUE(view_->widget()->isVisible());
    EXPECT_EQ(Label(), c.text);
    // Checks that the focused widget is the button named in the case.
    EXPECT_EQ(view_->widget()->focusWidget(), Button(c.focus));
    EXPECT_EQ(Button("reconnect")->isVisible(), c.reconnect != nullptr);
    if (c.reconnect) EXPECT_EQ(Button("reconnect")->text().toStdString(), c.reconnect);
    EXPECT_EQ(Button("cancel")->text().toStdString(), c.cancel);
    EXPECT_TRUE(Button("cancel")->isVisible() && Button("cancel")->isEnabled());
    EXPECT_EQ(Find<QProgressBar>("bar")->isVisible(), c.bar);
    EXPECT_EQ(Button("troubleshooting")->isVisible(), c.troubleshooting);
    EXPECT_EQ(Button("troubleshooting")->isEnabled(), c.troubleshooting);
  }
}

TEST_F(QtProgressViewTest, WidensForTroubleshootingAndCentresWhenNarrowingWouldLeaveTheScreen) {
  QDialog* d = view_->widget();
  const QRect first = d->geometry();
  dialog().SetState(kStateFailure, 58);
  // The dialog widens by 46% of its first width. For a first width of 340, that adds 156 pixels to
  // give 496, and it shifts left by 23% (78 pixels) so it stays centred.
  EXPECT_EQ(d->width(), first.width() + first.width() * 46 / 100);
  EXPECT_EQ(d->geometry().x(), first.x() - first.width() * 23 / 100);
  EXPECT_EQ(Find<QLabel>("text")->width(), 316 + first.width() * 46 / 100);
  const QRect button = Button("troubleshooting")->geometry();
  // The Troubleshooting button sits one button spacing right of Cancel: 2 × 176 − 64 = 288, the
  // template's left edge.
  EXPECT_EQ(button.x(), 2 * Button("cancel")->x() - Button("reconnect")->x());
  EXPECT_TRUE(d->geometry().contains(d->mapToGlobal(button.topRight())));

  dialog().SetState(kStateProgress, 0);
  // Going back to progress restores the exact earlier geometry.
  EXPECT_EQ(d->geometry(), first);

  dialog().SetState(kStateFailure, 60);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  d->setGeometry(screen.left() - d->width() + 8, 40, d->width(), d->height());  // dragged nearly off the screen
  dialog().SetState(kStateProgress, 0);
  // Narrowing in place would leave the dialog off the screen, so it is centred on the primary
  // screen's full geometry instead.
  EXPECT_EQ(d->geometry(), QRect(screen.left() + (screen.width() - first.width()) / 2,
                                 screen.top() + (screen.height() - first.height()) / 2, first.width(),
                                 first.height()));
}

TEST_F(QtProgressViewTest, RightToLeftMirrorsTheDialogAndPutsTheCodeOnItsOwnLine) {
  // A language file with CRLF lines that sets RTL and message 57.
  Make("[SYSTEM]\r\nLanguage=Hebrew\r\nRTL=TRUE\r\n[MESSAGE]\r\n57=no address\r\n");
  dialog().SetState(kStateFailure, 57);
  QDialog* d = view_->widget();
  EXPECT_EQ(d->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(Label(), "no address\n(XA0000)");
  // Mirrored: Reconnect, first from the left in the template, is the right one of the two.
  EXPECT_GT(Button("reconnect")->x(), Button("cancel")->x());
}

TEST_F(QtProgressViewTest, CancelTheCloseBoxAndEscapeStopTheManager) {
  Button("cancel")->click();
  EXPECT_TRUE(dialog().m_bCancelClicked.load());
  EXPECT_EQ(manager_.Count("Stop"), 1);
  view_->widget()->close();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view_->widget(), &escape);
  // Cancel, the close box and Escape each stop the manager once, for three in all, and the dialog
  // is still open afterwards.
  EXPECT_EQ(manager_.Count("Stop"), 3);
  EXPECT_TRUE(view_->widget()->isVisible());
}

TEST_F(QtProgressViewTest, AProjectorsNameIsShownAsPlainText) {
  dialog().PostText(FormatText(T(30), {std::string_view("<b>x</b>")}));
  // The text is posted from outside the GUI thread, so the GUI thread is pumped until the label
  // holds the name.
  gui_.PumpUntil([&] { return Label().find("<b>x</b>") != std::string::npos; }, std::chrono::milliseconds(10));
  EXPECT_EQ(Label(), "Connecting to <b>x</b>.");
  // Markup in a projector's name shows as literal characters and is not interpreted.
  EXPECT_EQ(Find<QLabel>("text")->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace airhop
