// What wakes the connected worker: a reconnect request from the progress dialog (an auto-reset
// event) or the end request of the main thread. The worker sleeps on both at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/ah/waking_flag.h"

namespace airhop {

class WorkerSignals {
 public:
  enum class Wake { kNone, kReconnect, kEnd };

  // m_hReconnectEvent: reset, then set.
  void RequestReconnect() {
    std::lock_guard lock(mutex_);
    reconnect_ = true;
    changed_.notify_all();
  }
  void ResetReconnect() {
    std::lock_guard lock(mutex_);
    reconnect_ = false;
  }
  // m_bEndRequest.
  void SetEndRequest(bool on) {
    {
      std::lock_guard lock(mutex_);
      end_ = on;
      changed_.notify_all();
    }
    FlagBoard::Shared().Changed();  // a worker's pause looks at it beside the dialog's flags
  }
  bool EndRequested() const {
    std::lock_guard lock(mutex_);
    return end_;
  }
  // Sleeps until a reconnect is requested (consumed: the event resets itself) or the end is
  // requested, at most `timeout_ms`. The reconnect request wins when both are there, as the worker
  // tests the event first.
  Wake Wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return reconnect_ || end_; });
    return Take();
  }
  // The same without a time limit: for a sleeper with nothing else to do (the connected worker),
  // which a bounded wait would only wake to sleep again.
  Wake Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reconnect_ || end_; });
    return Take();
  }

 private:
  Wake Take() {
    if (reconnect_) {
      reconnect_ = false;
      return Wake::kReconnect;
    }
    return end_ ? Wake::kEnd : Wake::kNone;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool reconnect_ = false;
  bool end_ = false;
};

}  // namespace airhop
