/*
 * Takes an exclusive flock by retrying a non-blocking attempt every millisecond until a deadline;
 * ScopedFileLock takes it on construction and releases it on destruction only when taking it
 * succeeded.
 */
#include "platform/sync/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace airhop::platform {

std::error_code LockExclusiveWithin(int fd, unsigned wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {errno, std::generic_category()};
    // The deadline is checked only after a failed attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return std::make_error_code(std::errc::timed_out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

ScopedFileLock::ScopedFileLock(int fd, unsigned wait_ms) : fd_(fd), error_(LockExclusiveWithin(fd, wait_ms)) {}

ScopedFileLock::~ScopedFileLock() {
  if (!error_) ::flock(fd_, LOCK_UN);
}

}  // namespace airhop::platform
