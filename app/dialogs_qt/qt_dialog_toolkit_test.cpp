/*
 * Tests the Qt dialog toolkit on an offscreen application. Each dialog test installs a hook that
 * runs once the modal dialog is shown, pokes it with Escape, close or clicks, and then ends it,
 * while the Run call blocks until it returns. The checks cover undismissable dialogs, plain-text
 * labels, tooltips and right-to-left direction. They also cover ending the old-version dialog from
 * outside and the pixels the layered window paints.
 */
#include "app/dialogs_qt/qt_dialog_toolkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/ui_types.h"
#include "platform/ui_qt/testing/offscreen.h"

namespace airhop {
namespace {

// Must match the naming in the toolkit, or findChild returns null.
QString Name(int control) { return QStringLiteral("control_%1").arg(control); }

// A non-closable dialog must ignore both, which the callers check through isVisible.
void PressEscapeAndClose(QWidget* dialog) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dialog, &escape);
  dialog->close();
}

class QtDialogToolkitTest : public ::testing::Test {
 protected:
  // Sets up the offscreen QApplication once for the whole suite.
  static void SetUpTestSuite() { ui::testing::EnsureOffscreenApplication(); }
  ui::QtGuiThread gui_;
  QtDialogToolkit toolkit_{gui_};
};

TEST_F(QtDialogToolkitTest, TheAdapterChoiceCannotBeDismissed) {
  SelectNicRequest request;
  request.caption = "Network adapter";
  // The markup is here to check that the label keeps the text plain.
  request.text = "Choose the adapter <b>to use</b>.";
  request.ok_text = "OK";
  request.names = {"Wireless A", "Wireless B", "(none)"};
  // "(none)" matches this, so its item gets an empty tooltip, as checked below.
  request.no_tooltip_text = "(none)";
  request.initial = 0;
  request.look.direction = ui::ReadingDirection::kRightToLeft;
  bool still_shown = false;
  QStringList tooltips;
  ui::testing::WhenModalShown([&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Network adapter");
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog->findChild<QLabel*>(Name(kControlNicText))->textFormat(), Qt::PlainText);
    PressEscapeAndClose(dialog);
    // Lets any pending close take effect before visibility is checked.
    QApplication::processEvents();
    still_shown = dialog->isVisible();
    auto* list = dialog->findChild<QListWidget*>(Name(kControlNicList));
    for (int i = 0; i < list->count(); ++i) tooltips << list->item(i)->toolTip();
    list->setCurrentRow(1);
    dialog->findChild<QPushButton*>(Name(kDialogOk))->click();
  });
  // Row 1 was selected in the hook before OK, so 1 comes back rather than the initial 0.
  EXPECT_EQ(toolkit_.RunSelectNic(request), 1);
  EXPECT_TRUE(still_shown);
  EXPECT_EQ(tooltips, (QStringList{"Wireless A", "Wireless B", ""}));
}

TEST_F(QtDialogToolkitTest, TheRivalAudioWarningReturnsItsBoxOnOkOnly) {
  RivalAudioRequest request{{}, "Airhop Ver.1.26", "Restart the players.", "Do not show again", "OK"};
  for (bool tick : {true, false}) {
    bool still_shown = false;
    ui::testing::WhenModalShown([&](QWidget* dialog) {
      PressEscapeAndClose(dialog);
      QApplication::processEvents();
      still_shown = dialog->isVisible();
      dialog->findChild<QCheckBox*>(Name(kControlRivalCheck))->setChecked(tick);
      dialog->findChild<QPushButton*>(Name(kDialogOk))->click();
    });
    // Starting at the opposite value proves that the call overwrote the flag.
    bool check = !tick;
    EXPECT_EQ(toolkit_.RunRivalAudio(request, &check), ui::IDOK);
    EXPECT_EQ(check, tick);
    EXPECT_TRUE(still_shown);
  }
}

TEST_F(QtDialogToolkitTest, TheOldVersionDialogIgnoresEscapeAndCanBeEndedFromOutside) {
  OldVersionRequest request{{}, "Airhop Ver.1.26", "A newer version is on the key.", "Update now?", "Continue", "Cancel", nullptr};
  bool still_shown = false;
  ui::testing::WhenModalShown([&](QWidget* dialog) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    QApplication::processEvents();
    still_shown = dialog->isVisible();
    dialog->findChild<QPushButton*>(Name(kDialogOk))->click();
  });
  // Escape was ignored, then OK ended the dialog with IDOK.
  EXPECT_EQ(toolkit_.RunOldVersion(request), ui::IDOK);
  EXPECT_TRUE(still_shown);

  // This dialog is closable, so close() ends it and it reports Cancel.
  ui::testing::WhenModalShown([](QWidget* dialog) { dialog->close(); });
  EXPECT_EQ(toolkit_.RunOldVersion(request), ui::IDCANCEL);

  // With no hook installed, the program ends the dialog itself through on_shown.
  request.on_shown = [](EndDialog end) { end(ui::IDCANCEL); };
  EXPECT_EQ(toolkit_.RunOldVersion(request), ui::IDCANCEL);
}

TEST_F(QtDialogToolkitTest, TheLayeredWindowPaintsThePremultipliedPictureWithItsAlpha) {
  std::unique_ptr<LayeredSurface> surface = toolkit_.CreateLayered();
  // 2 x 2, rows bottom-up: the bottom row red at alpha 255, the top row blue premultiplied at 128.
  surface->SetPicture(2, 2, {0, 0, 255, 255, 0, 0, 255, 255, 128, 0, 0, 128, 128, 0, 0, 128});
  surface->Draw({40, 30}, 128);
  surface->Show(true);
  QWidget* widget = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "layered") widget = w;
  }
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE((widget->windowFlags() & Qt::Tool) == Qt::Tool);
  EXPECT_TRUE(widget->testAttribute(Qt::WA_TranslucentBackground));
  // The window sits at the Draw position and takes the picture's 2 x 2 size.
  EXPECT_EQ(widget->geometry(), QRect(40, 30, 2, 2));
  // Converted to premultiplied form, so the channels compare directly with the picture's
  // premultiplied bytes.
  const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRgb top = shot.pixel(0, 0), bottom = shot.pixel(0, 1);
  // Drawn at opacity 128/255, the top pixel (blue 128, alpha 128) halves to about 64 and 64.
  EXPECT_NEAR(qAlpha(top), 64, 1);
  EXPECT_NEAR(qBlue(top), 64, 1);
  // The bottom red pixel at full alpha halves to about 128, and green stays at 0.
  EXPECT_NEAR(qAlpha(bottom), 128, 1);
  EXPECT_NEAR(qRed(bottom), 128, 1);
  EXPECT_EQ(qGreen(bottom), 0);
  surface->Show(false);
  EXPECT_FALSE(surface->IsVisible());
}

}  // namespace
}  // namespace airhop
