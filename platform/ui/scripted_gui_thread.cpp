#include "platform/ui/scripted_gui_thread.h"

#include <algorithm>

namespace airhop::ui {

ScriptedGuiThread::ScriptedGuiThread() : gui_thread_(std::this_thread::get_id()) {}

ScriptedGuiThread::~ScriptedGuiThread() {
  Detach();
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(mutex_);
    unrun.swap(queue_);
  }
  // Destroying the unrun tasks releases any thread blocked in Send or Invoke.
}

bool ScriptedGuiThread::IsGuiThread() const { return std::this_thread::get_id() == gui_thread_; }

void ScriptedGuiThread::Enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  work_cv_.notify_one();
}

void ScriptedGuiThread::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  work_cv_.notify_one();
}

void ScriptedGuiThread::ProcessPending(std::chrono::milliseconds max_wait) {
  auto deadline = Clock::now() + max_wait;
  for (const Timer& timer : timers_) deadline = std::min(deadline, timer.due);
  std::size_t pending = 0;
  {
    std::unique_lock lock(mutex_);
    work_cv_.wait_until(lock, deadline, [this] { return !queue_.empty() || woken_; });
    woken_ = false;
    pending = queue_.size();
  }
  // One task at a time from the queue itself, as a message loop takes its messages: a task that pumps
  // (a modal loop) then delivers the tasks behind it instead of holding them in a batch of its own.
  while (pending-- > 0) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  FireDueTimers();
}

void ScriptedGuiThread::FireDueTimers() {
  const auto now = Clock::now();
  std::vector<std::pair<WindowId, std::uintptr_t>> due;
  for (Timer& timer : timers_) {
    if (timer.due <= now) {
      timer.due = now + timer.interval;
      due.emplace_back(timer.window, timer.id);
    }
  }
  for (auto [window, id] : due) Dispatch(window, WM_TIMER, id, 0);
}

void ScriptedGuiThread::SetTimer(WindowId window, std::uintptr_t timer_id, std::uint32_t interval_ms) {
  KillTimer(window, timer_id);
  const std::chrono::milliseconds interval(interval_ms);
  timers_.push_back(Timer{window, timer_id, interval, Clock::now() + interval});
}

void ScriptedGuiThread::KillTimer(WindowId window, std::uintptr_t timer_id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == timer_id; });
}

void ScriptedGuiThread::KillTimers(WindowId window) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
}

bool ScriptedGuiThread::FireTimer(WindowId window, std::uintptr_t timer_id) {
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const Timer& t) { return t.window == window && t.id == timer_id; });
  if (it == timers_.end()) return false;
  it->due = Clock::now() + it->interval;
  Dispatch(window, WM_TIMER, timer_id, 0);
  return true;
}

}  // namespace airhop::ui
