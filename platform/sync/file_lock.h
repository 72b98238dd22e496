// Exclusive flock with a bounded wait, for writers that serialise through a lock on a file or folder
// (registry keys, the firewall model, named mutex creators).
#pragma once

#include <system_error>

namespace airhop::platform {

// Takes an exclusive flock on `fd`, trying again every millisecond for up to `wait_ms`. No error when
// held; timed_out when another holder kept it that long; otherwise the errno of flock.
std::error_code LockExclusiveWithin(int fd, unsigned wait_ms);

// Holds an exclusive flock on an open descriptor (owned by the caller) for one scope.
class ScopedFileLock {
 public:
  ScopedFileLock(int fd, unsigned wait_ms);
  ~ScopedFileLock();
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;

  bool locked() const { return !error_; }
  const std::error_code& error() const { return error_; }

 private:
  int fd_;
  std::error_code error_;
};

}  // namespace airhop::platform
