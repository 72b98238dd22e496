/*
 * Starts the built airhop_scm with the given arguments and waits for it to signal that it is
 * ready. The ready signal is a byte written to descriptor 3, which it is told about through
 * AIRHOP_READY_FD. Terminate stops it with SIGTERM and falls back to SIGKILL after kStopMs.
 */
#include "tests/support/supervisor_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

SupervisorProcess::SupervisorProcess(std::vector<std::string> args, const std::filesystem::path& output) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  const std::string program = (BinDir() / "airhop_scm").string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Any inherited AIRHOP_READY_FD is dropped so that the child sees only the value set below.
    if (std::string(*e).rfind("AIRHOP_READY_FD=", 0) != 0) env.push_back(*e);
  }
  env.push_back("AIRHOP_READY_FD=3");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves descriptor 3 open across exec, while the close-on-exec original closes, so the
  // child holds the only write end.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error goes to the same appended file as standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (pid_ > 0) {
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    // ready_ is true only if one byte arrives within kStartMs. A child that exits first closes the
    // pipe, so the read returns 0 and ready_ stays false.
    ready_ = ::poll(&p, 1, kStartMs) == 1 && ::read(ready[0], &c, 1) == 1;
  }
  ::close(ready[0]);
}

int SupervisorProcess::Terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMs);
  // Polls every 10 ms until the child is reaped or waitpid fails with anything other than EINTR.
  // Past the deadline, SIGKILL is sent and the child is reaped with a blocking wait.
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // Exit code on a normal exit, minus the signal number when a signal ended the process, -1
  // otherwise.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

}  // namespace airhop::testing
