#include "platform/core/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace airhop::platform {

// One thread in WaitAny: every event it waits on raises `signalled` when set.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool signalled = false;
};

Event::~Event() {
  if (poll_fd_ >= 0) ::close(poll_fd_);
}

int Event::PollFd() {
  std::lock_guard lock(mutex_);
  if (poll_fd_ < 0) poll_fd_ = ::eventfd(set_ ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  return poll_fd_;
}

void Event::Cleared() {
  eventfd_t value = 0;
  if (poll_fd_ >= 0) (void)::eventfd_read(poll_fd_, &value);
}

void Event::Set() {
  // The waiters are woken after mutex_ is let go: a waiter woken while it is held may run at once on
  // this processor, find mutex_ taken and sleep again, a second wake-up for every hand-over. Each
  // waiter is shared, so that one that has gone from its WaitAny meanwhile is still there to wake.
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    std::lock_guard lock(mutex_);
    if (!set_ && poll_fd_ >= 0) (void)::eventfd_write(poll_fd_, 1);
    set_ = true;
    wake = waiters_;
  }
  for (const auto& w : wake) {
    {
      std::lock_guard hold(w->mutex);
      w->signalled = true;
    }
    w->wake.notify_one();
  }
  if (auto_reset_) {
    changed_.notify_one();
  } else {
    changed_.notify_all();
  }
}

void Event::ResetEvent() {
  std::lock_guard lock(mutex_);
  if (set_) Cleared();
  set_ = false;
}

bool Event::Wait(std::uint32_t timeout_ms) {
  // A look, not a sleep: a timed wait for a deadline already due still parks the thread in the
  // kernel until its timer fires, a context switch for nothing on every poll of a loop.
  if (timeout_ms == 0) return TryConsume();
  std::unique_lock lock(mutex_);
  auto ready = [this] { return set_; };
  if (timeout_ms == kInfinite) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  if (auto_reset_) {
    set_ = false;
    Cleared();
  }
  return true;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::TryConsume() {
  std::lock_guard lock(mutex_);
  if (!set_) return false;
  if (auto_reset_) {
    set_ = false;
    Cleared();
  }
  return true;
}

void Event::AddWaiter(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
}

void Event::RemoveWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::find_if(waiters_.begin(), waiters_.end(), [waiter](const auto& w) { return w.get() == waiter; }));
}

int Event::WaitAny(std::initializer_list<Event*> events, std::uint32_t timeout_ms) {
  const auto shared = std::make_shared<Waiter>();
  Waiter& waiter = *shared;
  for (Event* e : events) e->AddWaiter(shared);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int found = -1;
  for (bool last = false;;) {
    // A Set after this pass raises `signalled` before the sleep below looks at it.
    int i = 0;
    for (Event* e : events) {
      if (e->TryConsume()) {
        found = i;
        break;
      }
      ++i;
    }
    if (found >= 0 || last || timeout_ms == 0) break;
    std::unique_lock lock(waiter.mutex);
    auto signalled = [&] { return waiter.signalled; };
    if (timeout_ms == kInfinite) {
      waiter.wake.wait(lock, signalled);
    } else if (!waiter.wake.wait_until(lock, deadline, signalled)) {
      last = true;  // one more look: an event set at the deadline still counts
    }
    waiter.signalled = false;
  }
  for (Event* e : events) e->RemoveWaiter(&waiter);
  return found;
}

namespace {

class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  std::uint64_t NowUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& Clock::System() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace airhop::platform
