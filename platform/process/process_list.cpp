/*
 * Lists the caller's own processes by walking the numeric /proc entries, reading each one's start
 * time, real and effective user, and executable link. The name-based actions walk that snapshot
 * with a case-insensitive match and signal through a pidfd after re-reading the identity. The list
 * changes only when Snapshot is called again.
 */
#include "platform/process/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/text.h"
#include "platform/version/version_block.h"

namespace airhop::platform {

namespace {

namespace fs = std::filesystem;

// The start time tells incarnations of one pid apart: a reused pid gets a different start time.
struct Identity {
  std::uint64_t start_time = 0;
  uid_t real = static_cast<uid_t>(-1);
  uid_t effective = static_cast<uid_t>(-1);
};

// Start time and users of /proc/<pid>; false when the process is gone or unreadable.
bool ReadIdentity(pid_t pid, Identity* out) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(base + "/stat");
  // One line, read through the stream: a process that ends between open and read makes the read
  // fail with ESRCH, which the file buffer throws and only the stream turns into a failed read.
  std::string stat;
  std::getline(stat_file, stat);
  // The command name (field 2) may hold spaces and parentheses: fields after it follow the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Counting resumes at field 3 after the ')'. A line that runs short leaves the stream failed,
  // and the check below catches that.
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 22 && std::from_chars(field.data(), field.data() + field.size(), out->start_time).ec != std::errc()) {
      return false;
    }
  }
  if (!fields) return false;
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    // The Uid line holds real, effective, saved and filesystem ids; only the first two are read.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(ids >> real >> effective)) return false;
    out->real = static_cast<uid_t>(real);
    out->effective = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

// Both ids are compared with the real uid, so a setuid program the user started, whose effective
// user is another one, is left out.
bool IsOwn(const Identity& id) { return id.real == ::getuid() && id.effective == ::getuid(); }

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

std::optional<std::string> FileDescriptionOf(const fs::path& program) {
  const std::optional<VersionBlock> block = VersionBlock::Read(program);
  if (!block || block->Translations().empty()) return std::nullopt;
  const VersionTranslation& first = block->Translations().front();
  char table[9];
  // The translation becomes the eight hex digits of the table name; for example, language 0x0409
  // and code page 0x04b0 give "040904b0".
  std::snprintf(table, sizeof table, "%04x%04x", first.language, first.codePage);
  const std::u16string* value =
      block->QueryString(Utf8ToUtf16(std::string("\\StringFileInfo\\") + table + "\\FileDescription"));
  if (value == nullptr) return std::nullopt;
  return Utf16ToUtf8(*value);
}

int CProcessList::Snapshot() {
  entries_.clear();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 1;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name = e->d_name;
    // Only names that parse completely as a positive number are pids; "self" and similar entries
    // stop the parse early and are skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size() || pid <= 0) {
      continue;
    }
    Identity id;
    if (!ReadIdentity(pid, &id) || !IsOwn(id)) continue;
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/" + std::string(name) + "/exe", ec);
    if (ec || executable.empty()) continue;  // kernel threads, or gone
    std::string text = executable.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" to the link of a removed executable. Stripping it keeps the
    // name matchable: "/tmp/a.exe (deleted)" is listed as a.exe.
    if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      text.resize(text.size() - kDeleted.size());
      executable = text;
    }
    entries_.push_back(ProcessEntry{pid, executable.filename().string(), executable, id.start_time});
  }
  ::closedir(proc);
  return 1;
}

int CProcessList::Exists(std::string_view name) const {
  for (const ProcessEntry& entry : entries_) {
    if (EqualsIgnoreCase(entry.name, name)) return 1;
  }
  return 0;
}

bool CProcessList::Signal(const ProcessEntry& entry, int signal) const {
  const int pidfd = PidfdOpen(entry.pid);
  if (pidfd < 0) return false;
  // The descriptor now holds whichever process has this id; it is ours to signal only if it is still
  // the snapshot's process and still the caller's.
  Identity now;
  // The identity is checked after the open. A pid reused before the open shows another start time,
  // and after the open the descriptor keeps referring to the process it was opened on.
  const bool same = ReadIdentity(entry.pid, &now) && now.start_time == entry.start_time && IsOwn(now);
  const bool sent = same && PidfdSendSignal(pidfd, signal) == 0;
  ::close(pidfd);
  return sent;
}

int CProcessList::SuspendProcess(std::string_view name) const {
  int matched = 0;
  for (const ProcessEntry& entry : entries_) {
    if (!EqualsIgnoreCase(entry.name, name)) continue;
    // A match counts even when the signal is not sent, for example to a process that has ended
    // since.
    matched = 1;
    Signal(entry, SIGSTOP);
  }
  return matched;
}

int CProcessList::ResumeProcess(std::string_view name) const {
  int matched = 0;
  for (const ProcessEntry& entry : entries_) {
    if (!EqualsIgnoreCase(entry.name, name)) continue;
    matched = 1;
    Signal(entry, SIGCONT);
  }
  return matched;
}

int CProcessList::TerminateProcess(std::string_view name) const {
  int result = 0;
  for (const ProcessEntry& entry : entries_) {
    // Each match overwrites the result, so an earlier kill that succeeded followed by one that
    // failed gives 0.
    if (EqualsIgnoreCase(entry.name, name)) result = Signal(entry, SIGKILL) ? 1 : 0;
  }
  return result;
}

DesktopWindowId CProcessList::FindWindow(std::string_view name, std::string_view window_class,
                                         const char* description) const {
  for (const ProcessEntry& entry : entries_) {
    if (!EqualsIgnoreCase(entry.name, name)) continue;
    // Only the first process of the name is examined: a description mismatch returns 0 at once,
    // and a program without a readable description passes.
    if (description != nullptr) {
      const std::optional<std::string> own = FileDescriptionOf("/proc/" + std::to_string(entry.pid) + "/exe");
      if (own && *own != description) return 0;
    }
    // A display connection is made on each call; when none can be made, the result is 0.
    auto desktop = DesktopWindows::Connect();
    return desktop ? desktop->FindByProcess(entry.pid, window_class) : 0;
  }
  return 0;
}

}  // namespace airhop::platform
