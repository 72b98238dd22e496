/*
 * Rate-limits refusal lines per uid. Refused runs under lock_ and writes a line only when the
 * uid's last line is at least interval_ old; otherwise it only counts the refusal. A count is
 * written with the uid's next line, or by WriteSuppressed when the entry is evicted, pruned or the
 * log is destroyed.
 */
#include "service/daemon/refusal_log.h"

#include <cstdio>

namespace airhop::service {

namespace {

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

RefusalLog::RefusalLog() : RefusalLog(kInterval, ToStderr, [] { return std::chrono::steady_clock::now(); }) {}

RefusalLog::RefusalLog(std::chrono::milliseconds interval, Sink sink, Clock clock)
    : interval_(interval), sink_(std::move(sink)), clock_(std::move(clock)) {}

RefusalLog::~RefusalLog() {
  // Writes every count still held, without taking lock_.
  for (const auto& [uid, user] : users_) WriteSuppressed(uid, user);
}

void RefusalLog::WriteSuppressed(uid_t uid, const User& user) {
  if (user.suppressed == 0) return;
  sink_("KVP_AHSA: refused uid " + std::to_string(uid) + " " + std::to_string(user.suppressed) +
        " more times, not logged one by one");
}

void RefusalLog::Refused(uid_t uid, pid_t pid, std::uint32_t method, std::string_view why) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto now = clock_();
  auto it = users_.find(uid);
  // With a 10s interval, a refusal 9s after the last line is counted, and one at exactly 10s is
  // written.
  if (it != users_.end() && now - it->second.since < interval_) {
    ++it->second.suppressed;
    return;
  }
  std::string line = "KVP_AHSA: refused uid " + std::to_string(uid) + " pid " + std::to_string(pid);
  if (method != 0) line += " method " + std::to_string(method);
  line += ": ";
  line += why;
  if (it != users_.end() && it->second.suppressed != 0) {
    line += " (" + std::to_string(it->second.suppressed) + " more refused since the last line)";
  }
  // Pruning and eviction happen only when a uid without an entry arrives, which is the only time
  // the table grows.
  if (it == users_.end()) {
    // Forget users quiet for a whole interval; their counts were written with their last line.
    std::erase_if(users_, [&](const auto& u) {
      if (now - u.second.since < interval_) return false;
      WriteSuppressed(u.first, u.second);
      return true;
    });
    // When the table is full, the entry with the earliest `since` is evicted and its count written
    // first, keeping the size at most kMaxUsers; ties go to the lowest uid.
    if (users_.size() >= kMaxUsers) {
      auto oldest = users_.begin();
      for (auto u = users_.begin(); u != users_.end(); ++u) {
        if (u->second.since < oldest->second.since) oldest = u;
      }
      WriteSuppressed(oldest->first, oldest->second);
      users_.erase(oldest);
    }
    it = users_.emplace(uid, User{}).first;
  }
  // `since` and the count are reset before the line is written, starting a new interval for this
  // uid.
  it->second.since = now;
  it->second.suppressed = 0;
  sink_(line);
}

}  // namespace airhop::service
