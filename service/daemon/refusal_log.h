// RefusalLog: the service's log lines about callers it turned away, at most one per user in each
// interval, so that a user who knocks in a loop cannot fill the disk through the service's log.
//
// The first refusal of a user in an interval is written; the later ones are only counted, and their
// number goes with that user's next line ("N more refused since") or, at the latest, with the log's
// end. Lines carry uid, pid, the method when there is one, and why; never what a client sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace airhop::service {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(const std::string& line)>;

  static constexpr std::chrono::seconds kInterval{10};
  // Users whose counts are kept at once; past that, the longest quiet one's count is written out.
  static constexpr std::size_t kMaxUsers = 256;

  // Writes to stderr on the steady clock unless told otherwise.
  RefusalLog();
  RefusalLog(std::chrono::milliseconds interval, Sink sink, Clock clock);
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // From any thread. `method` 0: a connection turned away.
  void Refused(uid_t uid, pid_t pid, std::uint32_t method, std::string_view why);

 private:
  struct User {
    std::chrono::steady_clock::time_point since;  // when its last line was written
    std::uint64_t suppressed = 0;
  };
  void WriteSuppressed(uid_t uid, const User& user);

  std::chrono::milliseconds interval_;
  Sink sink_;
  Clock clock_;
  std::mutex lock_;
  std::map<uid_t, User> users_;
};

}  // namespace airhop::service
