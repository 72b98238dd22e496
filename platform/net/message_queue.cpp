/*
 * Pairs a mutex-guarded deque with an eventfd counter: Post appends and bumps the counter so a
 * poll on fd() wakes, and TryTake hands out messages oldest first, draining the counter only once
 * it finds the deque empty.
 */
#include "platform/net/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace airhop::platform::net {

// Non-blocking, so the read in TryTake returns at once when the counter is already zero.
MessageQueue::MessageQueue() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!wake_.valid()) throw std::runtime_error("eventfd failed");
}

void MessageQueue::Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wparam, lparam});
  }
  Wake();
}

void MessageQueue::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof(one));
}

bool MessageQueue::TryTake(ThreadMessage* out) {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) {
    // Clear the wake-up count while the queue is known to be empty, so poll() sleeps again.
    std::uint64_t count = 0;
    // Draining under the lock means a Post that pushes afterwards writes its wake-up after this
    // read, so no wake-up is lost.
    [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof(count));
    return false;
  }
  *out = messages_.front();
  messages_.pop_front();
  return true;
}

bool MessageQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

}  // namespace airhop::platform::net
