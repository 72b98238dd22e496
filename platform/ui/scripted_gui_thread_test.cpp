/*
 * Runs the shared GUI-thread cases against ScriptedGuiThread, then checks what only this back end
 * offers: shutdown with a sender still blocked, FireTimer, and the scripted toolkit. Each test
 * constructs its ScriptedGuiThread on the test thread, so that thread is the GUI thread and pumps
 * in the test body.
 */
#include "platform/ui/scripted_gui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/ui/scripted_toolkit.h"
#include "platform/ui/testing/gui_thread_cases.h"

namespace airhop::ui {
namespace {

using testing::Within;

TEST(ScriptedGuiThread, PostsFromManyThreadsArriveInOrder) {
  ScriptedGuiThread gui;
  testing::PostsFromManyThreadsArriveInOrder(gui);
}

TEST(ScriptedGuiThread, WorkerSendGetsAnswerWhileGuiPumps) {
  ScriptedGuiThread gui;
  testing::WorkerSendGetsAnswerWhileGuiPumps(gui);
}

TEST(ScriptedGuiThread, ClosedWindowDropsPostsAndSends) {
  ScriptedGuiThread gui;
  testing::ClosedWindowDropsPostsAndSends(gui);
}

TEST(ScriptedGuiThread, TimerTicksUntilKilled) {
  ScriptedGuiThread gui;
  testing::TimerTicksUntilKilled(gui);
}

TEST(ScriptedGuiThread, NestedPumpDeliversWhatWasQueuedBehind) {
  ScriptedGuiThread gui;
  testing::NestedPumpDeliversWhatWasQueuedBehind(gui);
}

TEST(ScriptedGuiThread, QuitFromAnotherThreadEndsEveryPump) {
  ScriptedGuiThread gui;
  testing::QuitFromAnotherThreadEndsEveryPump(gui);
}

TEST(ScriptedGuiThread, ShutdownReleasesABlockedSender) {
  auto gui = std::make_unique<ScriptedGuiThread>();
  // The window outlives `gui`: when it closes at the end of the test, its link already holds no
  // thread, so Close calls into no back end.
  Window window = gui->CreateWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{9}; });
  // Starts at -1 so that a 0 shows Send really returned.
  std::atomic<std::intptr_t> answer{-1};
  std::thread worker([target = window.target(), &answer] { answer = GuiThread::Send(target, 1, 0, 0); });
  // Whether the call is queued before the shutdown or finds the thread gone, it returns 0 unrun.
  gui.reset();
  // The join ends either way: after Detach, CallOn finds no thread and returns false, and a task
  // queued before it is destroyed with the queue, which marks the call finished with no result.
  worker.join();
  EXPECT_EQ(answer.load(), 0);
}

TEST(ScriptedGuiThread, FireTimerReachesALongTimeoutAtOnce) {
  ScriptedGuiThread gui;
  int ticks = 0;
  Window window = gui.CreateWindow([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t) {
    ticks += message == WM_TIMER && wparam == 1004;
    return std::intptr_t{0};
  });
  gui.SetTimer(window.id(), 1004, 20000);
  // FireTimer dispatches directly without pumping, so the tick is counted before it returns
  // despite the 20-second interval.
  EXPECT_TRUE(gui.FireTimer(window.id(), 1004));
  EXPECT_EQ(ticks, 1);
  window.Close();  // a closed window's timers stop
  EXPECT_FALSE(gui.FireTimer(window.id(), 1004));
}

// A worker shows boxes through the scripted toolkit: each box runs on the GUI thread, takes its queued
// answer and is recorded.
TEST(ScriptedToolkit, WorkerBoxesRunOnTheGuiThreadWithQueuedAnswers) {
  ScriptedGuiThread gui;
  ScriptedToolkit toolkit(gui);
  toolkit.QueueAnswer(IDYES);
  toolkit.QueueTroubleshootingPresses(2);
  std::atomic<int> first{-1}, second{-1};
  std::thread::id pressed_on;
  std::thread worker([&] {
    first = toolkit.ShowMessageBox({.text = "Take it over?", .caption = "c", .type = MB_YESNO | MB_ICONQUESTION});
    TroubleshootingBoxRequest box{.text = "t", .ok_text = "OK"};
    box.on_troubleshooting = [&] { pressed_on = std::this_thread::get_id(); toolkit.help().Open("/x/html/a.htm"); };
    second = toolkit.ShowTroubleshootingBox(box);
  });
  // The worker's boxes run only while this thread pumps; the pump ends once the second box has
  // answered.
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return second.load() != -1; })));
  worker.join();
  EXPECT_EQ(first.load(), IDYES);
  EXPECT_EQ(second.load(), IDOK);
  // The Troubleshooting callback runs inside Invoke, on the GUI thread, not on the worker.
  EXPECT_EQ(pressed_on, std::this_thread::get_id());
  const auto shown = toolkit.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].box.text, "Take it over?");
  EXPECT_TRUE(shown[1].troubleshooting);
  // Each of the two queued presses opens one page through help().
  EXPECT_EQ(toolkit.opened_pages().size(), 2u);
}

}  // namespace
}  // namespace airhop::ui
