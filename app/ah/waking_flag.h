// Flags the dialog and the main thread set for the worker (a cancel, a reconnect click, the end of
// the session, the reconnect's end...), which the worker waits for while it has nothing else to do:
// every change of such a flag wakes the threads waiting on the flags, so a wait for the user's answer
// sleeps until it comes instead of looking every few milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace airhop {

// Where the waiters sleep: one for the program, so that a wait may look at flags of several objects.
class FlagBoard {
 public:
  static FlagBoard& Shared() {
    static FlagBoard board;
    return board;
  }

  // A flag changed: every waiter looks at its condition again.
  void Changed() {
    // Taken and let go only to order the change against a waiter between its look and its sleep.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // Sleeps until `done()` holds. The condition is looked at under the board's lock, and a flag
  // changes before it takes that lock, so no change is missed between the look and the sleep.
  template <typename Done>
  void Wait(Done done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, done);
  }

  // The same, at most until `deadline`; whether `done()` held at the end.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, done);
  }

 private:
  FlagBoard() = default;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A bool shared between threads whose every change is told to the board.
class WakingFlag {
 public:
  explicit WakingFlag(bool initial = false) : value_(initial) {}
  WakingFlag(const WakingFlag&) = delete;
  WakingFlag& operator=(const WakingFlag&) = delete;

  bool load() const { return value_.load(); }
  WakingFlag& operator=(bool on) {
    value_.store(on);
    FlagBoard::Shared().Changed();
    return *this;
  }

 private:
  std::atomic<bool> value_;
};

}  // namespace airhop
