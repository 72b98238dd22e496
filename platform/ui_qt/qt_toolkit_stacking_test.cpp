// Boxes over their owner on a real X server without a window manager (an Xvfb of the test's own):
// nothing there keeps a box above the window it belongs to, so the toolkit must. Each box is read
// back from the server itself while it is up: its place among the top-level windows (XQueryTree
// lists them bottom to top) and its WM_TRANSIENT_FOR. With $AIRHOP_SCREENSHOT_DIR set, the screen
// with each box over its owner is kept there as a PNG.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_qt/qt_gui_thread.h"
#include "platform/ui_qt/qt_toolkit.h"
#include "platform/ui_qt/testing/offscreen.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

// Xlib last: its macros (None, Bool, Status...) would break Qt's and the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace airhop::ui {
namespace {

class NoOpener final : public HelpOpener {
 public:
  bool Open(const std::filesystem::path&) override { return true; }
};

// What the server says about a box while it is up.
struct Seen {
  bool mapped = false;
  bool above_owner = false;
  ::Window transient_for = 0;
};

bool Viewable(Display* x, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(x, w, &a) != 0 && a.map_state == IsViewable;
}

// The position of `w` among the root's children, bottom first; -1 when it is none of them.
int StackIndex(Display* x, ::Window w) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return -1;
  int index = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == w) index = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  return index;
}

class StackingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ::airhop::testing::TempSysRoot;
    xvfb_ = new ::airhop::testing::Xvfb({"1024x768x24"});
    if (!xvfb_->ok()) return;
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv(::airhop::testing::kSessionBusVariable, ::airhop::testing::NoSessionBus(folder_->path()).c_str(), 1);
    EnsureQtApplication();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb_->error();
    x_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(x_, nullptr);
    owner_ = std::make_unique<QDialog>();
    owner_->setWindowTitle("Progress");
    owner_->setGeometry(312, 284, 400, 200);
    owner_->show();
    ASSERT_TRUE(Until([&] { return Viewable(x_, owner_->winId()); }));
    toolkit_.RegisterWidget(kOwner, owner_.get());
  }
  void TearDown() override {
    toolkit_.UnregisterWidget(kOwner);
    owner_.reset();
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // Runs Qt's events until `condition` holds; the bound only limits a failure.
  static bool Until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      QApplication::sync();
      if (condition()) return true;
    }
    return false;
  }

  // Shows a box through `show`; while it is up, `meanwhile` runs (what the owner does then), and
  // the server is asked where the box is. The box is then closed.
  Seen WhileUp(const std::function<void()>& show, const std::function<void()>& meanwhile = nullptr,
               const std::string& shot = "") {
    Seen seen;
    testing::WhenModalShown([&](QWidget* box) {
      const ::Window w = box->winId();
      seen.mapped = Until([&] { return Viewable(x_, w); });
      if (meanwhile) meanwhile();
      // The stacking settles once the server has every request.
      seen.above_owner = Until([&] {
        XSync(x_, False);
        const int mine = StackIndex(x_, w), owner = StackIndex(x_, owner_->winId());
        return mine >= 0 && owner >= 0 && mine > owner;
      });
      ::Window transient = 0;
      if (XGetTransientForHint(x_, w, &transient) != 0) seen.transient_for = transient;
      const char* folder = std::getenv("AIRHOP_SCREENSHOT_DIR");
      if (folder != nullptr && *folder != '\0' && !shot.empty()) {
        const QString file = QString::fromStdString(std::string(folder) + "/" + shot + ".png");
        EXPECT_TRUE(QApplication::primaryScreen()->grabWindow(0).save(file, "PNG"));
      }
      box->close();
    });
    show();
    return seen;
  }

  static constexpr WindowId kOwner = 7;
  static ::airhop::testing::TempSysRoot* folder_;  // the suite's own, where its no-bus address points
  static ::airhop::testing::Xvfb* xvfb_;
  Display* x_ = nullptr;
  QtGuiThread gui_;
  QtToolkit toolkit_{gui_, std::make_unique<NoOpener>()};
  std::unique_ptr<QDialog> owner_;
};

::airhop::testing::TempSysRoot* StackingTest::folder_ = nullptr;
::airhop::testing::Xvfb* StackingTest::xvfb_ = nullptr;

TroubleshootingBoxRequest Troubleshooting(WindowId owner) {
  TroubleshootingBoxRequest r;
  r.owner = owner;
  r.caption = "Airhop Connection Ver.1.26";
  r.text = "No wireless adapter.";
  r.ok_text = "OK";
  r.troubleshooting_text = "Troubleshooting";
  r.icon = BoxIcon::kWarning;
  r.box = Size{400, 140};
  r.text_rect = Rect{71, 10, 371, 50};
  r.ok_rect = Rect{87, 60, 197, 81};
  r.troubleshooting_rect = Rect{203, 60, 313, 81};
  r.icon_position = Point{15, 10};
  return r;
}

TEST_F(StackingTest, BoxesAreTransientForTheirOwnerAndAboveIt) {
  struct Case {
    const char* name;
    std::function<void()> show;
    bool owner_raises;  // the owner is brought to the front while the box is up
  } cases[] = {
      {"message box", [&] { toolkit_.ShowMessageBox({.owner = kOwner, .text = "49", .caption = "A", .type = MB_OK}); },
       false},
      {"troubleshooting box", [&] { toolkit_.ShowTroubleshootingBox(Troubleshooting(kOwner)); }, false},
      {"message box, owner brought to the front",
       [&] { toolkit_.ShowMessageBox({.owner = kOwner, .text = "49", .caption = "A", .type = MB_OK}); }, true},
      {"troubleshooting box, owner brought to the front",
       [&] { toolkit_.ShowTroubleshootingBox(Troubleshooting(kOwner)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shot = std::string("stacking_") + c.name;
    std::replace(shot.begin(), shot.end(), ' ', '_');
    shot.erase(std::remove(shot.begin(), shot.end(), ','), shot.end());
    const Seen seen =
        WhileUp(c.show, c.owner_raises ? std::function<void()>([&] { toolkit_.BringToFront(kOwner); }) : nullptr, shot);
    EXPECT_TRUE(seen.mapped);
    EXPECT_TRUE(seen.above_owner);
    EXPECT_EQ(seen.transient_for, owner_->winId());
  }
}

}  // namespace
}  // namespace airhop::ui
