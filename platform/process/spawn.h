// Starting other programs in place of CreateProcess: an absolute path and an argument vector, never a
// shell and never a search of PATH or the current directory. The child gets no descriptor of ours but
// standard input, output and error, and default signal handling; the caller waits for it with a bound
// and learns its exit code or the signal that ended it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace airhop::platform {

struct SpawnRequest {
  std::filesystem::path program;       // absolute; anything else is refused
  std::vector<std::string> arguments;  // after argv[0], which is `program`
  // The child's whole environment ("NAME=value"); unset: the caller's.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path working_directory;  // empty: the caller's
  bool new_session = false;                  // the child leads a session of its own (setsid)
  // Standard input, output and error on /dev/null: for a daemon, which must not keep writing into
  // (or reading from) the terminal of whoever started it.
  bool null_standard_streams = false;
};

struct ExitStatus {
  enum class Kind {
    kExited,    // `code` holds the exit code
    kSignaled,  // `signal` holds the signal that ended it
    kTimedOut,  // still running when the wait ended
    kFailed,    // no such child (already reaped, or never started)
  };
  Kind kind = Kind::kFailed;
  int code = 0;
  int signal = 0;
};

class SpawnedProcess {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

  // Starts the program. On failure returns nothing and sets `error` (errno style): EINVAL for a path
  // that is not absolute, else what the start failed with (ENOENT, EACCES, ...).
  static std::optional<SpawnedProcess> Spawn(const SpawnRequest& request, int* error = nullptr);
  // Starts the program detached (CreateProcess with the handles closed at once): in a session of its
  // own, not waited for by the caller; a thread of the caller reaps it when it ends, so it never
  // lingers as a zombie. False (and `error`) when it could not be started.
  static bool SpawnDetached(SpawnRequest request, int* error = nullptr);

  SpawnedProcess(SpawnedProcess&& other) noexcept;
  SpawnedProcess& operator=(SpawnedProcess&& other) noexcept;
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  // Does not end the child (closing a process handle does not end a process); a child that has ended
  // is reaped.
  ~SpawnedProcess();

  pid_t pid() const { return pid_; }

  // Waits at most `timeout_ms` for the child to end. Once it ended, every later call gives the same
  // status.
  ExitStatus Wait(std::uint32_t timeout_ms = kInfinite);
  // Sends a signal to a child that has not been reaped; false otherwise.
  bool Kill(int signal);

 private:
  SpawnedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void Close();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
};

}  // namespace airhop::platform
