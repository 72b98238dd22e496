/*
 * Tests the Qt toolkit on the offscreen platform. Each test builds a QtGuiThread and a QtToolkit
 * over it, and registers a WhenModalShown callback that inspects and closes the box once it is up.
 * It then calls the toolkit and checks both what the callback saw and what the call returned. The
 * callback must be registered before the call that opens the box, because that call does not
 * return until the box is closed. The markup-laden kHostile string checks that text reaches the
 * widgets literally, not as rich text or a format string.
 */
#include "platform/ui_qt/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <thread>

#include "platform/ui/testing/gui_thread_cases.h"
#include "platform/ui_qt/testing/offscreen.h"

namespace airhop::ui {
namespace {

using testing::Within;

// Keeps every page passed to Open, in call order, and always reports success.
class RecordingOpener final : public HelpOpener {
 public:
  bool Open(const std::filesystem::path& page) override {
    pages.push_back(page);
    return true;
  }
  std::vector<std::filesystem::path> pages;
};

class QtToolkitTest : public ::testing::Test {
 protected:
  // Runs once before the suite, so every test's widgets are created on the offscreen platform
  // without a display.
  static void SetUpTestSuite() { testing::EnsureOffscreenApplication(); }
};

// Tags, an ampersand, printf-style conversions and a newline: reading this as rich text or as a
// format string would change what the box shows, so the tests compare the shown text with these
// bytes exactly.
constexpr char kHostile[] = "Projector <b>PJ</b> & <a href='x'>%s %n</a>\n<img src=x>";

// A complete request for a 400 by 140 box, with rectangles in box coordinates; the mirroring test
// checks against the OK button at x 87 and the icon at x 15. The OK text carries a '&' so the
// tests can see that it stays literal.
TroubleshootingBoxRequest Box() {
  TroubleshootingBoxRequest r;
  r.caption = "Airhop Connection Ver.1.26";
  r.text = kHostile;
  r.ok_text = "O&K";
  r.troubleshooting_text = "Troubleshooting";
  r.icon = BoxIcon::kWarning;
  r.font = FontSpec{.face = "DejaVu Sans", .pixel_size = 12};
  r.box = Size{400, 140};
  r.text_rect = Rect{71, 10, 371, 50};
  r.ok_rect = Rect{87, 60, 197, 81};
  r.troubleshooting_rect = Rect{203, 60, 313, 81};
  r.icon_position = Point{15, 10};
  return r;
}

// A worker's message box runs on the GUI thread, shows its text literally and returns the button.
TEST_F(QtToolkitTest, MessageBoxFromAWorkerShowsPlainTextAndReturnsTheButton) {
  QtGuiThread gui;
  QtToolkit toolkit(gui);
  QString shown_text;
  Qt::TextFormat format = Qt::AutoText;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  // Registered before the worker starts, so the timer is already polling when the box appears;
  // clicking No ends the modal loop and lets ShowMessageBox return on the worker.
  testing::WhenModalShown([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    shown_text = box->text();
    format = box->textFormat();
    direction = box->layoutDirection();
    box->button(QMessageBox::No)->click();
  });
  // Starts at -1, which the pump loop below takes as "not returned yet".
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = toolkit.ShowMessageBox(
        {.text = kHostile, .caption = "c", .type = MB_YESNO | MB_ICONQUESTION | MB_RIGHT | MB_RTLREADING});
  });
  // The test thread pumps the GUI thread's events until the worker has a result; the worker's box
  // is shown and closed through this pumping.
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return result.load() != -1; })));
  worker.join();
  EXPECT_EQ(result.load(), IDNO);
  EXPECT_EQ(shown_text.toStdString(), kHostile);
  EXPECT_EQ(format, Qt::PlainText);
  // MB_RTLREADING in the request's type is what makes the box lay out right to left.
  EXPECT_EQ(direction, Qt::RightToLeft);
}

// Troubleshooting opens the page and leaves the box up; OK, the second button and Escape all end it
// with IDOK.
TEST_F(QtToolkitTest, TroubleshootingBoxKeepsOpenForHelpAndEveryWayOutIsOk) {
  QtGuiThread gui;
  QtToolkit toolkit(gui);
  enum class Way { kOk, kSecond, kEscape };
  // Each way out gets a fresh box; SCOPED_TRACE numbers failures 0, 1 and 2 in the order of Way.
  for (Way way : {Way::kOk, Way::kSecond, Way::kEscape}) {
    SCOPED_TRACE(static_cast<int>(way));
    int presses = 0;
    bool open_after_press = false;
    QString text;
    testing::WhenModalShown([&](QWidget* modal) {
      // Troubleshooting is pressed first, then the box is checked to be still visible and still
      // the active modal, which shows the press did not close it.
      modal->findChild<QPushButton*>("troubleshooting")->click();
      open_after_press = modal->isVisible() && QApplication::activeModalWidget() == modal;
      text = modal->findChild<QLabel*>("text")->text();
      switch (way) {
        case Way::kOk: modal->findChild<QPushButton*>("ok")->click(); break;
        case Way::kSecond: modal->findChild<QPushButton*>("second")->click(); break;
        case Way::kEscape: {
          // Escape is sent straight to the dialog, so it reaches the dialog's own key handling.
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(modal, &escape);
          break;
        }
      }
    });
    TroubleshootingBoxRequest request = Box();
    request.on_troubleshooting = [&] { ++presses; };
    // Every way out must return IDOK, and the troubleshooting callback must have run exactly once
    // for each box.
    EXPECT_EQ(toolkit.ShowTroubleshootingBox(request), IDOK);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(open_after_press);
    EXPECT_EQ(text.toStdString(), kHostile);
  }
}

// Right to left, the box is mirrored as a whole: what the layout puts at the left edge sits at the
// right edge, and the button texts are shown as written ('&' is no mnemonic).
TEST_F(QtToolkitTest, RightToLeftBoxIsMirrored) {
  QtGuiThread gui;
  QtToolkit toolkit(gui);
  // The same request is shown in both directions, so the right-to-left positions are checked
  // against the same numbers as the left-to-right ones.
  for (ReadingDirection direction : {ReadingDirection::kLeftToRight, ReadingDirection::kRightToLeft}) {
    QRect ok, icon;
    int width = 0;
    QString ok_text;
    testing::WhenModalShown([&](QWidget* modal) {
      width = modal->width();
      ok = modal->findChild<QPushButton*>("ok")->geometry();
      icon = modal->findChild<QLabel*>("icon")->geometry();
      ok_text = modal->findChild<QPushButton*>("ok")->text();
      modal->findChild<QPushButton*>("ok")->click();
    });
    TroubleshootingBoxRequest request = Box();
    request.direction = direction;
    toolkit.ShowTroubleshootingBox(request);
    const SystemMetrics metrics = toolkit.Metrics();
    // The dialog's width is the client width: the box width less one frame on each side.
    EXPECT_EQ(width, request.box.width - 2 * metrics.dialog_frame_width);
    if (direction == ReadingDirection::kLeftToRight) {
      EXPECT_EQ(ok.left(), request.ok_rect.left);
      EXPECT_EQ(icon.left(), request.icon_position.x);
    } else {
      // Mirrored, the gap from the client's right edge to the element's right edge equals the
      // request's left coordinate. With a frame of f, the OK button's right edge sits at 400 - 2f
      // - 87.
      EXPECT_EQ(width - (ok.left() + ok.width()), request.ok_rect.left);
      EXPECT_EQ(width - (icon.left() + icon.width()), request.icon_position.x);
    }
    EXPECT_EQ(ok.size(), QSize(request.ok_rect.width(), request.ok_rect.height()));
    // '&&' is Qt's escape for a literal '&', so the request's 'O&K' must reach the button doubled.
    EXPECT_EQ(ok_text, "O&&K");
  }
}

// Text in a 24-pixel font must be more than twice as wide as in an 8-pixel font of the same face;
// the bound of 2 is looser than the 3 to 1 ratio of the sizes.
TEST_F(QtToolkitTest, MeasuresLongerTextWiderInALargerFont) {
  QtGuiThread gui;
  QtToolkit toolkit(gui);
  const FontSpec small{.face = "DejaVu Sans", .pixel_size = 8};
  const FontSpec large{.face = "DejaVu Sans", .pixel_size = 24};
  const Size a = toolkit.MeasureText(small, "Troubleshooting");
  const Size b = toolkit.MeasureText(large, "Troubleshooting");
  EXPECT_GT(a.width, 0);
  EXPECT_GT(b.width, 2 * a.width);
  EXPECT_GT(b.height, a.height);
  const SystemMetrics m = toolkit.Metrics();
  // Metrics must report a nonempty work area even on the offscreen platform.
  EXPECT_GT(m.work_area.width(), 0);
}

}  // namespace
}  // namespace airhop::ui
