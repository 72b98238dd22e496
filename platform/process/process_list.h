// CProcessList: a snapshot of the calling user's running processes, and what can be done to them by
// executable name (Toolhelp snapshots, OpenProcess, SuspendThread, TerminateProcess and the window
// search of a process, as the other vendors' utility control and the installer use them).
//
// A process's name is the file name of its executable (/proc/PID/exe), compared without case. Only
// processes whose real and effective user are the caller's are listed: no other user's process is
// ever signalled. A process is acted on through a process descriptor taken when it is matched, after
// checking that it is still the process of the snapshot (same start time, same user), so a process
// id that was reused in between is never hit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_windows/desktop_windows.h"

namespace airhop::platform {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;                 // executable's file name
  std::filesystem::path executable; // executable's path
  std::uint64_t start_time = 0;     // clock ticks after boot (/proc/PID/stat field 22)
};

class CProcessList {
 public:
  // Replaces the list by the processes now running; 1, also when /proc cannot be read (empty list).
  int Snapshot();
  // 1 when a process of that executable name is in the snapshot.
  int Exists(std::string_view name) const;
  // Stops (SIGSTOP) or continues (SIGCONT) every process of that name; 1 when at least one matched.
  int SuspendProcess(std::string_view name) const;
  int ResumeProcess(std::string_view name) const;
  // Ends every process of that name (SIGKILL: as abrupt as TerminateProcess); the result of the last
  // attempt, 0 when none matched.
  int TerminateProcess(std::string_view name) const;
  // The window of class `window_class` (exact) of the first process of that name, when the
  // process's FileDescription equals `description` (null: not checked; a program without a version
  // record passes); 0 when there is none or no display.
  DesktopWindowId FindWindow(std::string_view name, std::string_view window_class, const char* description) const;

  const std::vector<ProcessEntry>& entries() const { return entries_; }

 private:
  // Sends `signal` to the entry's process if it is still the one of the snapshot.
  bool Signal(const ProcessEntry& entry, int signal) const;

  std::vector<ProcessEntry> entries_;
};

// The FileDescription of a program's version record (its first translation); nothing when the file
// has no record or no such string (programs of other vendors on this platform carry none).
std::optional<std::string> FileDescriptionOf(const std::filesystem::path& program);

}  // namespace airhop::platform
