/*
 * Forks a child that runs a function and exits with its result, and lets the parent wait for it or
 * kill it; destruction kills and reaps a child not yet reaped. StartAsUser wraps the function so
 * that the child first drops its groups, gid and uid.
 */
#include "tests/support/child_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace airhop::testing {

ChildProcess::ChildProcess(std::function<int()> body) {
  pid_ = ::fork();
  if (pid_ == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    // _Exit runs no atexit handlers or static destructors, which belong to the parent's copied
    // state.
    std::_Exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0) {
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return -1;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

std::unique_ptr<ChildProcess> StartAsUser(uid_t uid, std::function<int()> body) {
  return std::make_unique<ChildProcess>([uid, body = std::move(body)]() -> int {
    // The group id is taken equal to the uid.
    const gid_t gid = uid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 100;
    return body();
  });
}

int AsUser(uid_t uid, const std::function<int()>& body) { return StartAsUser(uid, body)->Wait(); }

}  // namespace airhop::testing
