// A GUI thread without a toolkit: a queue that the constructing thread pumps. Tests use it wherever a
// window and its messages matter but no pixels do; the scripted toolkit sits on top of it.
#pragma once

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "platform/ui/gui_thread.h"

namespace airhop::ui {

class ScriptedGuiThread final : public GuiThread {
 public:
  ScriptedGuiThread();  // the constructing thread is the GUI thread
  ~ScriptedGuiThread() override;

  bool IsGuiThread() const override;
  void SetTimer(WindowId window, std::uintptr_t timer_id, std::uint32_t interval_ms) override;
  void KillTimer(WindowId window, std::uintptr_t timer_id) override;

  // Tests: delivers a timer's WM_TIMER now, as if its interval had passed; false when no such timer
  // runs. Lets a test reach a 20-second time-out without waiting for it.
  bool FireTimer(WindowId window, std::uintptr_t timer_id);

 protected:
  void Enqueue(std::function<void()> task) override;
  void ProcessPending(std::chrono::milliseconds max_wait) override;
  void Wake() override;
  void KillTimers(WindowId window) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    WindowId window;
    std::uintptr_t id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };
  void FireDueTimers();

  const std::thread::id gui_thread_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> queue_;
  bool woken_ = false;
  std::vector<Timer> timers_;  // GUI thread only
};

}  // namespace airhop::ui
