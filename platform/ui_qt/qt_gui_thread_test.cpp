#include "platform/ui_qt/qt_gui_thread.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <thread>

#include "platform/ui/testing/gui_thread_cases.h"
#include "platform/ui_qt/testing/offscreen.h"

namespace airhop::ui {
namespace {

class QtGuiThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureOffscreenApplication(); }
};

TEST_F(QtGuiThreadTest, PostsFromManyThreadsArriveInOrder) {
  QtGuiThread gui;
  testing::PostsFromManyThreadsArriveInOrder(gui);
}

TEST_F(QtGuiThreadTest, WorkerSendGetsAnswerWhileGuiPumps) {
  QtGuiThread gui;
  testing::WorkerSendGetsAnswerWhileGuiPumps(gui);
}

TEST_F(QtGuiThreadTest, ClosedWindowDropsPostsAndSends) {
  QtGuiThread gui;
  testing::ClosedWindowDropsPostsAndSends(gui);
}

TEST_F(QtGuiThreadTest, TimerTicksUntilKilled) {
  QtGuiThread gui;
  testing::TimerTicksUntilKilled(gui);
}

TEST_F(QtGuiThreadTest, NestedPumpDeliversWhatWasQueuedBehind) {
  QtGuiThread gui;
  testing::NestedPumpDeliversWhatWasQueuedBehind(gui);
}

TEST_F(QtGuiThreadTest, QuitFromAnotherThreadEndsEveryPump) {
  QtGuiThread gui;
  testing::QuitFromAnotherThreadEndsEveryPump(gui);
}

// Posts keep arriving while a modal box runs its own loop, as window messages do on Windows.
TEST_F(QtGuiThreadTest, PostsArriveWhileAModalBoxRuns) {
  QtGuiThread gui;
  int received = 0;
  Window window = gui.CreateWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    if (++received == 3) {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
    return std::intptr_t{0};
  });
  testing::WhenModalShown([target = window.target()](QWidget*) {
    std::thread poster([target] {
      for (int i = 0; i < 3; ++i) airhop::platform::PostTo(&target, 0x8001, i, 0);
    });
    poster.join();
  });
  QDialog dialog;
  dialog.exec();
  EXPECT_EQ(received, 3);
}

}  // namespace
}  // namespace airhop::ui
