#include "platform/ui_qt/qt_gui_thread.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <algorithm>
#include <chrono>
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

// A pump that waits for a deadline of its own is not woken before it: each wait ends when it is due
// (a wait that ended early shows as a second, short one), and never sooner. What the toolkit posts
// at its start may end the first wait; the count begins with the first deadline met.
TEST_F(QtGuiThreadTest, APumpWaitEndsAtItsDeadlineNotBefore) {
  QtGuiThread gui;
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = std::chrono::milliseconds(200);
  constexpr int kChecks = 6;
  int checks = 0, waits = 0, early = 0;
  Clock::time_point due = Clock::now() + kStep;
  EXPECT_TRUE(gui.PumpUntil(
      [&] {
        if (Clock::now() < due) {
          if (checks > 0) ++early;
          return false;
        }
        due = Clock::now() + kStep;
        return ++checks == kChecks;
      },
      [&] {
        ++waits;
        return std::chrono::ceil<std::chrono::milliseconds>(std::max(due - Clock::now(), Clock::duration::zero()));
      }));
  EXPECT_EQ(early, 0) << waits << " waits for " << kChecks << " deadlines";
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
