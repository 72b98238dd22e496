// Cases every GUI-thread back end must pass, shared by the scripted and the Qt tests. Each takes the
// back end, constructed on the calling thread (which is its GUI thread).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ui/gui_thread.h"

namespace airhop::ui::testing {

// A deadline that only bounds a failure: a pump that reaches it has failed.
inline std::function<bool()> Within(std::function<bool()> done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return [done = std::move(done), deadline] { return done() || std::chrono::steady_clock::now() > deadline; };
}

// Many threads post at once; every message arrives on the GUI thread, each poster's in its order.
inline void PostsFromManyThreadsArriveInOrder(GuiThread& gui) {
  constexpr int kPosters = 8;
  constexpr int kEach = 400;
  std::vector<std::vector<std::intptr_t>> received(kPosters);
  int total = 0;
  bool off_thread = false;
  Window window = gui.CreateWindow([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    off_thread |= !gui.IsGuiThread();
    if (message == 0x8001 && wparam < kPosters) {
      received[wparam].push_back(lparam);
      ++total;
    }
    return std::intptr_t{0};
  });
  const NotifyTarget target = window.target();  // by value, as the engine and sessions keep it
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([target, p] {
      for (int i = 0; i < kEach; ++i) airhop::platform::PostTo(&target, 0x8001, p, i);
    });
  }
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return total == kPosters * kEach; })));
  for (auto& t : posters) t.join();
  EXPECT_FALSE(off_thread);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(received[p].size(), static_cast<size_t>(kEach)) << "poster " << p;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(received[p][i], i) << "poster " << p;
  }
}

// A worker's blocking call runs the window procedure on the GUI thread while it pumps, and gets the
// procedure's answer back.
inline void WorkerSendGetsAnswerWhileGuiPumps(GuiThread& gui) {
  std::thread::id ran_on;
  Window window = gui.CreateWindow([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t) {
    ran_on = std::this_thread::get_id();
    return message == 0x43D ? static_cast<std::intptr_t>(wparam * 3) : 0;
  });
  std::atomic<std::intptr_t> answer{-1};
  std::thread worker([target = window.target(), &answer] { answer = GuiThread::Send(target, 0x43D, 14, 0); });
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return answer.load() != -1; })));
  worker.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // On the GUI thread itself the call runs at once.
  EXPECT_EQ(GuiThread::Send(window.target(), 0x43D, 2, 0), 6);
}

// A copy of a closed window's target posts nowhere, and a blocking call to it returns 0.
inline void ClosedWindowDropsPostsAndSends(GuiThread& gui) {
  int calls = 0;
  Window window = gui.CreateWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    ++calls;
    return std::intptr_t{7};
  });
  const NotifyTarget copy = window.target();
  airhop::platform::PostTo(&copy, 0x8001, 0, 0);  // queued before the close: dropped as well
  window.Close();
  airhop::platform::PostTo(&copy, 0x8001, 0, 0);
  std::atomic<std::intptr_t> answer{-1};
  std::thread worker([copy, &answer] { answer = GuiThread::Send(copy, 0x8001, 0, 0); });
  worker.join();  // returns without any pumping: there is no window to run
  EXPECT_EQ(answer.load(), 0);
  // A marker window proves the queue was drained past the stale posts.
  bool marker = false;
  Window other = gui.CreateWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    marker = true;
    return std::intptr_t{0};
  });
  airhop::platform::PostTo(&other.target(), 1, 0, 0);
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return marker; })));
  EXPECT_EQ(calls, 0);
}

// A timer posts WM_TIMER with its id until it is killed.
inline void TimerTicksUntilKilled(GuiThread& gui) {
  int ticks = 0;
  Window window = gui.CreateWindow([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t) {
    if (message == WM_TIMER && wparam == 1004) ++ticks;
    return std::intptr_t{0};
  });
  gui.SetTimer(window.id(), 1004, 5);
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return ticks >= 2; })));
  gui.KillTimer(window.id(), 1004);
  const int seen = ticks;
  // Pump a little more work through: a killed timer adds no tick.
  bool marker = false;
  Window other = gui.CreateWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    marker = true;
    return std::intptr_t{0};
  });
  airhop::platform::PostTo(&other.target(), 1, 0, 0);
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return marker; })));
  EXPECT_EQ(ticks, seen);
}

// A message whose handler pumps (a modal loop) does not hold up the messages queued behind it: the
// inner pump delivers them, as a modal dialog's loop does.
inline void NestedPumpDeliversWhatWasQueuedBehind(GuiThread& gui) {
  bool inner_done = false, behind = false;
  Window window = gui.CreateWindow([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
    if (message == 1) inner_done = gui.PumpUntil(Within([&] { return behind; }));
    if (message == 2) behind = true;
    return std::intptr_t{0};
  });
  airhop::platform::PostTo(&window.target(), 1, 0, 0);
  airhop::platform::PostTo(&window.target(), 2, 0, 0);
  EXPECT_TRUE(gui.PumpUntil(Within([&] { return inner_done; })));
  EXPECT_TRUE(behind);
}

// A quit posted from another thread ends the pump with false, and every later pump at once.
inline void QuitFromAnotherThreadEndsEveryPump(GuiThread& gui) {
  std::thread quitter([&gui] { gui.PostQuit(); });
  EXPECT_FALSE(gui.PumpUntil(Within([] { return false; })));
  quitter.join();
  EXPECT_TRUE(gui.QuitRequested());
  EXPECT_FALSE(gui.PumpUntil([] { return true; }));
}

}  // namespace airhop::ui::testing
