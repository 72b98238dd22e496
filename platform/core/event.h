// Events in place of Windows' kernel events, for threads of one process.
//
// A manual-reset event stays set until Reset; an auto-reset event releases one waiter and clears
// itself. Waits take a time-out in milliseconds so that every wait in the suite is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace airhop::platform {

class Event {
 public:
  enum class Reset { kManual, kAuto };
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

  explicit Event(Reset reset = Reset::kManual, bool initially_set = false)
      : auto_reset_(reset == Reset::kAuto), set_(initially_set) {}
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void ResetEvent();
  // True when the event was (or became) set within timeout_ms; an auto-reset event is consumed.
  bool Wait(std::uint32_t timeout_ms = kInfinite);
  // The state without waiting or consuming.
  bool IsSet() const;

  // Waits until any of `events` is set, as one wait on several kernel events: the index of the
  // first one found set (an auto-reset one is consumed; the list's order decides between several),
  // or -1 when none was within timeout_ms. Lets a thread sleep until there is work or a stop
  // request instead of polling one of them.
  static int WaitAny(std::initializer_list<Event*> events, std::uint32_t timeout_ms = kInfinite);

  // A descriptor that polls readable exactly while the event is set, for a wait that also watches
  // a socket (poll it, then Wait(0) to take the event). Made on first use; -1 when it cannot be.
  int PollFd();

 private:
  struct Waiter;
  bool TryConsume();
  void Cleared();  // under mutex_, after set_ went from true to false
  void AddWaiter(const std::shared_ptr<Waiter>& waiter);
  void RemoveWaiter(Waiter* waiter);

  const bool auto_reset_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
  std::vector<std::shared_ptr<Waiter>> waiters_;  // threads in WaitAny on this event, under mutex_
  int poll_fd_ = -1;              // an eventfd holding 1 while set, once PollFd was asked for
};

// The clock every wait and time stamp of the suite reads, so that tests can replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowMs() const = 0;  // monotonic milliseconds
  virtual std::uint64_t NowUs() const = 0;  // monotonic microseconds
  static const Clock& System();
};

}  // namespace airhop::platform
