// A thread's message queue in place of a Windows thread message queue: any thread posts, the owning
// thread waits on fd() together with its sockets (poll) and takes the messages in order.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/net/unique_fd.h"

namespace airhop::platform::net {

struct ThreadMessage {
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

class MessageQueue {
 public:
  MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void Post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
  // Takes the oldest message; false when none is waiting.
  bool TryTake(ThreadMessage* out);
  // Makes fd() readable without a message: the owner's wait ends and it looks again at what it
  // waits for (a deadline another thread moved). The next TryTake on an empty queue clears it.
  void Wake();
  bool Empty() const;
  // Readable while messages may be waiting (poll it with POLLIN).
  int fd() const { return wake_.get(); }

 private:
  mutable std::mutex mutex_;
  std::deque<ThreadMessage> messages_;
  UniqueFd wake_;
};

}  // namespace airhop::platform::net
