/*
 * Picks the user at the screen. ActiveSeatUser reads the seat record through ReadActiveSeatUid,
 * which opens it without following links and checks its owner, mode and size before
 * ParseActiveSeatUid reads the text. ParseUid decides which number forms count as a uid. The uid
 * found must then pass three checks: it is not root, it lies inside the range that ReadLoginRange
 * and ParseLoginRange take from login.defs, and the account database has an entry for it. Any
 * failure along the way gives nothing.
 */
#include "platform/process/seat_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/sysroot.h"

namespace airhop::platform {
namespace {

// A whole decimal uid: digits only, no sign or spaces, and not (uid_t)-1, which means "no uid".
std::optional<uid_t> ParseUid(std::string_view text) {
  // Ten digits hold any 32-bit value, so longer text is refused before parsing and from_chars into
  // a 64-bit value cannot overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Using >= refuses the maximum itself, (uid_t)-1. Where uid_t is 32 bits, 4294967295 is refused
  // and 4294967294 is accepted.
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

LoginRange ReadLoginRange(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseLoginRange(text.str());
}

LoginRange ParseLoginRange(std::string_view text) {
  LoginRange range;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value, rest;
    // A line counts only when it has at least two words, a key that does not start with '#', and
    // nothing after the value but a comment. "UID_MIN 500 # x" is taken; "UID_MIN 500 600" is
    // skipped.
    if (!(words >> key >> value) || key.front() == '#' || (words >> rest && rest.front() != '#')) continue;
    const auto uid = ParseUid(value);
    if (!uid) continue;
    if (key == "UID_MIN") range.first = *uid;
    if (key == "UID_MAX") range.last = *uid;
  }
  // Either bad case resets both bounds, not just the bad one. "UID_MIN 5000" alone keeps
  // 5000..60000, but "UID_MIN 5000" with "UID_MAX 4000" gives 1000..60000.
  if (range.first == 0 || range.first > range.last) return LoginRange{};
  return range;
}

std::optional<uid_t> ReadActiveSeatUid(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link in the record's place. O_NONBLOCK keeps a FIFO there from blocking
  // the open, and S_ISREG then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  // A file that fails any check leaves text empty, and empty text parses to nothing.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= 65536) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return ParseActiveSeatUid(text);
}

std::optional<uid_t> ParseActiveSeatUid(std::string_view text) {
  std::optional<uid_t> active;
  int seen = 0;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kKey = "ACTIVE_UID=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    active = ParseUid(std::string_view(line).substr(kKey.size()));
    ++seen;
  }
  // logind writes the key once; two of them are not a record it wrote.
  return seen == 1 ? active : std::nullopt;
}

std::optional<uid_t> ActiveSeatUser() {
  const auto uid = ReadActiveSeatUid(SysRoot::Root() / "run/systemd/seats/seat0");
  if (!uid || *uid == 0) return std::nullopt;
  const LoginRange range = ReadLoginRange(SysRoot::Root() / "etc/login.defs");
  if (*uid < range.first || *uid > range.last) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  // The entry's contents are not used; only its existence matters. A buffer too small for the
  // entry makes the call fail, which also gives nothing.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return *uid;
}

}  // namespace airhop::platform
