/*
 * Keeps the firewall model as a tab-separated text file under the system root and converts between
 * that file and FirewallState. Parse builds a whole state in a local and hands it over only when
 * every line is valid. Format writes records in an order Parse accepts back: each adapter, then
 * its ports, then its saved record and saved ports, then profiles, rules and the cleared mask.
 * Readers open the file without a lock. Update takes the folder lock, rereads the file, applies
 * the caller's change and replaces the file through a temporary file and a rename, so among
 * writers each read-change-write happens as one step.
 */
#include "outside/firewall/firewall_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/core/sysroot.h"
#include "platform/sync/file_lock.h"

namespace airhop::outside {
namespace {

namespace fs = std::filesystem;
// Upper bound on the state file's size; ReadState refuses a file that is larger, or that grows
// past it while being read.
constexpr std::size_t kMaxStateBytes = 1u << 20;

// Always returns at least one field: a line without tabs is one field, "a\t\tb" gives "a", "" and
// "b", and a trailing tab adds an empty last field. The views point into the caller's line.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

// Accepts only a whole decimal number in [min, max]. from_chars must consume every character, so
// "", "12x", " 1" and "+1" fail, and *out is left unchanged on failure.
bool ToInt(std::string_view text, int min, int max, int* out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Only "0" and "1" are booleans.
bool ToBool(std::string_view text, bool* out) {
  int v = 0;
  if (!ToInt(text, 0, 1, &v)) return false;
  *out = v != 0;
  return true;
}

// The caller has already checked field 0 (kind) and field 1 (adapter). The name is assigned last,
// through the comma expression, so it is set only after every number has parsed.
bool ParsePort(const std::vector<std::string_view>& f, PortEntry* port) {
  // <kind> <adapter> <protocol> <external> <internal> <enabled> <name>
  return f.size() == 7 && ToInt(f[2], 0, 255, &port->protocol) && ToInt(f[3], 1, 65535, &port->external_port) &&
         ToInt(f[4], 1, 65535, &port->internal_port) && ToBool(f[5], &port->enabled) && IsModelText(f[6]) &&
         (port->name = std::string(f[6]), true);
}

// Writes the seven fields in the order ParsePort reads them.
void AppendPort(std::string& out, const char* kind, const std::string& adapter, const PortEntry& p) {
  out += std::string(kind) + "\t" + adapter + "\t" + std::to_string(p.protocol) + "\t" +
         std::to_string(p.external_port) + "\t" + std::to_string(p.internal_port) + "\t" + (p.enabled ? "1" : "0") +
         "\t" + p.name + "\n";
}

// Holds the writers' lock on the model's folder.
class FolderLock {
 public:
  // Locks the folder rather than the state file, because the file itself is replaced by rename.
  // When open fails, fd_ stays negative and locked() is false, so Update gives up.
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
    if (fd_ < 0) return;
    locked_ = !platform::LockExclusiveWithin(fd_, FirewallModel::kLockWaitMs);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return locked_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool locked_ = false;
};

bool ReadState(FirewallState* state) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
  // O_NOFOLLOW refuses a symbolic link as the last path component.
  int fd = ::open(FirewallModel::File().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file means the default state; any other open error fails.
    if (errno != ENOENT) return false;
    *state = FirewallState{};
    return true;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxStateBytes;
  if (ok) {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxStateBytes) text.append(buffer, n);
    // The loop also stops once the text exceeds kMaxStateBytes, leaving n above zero, so a file
    // that grew after fstat fails instead of being half read. A read error (n < 0) fails too.
    ok = n == 0;
  }
  ::close(fd);
  return ok && FirewallModel::Parse(text, state);
}

// Writes a temporary file in the same folder, flushes it and renames it over "state", so readers
// see either the old file or the whole new one.
bool WriteState(int dir_fd, const FirewallState& state) {
  const std::string text = FirewallModel::Format(state);
  // The process id keeps the temporary names of different processes apart.
  const std::string temp = "state.tmp." + std::to_string(::getpid());
  int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried. Any other result of zero or below stops the loop with
    // failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and the previous state stays in place.
  if (!ok || ::renameat(dir_fd, temp.c_str(), dir_fd, "state") != 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

// Empty text passes. Callers that need a name refuse empty text themselves, as Parse does for
// adapter names.
bool IsModelText(std::string_view text) {
  if (text.size() > 1024) return false;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// Returns the first match on external port and protocol; the internal port is not compared.
PortEntry* AdapterFirewall::FindPort(int port, int protocol) {
  for (auto& entry : ports) {
    if (entry.external_port == port && entry.protocol == protocol) return &entry;
  }
  return nullptr;
}

AdapterFirewall* FirewallState::FindAdapter(std::string_view name) {
  for (auto& adapter : adapters) {
    if (adapter.name == name) return &adapter;
  }
  return nullptr;
}

// Any other value, including 0 or a mask such as 3, gives the domain profile.
FirewallProfile& FirewallState::Profile(unsigned profile) {
  if (profile == kProfilePrivate) return private_profile;
  if (profile == kProfilePublic) return public_profile;
  return domain;
}

// rule.profiles & profile tests one bit, so a rule with mask 6 covers private (2) and public (4)
// but not domain (1).
bool FirewallState::RuleAllows(std::string_view path, unsigned profile) const {
  for (const auto& rule : rules) {
    if (rule.enabled && (rule.profiles & profile) && rule.path == path) return true;
  }
  return false;
}

fs::path FirewallModel::File() { return platform::SysRoot::Root() / "var/lib/airhop/firewall/state"; }

bool FirewallModel::Load(FirewallState* state) { return ReadState(state); }

bool FirewallModel::Store(const FirewallState& state) {
  return Update([&](FirewallState& current) {
    current = state;
    return true;
  });
}

// The order matters. The folder must exist before FolderLock opens it, and the state is read only
// once the lock is held, so the change applies to what the last writer stored. When `change`
// returns false, nothing is written.
bool FirewallModel::Update(const std::function<bool(FirewallState&)>& change) {
  const fs::path dir = File().parent_path();
  if (!platform::SysRoot::EnsureDir(dir, 0755)) return false;
  FolderLock lock(dir);
  if (!lock.locked()) return false;
  FirewallState state;
  if (!ReadState(&state) || !change(state)) return false;
  return WriteState(lock.fd(), state);
}

std::string FirewallModel::Format(const FirewallState& state) {
  std::string out;
  for (const auto& a : state.adapters) {
    out += "adapter\t" + a.name + "\t" + (a.firewall_on ? "1" : "0") + "\n";
    for (const auto& p : a.ports) AppendPort(out, "port", a.name, p);
    if (a.has_saved) {
      out += "saved\t" + a.name + "\t" + (a.saved_firewall_on ? "1" : "0") + "\n";
      for (const auto& p : a.saved_ports) AppendPort(out, "savedport", a.name, p);
    }
  }
  // Profiles are written in bit order 1, 2, 4.
  for (unsigned profile : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
    const FirewallProfile& p = const_cast<FirewallState&>(state).Profile(profile);
    out += "profile\t" + std::to_string(profile) + "\t" + (p.enabled ? "1" : "0") + "\t" +
           (p.block_all_inbound ? "1" : "0") + "\n";
  }
  for (const auto& r : state.rules) {
    out += "rule\t" + std::to_string(r.profiles) + "\t" + (r.enabled ? "1" : "0") + "\t" + r.path + "\t" + r.name + "\n";
  }
  out += "cleared\t" + std::to_string(state.cleared_blocks) + "\n";
  return out;
}

// An unknown record, a wrong field count or a bad value rejects the whole text and leaves *state
// unchanged. Blank lines are skipped, so text of only blank lines gives the default state.
bool FirewallModel::Parse(std::string_view text, FirewallState* state) {
  FirewallState result;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a final newline is still taken.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const auto f = SplitTabs(line);
    // f[0] always exists because SplitTabs returns at least one field.
    const std::string_view kind = f[0];
    if (kind == "adapter") {
      AdapterFirewall a;
      if (f.size() != 3 || f[1].empty() || !IsModelText(f[1]) || !ToBool(f[2], &a.firewall_on)) return false;
      // Duplicate adapter names are refused, so FindAdapter lookups stay unambiguous.
      if (result.FindAdapter(f[1]) != nullptr) return false;
      a.name = std::string(f[1]);
      result.adapters.push_back(std::move(a));
    } else if (kind == "port" || kind == "savedport") {
      PortEntry p;
      // A port record must name an adapter whose record appears earlier in the text.
      AdapterFirewall* a = f.size() > 1 ? result.FindAdapter(f[1]) : nullptr;
      if (a == nullptr || !ParsePort(f, &p)) return false;
      if (kind == "port") {
        a->ports.push_back(std::move(p));
      } else {
        // A savedport record must follow its adapter's saved record.
        if (!a->has_saved) return false;
        a->saved_ports.push_back(std::move(p));
      }
    } else if (kind == "saved") {
      AdapterFirewall* a = f.size() == 3 ? result.FindAdapter(f[1]) : nullptr;
      if (a == nullptr || !ToBool(f[2], &a->saved_firewall_on)) return false;
      a->has_saved = true;
    } else if (kind == "profile") {
      int which = 0;
      // The range 1 to 4 without 3 leaves exactly the flags 1, 2 and 4. A repeated profile line
      // overwrites the earlier one.
      if (f.size() != 4 || !ToInt(f[1], 1, 4, &which) || which == 3) return false;
      FirewallProfile& p = result.Profile(static_cast<unsigned>(which));
      if (!ToBool(f[2], &p.enabled) || !ToBool(f[3], &p.block_all_inbound)) return false;
    } else if (kind == "rule") {
      ProgramRule r;
      int profiles = 0;
      // The mask may be 0 to 7 (kAllProfiles); the rule's path and name may be empty.
      if (f.size() != 5 || !ToInt(f[1], 0, static_cast<int>(kAllProfiles), &profiles) || !ToBool(f[2], &r.enabled) ||
          !IsModelText(f[3]) || !IsModelText(f[4])) {
        return false;
      }
      r.profiles = static_cast<unsigned>(profiles);
      r.path = std::string(f[3]);
      r.name = std::string(f[4]);
      result.rules.push_back(std::move(r));
    } else if (kind == "cleared") {
      int mask = 0;
      // When there are several cleared lines, the last one wins.
      if (f.size() != 2 || !ToInt(f[1], 0, static_cast<int>(kAllProfiles), &mask)) return false;
      result.cleared_blocks = static_cast<unsigned>(mask);
    } else {
      return false;
    }
  }
  *state = std::move(result);
  return true;
}

}  // namespace airhop::outside
