/*
 * Starts programs with posix_spawn and tracks each child in a move-only SpawnedProcess. The object
 * holds the child's pid and, where the kernel offers one, a pidfd to wait on. Spawn builds argv
 * and an optional replacement environment, closes descriptors from 3 up in the child, can point
 * the standard streams at /dev/null, resets signals and can start a new session. Wait reaps the
 * child and caches its status, so later Waits return it and Kill refuses. Close, called by the
 * destructor and by move assignment, makes one non-blocking reap attempt before dropping the
 * pidfd.
 */
#include "platform/process/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

namespace airhop::platform {

namespace {

// Where the headers lack the call, this returns -1 with errno ENOSYS. A pidfd of -1 makes Wait
// poll waitpid with short sleeps instead.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The pointers point into `strings`, which must stay alive and unmodified while the result is
// used. The trailing nullptr ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A status that is neither an exit nor a signal keeps ExitStatus's defaults.
ExitStatus StatusOf(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.kind = ExitStatus::Kind::kExited;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.kind = ExitStatus::Kind::kSignaled;
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

std::optional<SpawnedProcess> SpawnedProcess::Spawn(const SpawnRequest& request, int* error) {
  auto fail = [error](int e) -> std::optional<SpawnedProcess> {
    if (error) *error = e;
    return std::nullopt;
  };
  // The program is run by posix_spawn, not posix_spawnp, so no PATH search happens and relative
  // paths are refused with EINVAL.
  if (!request.program.is_absolute()) return fail(EINVAL);
  if (!request.working_directory.empty() && !request.working_directory.is_absolute()) return fail(EINVAL);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(request.program.string());
  argv_strings.insert(argv_strings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  // Without an environment, envp stays empty and the child gets environ. An empty vector instead
  // gives the child an empty environment.
  if (request.environment) {
    env_strings = *request.environment;
    envp = Pointers(env_strings);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing of ours but the three standard descriptors reaches the child, whether or not each was
  // opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.null_standard_streams) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes a copy of standard output, which was just opened on /dev/null.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!request.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory.c_str());
  }
  // An empty signal mask and default handling for every signal undo whatever the caller blocked or
  // ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, so rc is passed on as is. The
  // attribute objects are destroyed on both outcomes.
  const int rc = ::posix_spawn(&pid, argv_strings[0].c_str(), &actions, &attr, argv.data(),
                               request.environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(rc);
  if (error) *error = 0;
  // A failed pidfd open does not fail the spawn; the object keeps -1 and Wait falls back to
  // sleeping.
  return SpawnedProcess(pid, PidfdOpen(pid));
}

bool SpawnedProcess::SpawnDetached(SpawnRequest request, int* error) {
  request.new_session = true;
  std::optional<SpawnedProcess> child = Spawn(request, error);
  if (!child) return false;
  // The thread owns the moved process and calls Wait with its default timeout. The process is
  // closed when the lambda ends.
  std::thread([process = std::move(*child)]() mutable { process.Wait(); }).detach();
  return true;
}

// The moved-from object gets -1 for both the pid and the pidfd, so its Close neither waits nor
// closes anything.
SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      status_(other.status_) {}

SpawnedProcess& SpawnedProcess::operator=(SpawnedProcess&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

SpawnedProcess::~SpawnedProcess() { Close(); }

// With a timeout of 0, Wait makes a single waitpid check, so a child still running is left
// unreaped here.
void SpawnedProcess::Close() {
  if (pid_ > 0 && !reaped_) Wait(0);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

ExitStatus SpawnedProcess::Wait(std::uint32_t timeout_ms) {
  if (reaped_) return status_;
  if (pid_ <= 0) return ExitStatus{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int raw = 0;
    // WNOHANG keeps waitpid from blocking. The blocking happens in poll on the pidfd, which
    // becomes readable when the child ends, or in the sleep.
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      status_ = StatusOf(raw);
      return status_;
    }
    // Errors other than EINTR give a default status and leave reaped_ false. EINTR just loops.
    if (got < 0 && errno != EINTR) return ExitStatus{};
    if (timeout_ms == 0) break;
    int wait_ms = -1;
    // kInfinite makes poll wait with no bound (-1). Otherwise poll gets the time left: 500 ms
    // asked and 120 ms spent leaves 380.
    if (timeout_ms != kInfinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = static_cast<int>(left.count());
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      // Kernels without process descriptors: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms < 0 ? 10 : std::min(wait_ms, 10)));
    }
  }
  // This is reached after the single check of a zero timeout, or once the deadline has passed.
  return ExitStatus{.kind = ExitStatus::Kind::kTimedOut};
}

bool SpawnedProcess::Kill(int signal) {
  // Signals are refused once the child is reaped, since its pid may then belong to another
  // process.
  if (pid_ <= 0 || reaped_) return false;
  // An unreaped child keeps its pid, so the signal cannot reach another process.
  return ::kill(pid_, signal) == 0;
}

}  // namespace airhop::platform
