/*
 * Reads and writes the journal's line format and keeps its file on disk. Escape, Unescape and
 * Split turn fields into blank-separated tokens and back, while Fields, ParseChange and
 * FormatBegin map each Change kind to those tokens in one fixed order. ParseJournal folds a whole
 * text into live entries. Journal::Open reads the file once, keeps its entries only when the boot
 * id matches this boot, and writes it back. Begin, Commit and End then append synced records
 * through fd_, and Rewrite replaces the whole file when compaction is due or appending has broken
 * down.
 */
#include "service/daemon/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>

#include "platform/core/sysroot.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;

// An empty field is written as "%-" so it still takes a token; no escaped non-empty text can equal
// it, because every '%' Escape writes is followed by two hex digits.
std::string Escape(std::string_view text) {
  if (text.empty()) return "%-";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x21 && c <= 0x7E && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      // A blank (0x20) becomes "%20" and '%' becomes "%25"; each byte is escaped on its own, so a
      // byte 0xE9 becomes "%E9".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Only uppercase digits are accepted, the ones Escape writes, so "%2f" fails to read.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view token, std::string* out) {
  out->clear();
  // "%-" counts only as a whole token; inside a longer token the '-' fails HexDigit and the record
  // is rejected.
  if (token == "%-") return true;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '%') {
      out->push_back(token[i]);
      continue;
    }
    // Two digits must follow the '%', so a token ending in "%4" fails.
    if (i + 2 >= token.size()) return false;
    const int hi = HexDigit(token[i + 1]), lo = HexDigit(token[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Reads the fields of one record in order; any failure sticks.
class Fields {
 public:
  explicit Fields(std::vector<std::string_view> tokens) : tokens_(std::move(tokens)) {}
  template <typename T>
  bool Number(T* out, T max = std::numeric_limits<T>::max()) {
    if (!ok_ || next_ >= tokens_.size()) return ok_ = false;
    const std::string_view t = tokens_[next_++];
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || v > static_cast<std::uint64_t>(max)) return ok_ = false;
    *out = static_cast<T>(v);
    return true;
  }
  bool Text(std::string* out) {
    if (!ok_ || next_ >= tokens_.size()) return ok_ = false;
    return ok_ = Unescape(tokens_[next_++], out);
  }
  // Leftover tokens also fail, so a record with extra fields is rejected.
  bool Done() { return ok_ && next_ == tokens_.size(); }
  bool ok() const { return ok_; }

 private:
  std::vector<std::string_view> tokens_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

// A count above this fails the record; loops also stop at the first failed field, so a large count
// followed by few tokens ends there.
constexpr std::size_t kMaxListed = 4096;  // addresses, routes or streams in one record

// Reads fields in the order FormatBegin writes them. An unknown kind returns false without
// touching out; for a known kind out is assigned even when a field failed, so only the result
// tells success.
bool ParseChange(std::string_view kind, Fields& f, Change* out) {
  if (kind == "addr") {
    AddressChange c;
    f.Number(&c.token);
    f.Number(&c.instance);
    f.Number(&c.uid);
    // The cap keeps the value within int, so only non-negative indexes read back.
    f.Number(&c.ifindex, std::numeric_limits<int>::max());
    f.Text(&c.ifname);
    f.Number(&c.local);
    f.Number(&c.prefix, std::uint8_t{32});
    *out = c;
  } else if (kind == "deladdr") {
    AddressDelete c;
    f.Number(&c.token);
    f.Number(&c.uid);
    *out = c;
  } else if (kind == "link") {
    LinkChange c;
    f.Number(&c.uid);
    f.Number(&c.session);
    f.Number(&c.ifindex, std::numeric_limits<int>::max());
    f.Text(&c.ifname);
    *out = c;
  } else if (kind == "config") {
    ConfigChange c;
    f.Number(&c.uid);
    f.Number(&c.ifindex, std::numeric_limits<int>::max());
    f.Text(&c.ifname);
    f.Number(&c.time);
    std::size_t n = 0;
    f.Number(&n, kMaxListed);
    for (std::size_t i = 0; f.ok() && i < n; ++i) {
      platform::Ipv4AddressEntry a;
      // The index is not written per entry; it comes from the record's ifindex.
      a.index = c.ifindex;
      f.Number(&a.local);
      f.Number(&a.peer);
      f.Number(&a.prefix, std::uint8_t{32});
      f.Number(&a.broadcast);
      f.Number(&a.scope);
      f.Number(&a.flags);
      f.Number(&a.valid_lft);
      f.Number(&a.preferred_lft);
      f.Text(&a.label);
      c.addresses.push_back(std::move(a));
    }
    // n is reused for the route count that follows the addresses.
    f.Number(&n, kMaxListed);
    for (std::size_t i = 0; f.ok() && i < n; ++i) {
      platform::Ipv4RouteEntry r;
      r.index = c.ifindex;
      f.Number(&r.destination);
      f.Number(&r.prefix, std::uint8_t{32});
      f.Number(&r.gateway);
      f.Number(&r.source);
      f.Number(&r.priority);
      f.Number(&r.protocol);
      f.Number(&r.scope);
      f.Number(&r.type);
      f.Number(&r.table);
      c.routes.push_back(r);
    }
    *out = std::move(c);
  } else if (kind == "audio") {
    AudioChange c;
    f.Number(&c.uid);
    f.Number(&c.session);
    f.Text(&c.default_sink);
    std::size_t n = 0;
    f.Number(&n, kMaxListed);
    for (std::size_t i = 0; f.ok() && i < n; ++i) {
      std::pair<std::uint32_t, std::string> moved;
      f.Number(&moved.first);
      f.Text(&moved.second);
      c.moved.push_back(std::move(moved));
    }
    *out = std::move(c);
  } else {
    return false;
  }
  return f.Done();
}

// Splits on every blank and keeps empty tokens: "a  b" gives "a", "", "b", an empty line gives one
// empty token, and a trailing blank gives a final empty token because the loop runs while at
// equals the size.
std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    tokens.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

// Each field is preceded by a blank, so fields follow the "<seq> begin <kind>" prefix directly.
struct Writer {
  std::string line;
  Writer& N(std::uint64_t v) {
    line += ' ';
    line += std::to_string(v);
    return *this;
  }
  Writer& T(std::string_view text) {
    line += ' ';
    line += Escape(text);
    return *this;
  }
};

// With errno left at 0 the fallback is used, so a failure is never reported as success.
std::error_code Errno(int fallback = EIO) { return {errno != 0 ? errno : fallback, std::generic_category()}; }

std::error_code NotOurs() { return std::make_error_code(std::errc::permission_denied); }

// The folder is made with 0700 and opened without following a link. It is rejected unless owned by
// the effective user with no group or other bits set, and its descriptor lets the file be opened
// relative to the checked folder.
int OpenFolder(const fs::path& folder, std::error_code* error) {
  errno = 0;
  if (!platform::SysRoot::EnsureDir(folder, 0700)) {
    *error = Errno();
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = Errno();
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    *error = NotOurs();
    return -1;
  }
  return fd;
}

// Syncs the folder so a rename into it survives a crash.
bool SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Only lines ending in a newline count. A boot line is recognised only first; any other first line
// is read as a record. Sequence 0 is rejected, a second begin for a live sequence is skipped (the
// first stays), a commit for an unknown sequence changes nothing, and end removes the entry.
JournalContents ParseJournal(std::string_view text) {
  JournalContents contents;
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // a last line cut short by a crash
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> tokens = Split(line);
    if (first) {
      first = false;
      if (tokens.size() == 2 && tokens[0] == "boot") {
        std::string id;
        if (Unescape(tokens[1], &id)) contents.boot_id = id;
        continue;
      }
    }
    if (tokens.size() < 2) continue;
    std::uint64_t seq = 0;
    auto [p, ec] = std::from_chars(tokens[0].data(), tokens[0].data() + tokens[0].size(), seq);
    if (ec != std::errc() || p != tokens[0].data() + tokens[0].size() || seq == 0) continue;
    if (tokens[1] == "begin" && tokens.size() >= 3) {
      Change change;
      // Tokens from the fourth on are the kind's fields.
      Fields f(std::vector<std::string_view>(tokens.begin() + 3, tokens.end()));
      if (!ParseChange(tokens[2], f, &change) || contents.live.count(seq) != 0) continue;
      contents.live[seq] = JournalEntry{std::move(change), false};
    } else if (tokens[1] == "commit" && tokens.size() == 2) {
      auto it = contents.live.find(seq);
      if (it != contents.live.end()) it->second.committed = true;
    } else if (tokens[1] == "end" && tokens.size() == 2) {
      contents.live.erase(seq);
    } else {
      continue;
    }
    // Every accepted begin, commit and end counts, even one for an unknown sequence: lines "5
    // begin ..." and "7 end" give 7, so Open continues at 8 and reuses no number seen.
    contents.last_sequence = std::max(contents.last_sequence, seq);
  }
  return contents;
}

// Lists are written as their count and then their entries, matching what ParseChange reads back.
std::string FormatBegin(std::uint64_t seq, const Change& change) {
  Writer w;
  w.line = std::to_string(seq) + " begin";
  if (const auto* c = std::get_if<AddressChange>(&change)) {
    w.line += " addr";
    w.N(c->token).N(c->instance).N(c->uid).N(static_cast<std::uint64_t>(c->ifindex)).T(c->ifname).N(c->local).N(c->prefix);
  } else if (const auto* c = std::get_if<AddressDelete>(&change)) {
    w.line += " deladdr";
    w.N(c->token).N(c->uid);
  } else if (const auto* c = std::get_if<LinkChange>(&change)) {
    w.line += " link";
    w.N(c->uid).N(c->session).N(static_cast<std::uint64_t>(c->ifindex)).T(c->ifname);
  } else if (const auto* c = std::get_if<ConfigChange>(&change)) {
    w.line += " config";
    w.N(c->uid).N(static_cast<std::uint64_t>(c->ifindex)).T(c->ifname).N(c->time).N(c->addresses.size());
    for (const auto& a : c->addresses) {
      w.N(a.local).N(a.peer).N(a.prefix).N(a.broadcast).N(a.scope).N(a.flags).N(a.valid_lft).N(a.preferred_lft).T(a.label);
    }
    w.N(c->routes.size());
    for (const auto& r : c->routes) {
      w.N(r.destination).N(r.prefix).N(r.gateway).N(r.source).N(r.priority).N(r.protocol).N(r.scope).N(r.type).N(r.table);
    }
  } else if (const auto* c = std::get_if<AudioChange>(&change)) {
    w.line += " audio";
    w.N(c->uid).N(c->session).T(c->default_sink).N(c->moved.size());
    for (const auto& [input, sink] : c->moved) w.N(input).T(sink);
  }
  return w.line + "\n";
}

std::string CurrentBootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// CLOCK_BOOTTIME also counts time suspended.
std::uint64_t BootSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec);
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path Journal::DefaultFolder() { return platform::SysRoot::Root() / "var/lib/airhop/service"; }

// Order matters: the folder is checked first, the file is opened through it without following a
// link, and then it must be a regular file owned by the effective user with mode bits only for the
// owner. The whole file is read with EINTR retried before anything is written.
std::error_code Journal::Open(const std::filesystem::path& folder) {
  std::error_code error;
  const int dir = OpenFolder(folder, &error);
  if (dir < 0) return error;
  file_ = folder / "journal";
  const int fd = ::openat(dir, "journal", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Saved before close can change errno.
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return {open_error, std::generic_category()};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return NotOurs();
  }
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  const int read_error = errno;
  ::close(fd);
  // Records that could not be read must not be overwritten by a journal without them.
  if (got < 0) return {read_error, std::generic_category()};
  JournalContents contents = ParseJournal(text);
  boot_id_ = CurrentBootId();
  // A journal of another boot leaves live_ empty and the sequence where it stood.
  if (contents.boot_id == boot_id_) {
    live_ = std::move(contents.live);
    next_sequence_ = contents.last_sequence + 1;
  }
  // Set before Rewrite, so even if this write fails a later Begin may rewrite without losing the
  // records just read.
  read_ = true;
  return Rewrite();
}

// True when the rewrite succeeded.
bool Journal::Compact() { return !Rewrite(); }

// The boot line and each live begin, plus its commit when committed, go to "journal.new", which is
// synced, renamed over the journal, and followed by a folder sync. On any failure the temporary
// file is removed and the old journal and fd_ stay as they were.
std::error_code Journal::Rewrite() {
  std::string text = "boot " + Escape(boot_id_) + "\n";
  for (const auto& [seq, entry] : live_) {
    text += FormatBegin(seq, entry.change);
    if (entry.committed) text += std::to_string(seq) + " commit\n";
  }
  const fs::path temp = file_.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Errno();
  errno = 0;
  // A single write; a partial one counts as failure.
  const ssize_t put = ::write(fd, text.data(), text.size());
  bool ok = put == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // A short write leaves errno at 0, so it is reported as a full disk rather than the EIO
  // fallback.
  if (!ok && put >= 0 && put < static_cast<ssize_t>(text.size()) && errno == 0) errno = ENOSPC;  // a short write
  ::close(fd);
  ok = ok && ::rename(temp.c_str(), file_.c_str()) == 0 && SyncFolder(file_.parent_path());
  if (!ok) {
    const std::error_code error = Errno();
    ::unlink(temp.c_str());
    return error;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return Errno();
  records_ = 0;
  // The boot line is not counted; a committed entry has two records, an uncommitted one one.
  for (const auto& [seq, entry] : live_) records_ += entry.committed ? 2 : 1;
  dead_ = 0;
  return {};
}

bool Journal::Append(const std::string& line) {
  if (fd_ < 0) return false;
  // The size before writing is what a failed record is cut back to.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < line.size()) {
    const ssize_t put = ::write(fd_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<std::size_t>(put);
  }
  // The record counts only once its data is synced.
  if (ok && ::fdatasync(fd_) == 0) {
    ++records_;
    return true;
  }
  // A record cut short (the disk filled half-way) would run into the next one and take it with it
  // when the journal is read: it goes. Where it cannot, the file is written afresh before the next
  // change.
  if (::ftruncate(fd_, st.st_size) != 0) {
    ::close(fd_);
    // With fd_ closed, the next Begin rewrites the file from live_ first.
    fd_ = -1;
  }
  return false;
}

std::uint64_t Journal::Begin(const Change& change) {
  // Not writable since the disk was full: the journal is written afresh from what is live, or the
  // change is refused.
  if (fd_ < 0 && (!read_ || Rewrite())) return 0;
  // The number is used up only once its record is on disk, so a failed Begin leaves no gap.
  const std::uint64_t seq = next_sequence_;
  if (!Append(FormatBegin(seq, change))) return 0;
  ++next_sequence_;
  live_[seq] = JournalEntry{change, false};
  if (after_begin_ != nullptr) after_begin_();
  return seq;
}

bool Journal::Commit(std::uint64_t seq) {
  auto it = live_.find(seq);
  if (it == live_.end()) return false;
  if (before_commit_ != nullptr) before_commit_();
  // The entry is marked committed in memory before the append, and stays so when the append fails.
  it->second.committed = true;
  return Append(std::to_string(seq) + " commit\n");
}

bool Journal::End(std::uint64_t seq) {
  auto it = live_.find(seq);
  if (it == live_.end()) return false;
  const std::size_t ended = it->second.committed ? 2 : 1;
  // The entry leaves live_ before the end record is written, so a later Rewrite drops it even when
  // this append fails.
  live_.erase(it);
  if (!Append(std::to_string(seq) + " end\n")) return false;
  // The begin, its commit if any, and this end record: a committed change adds 3.
  dead_ += ended + 1;
  // A failed compaction leaves the journal as it was, still good to append to.
  if (dead_ >= kCompactAfter && dead_ > records_ - dead_) Compact();
  return true;
}

}  // namespace airhop::service
