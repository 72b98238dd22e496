#include "tests/support/private_processes.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace airhop::testing {

namespace {

// Set in the test's process once it is inside, so that a program it starts that enters too (a test
// program run by a test) stays in the same namespace.
constexpr const char* kEnvironment = "AIRHOP_TEST_PROCESSES";

bool g_isolated = false;

// An exit status passed on: the same code, or the same signal.
[[noreturn]] void PassOn(int status) {
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Process 1 of the namespace: reaps every process that ends there until the test's own ended, then
// ends with its status, which ends every process still left in the namespace. A signal cannot be
// passed on from here (the namespace's first process ignores those it has no handler for): the
// test's signal becomes 128 + its number, which the process outside turns back into the signal.
[[noreturn]] void RunInit(pid_t test) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::wait(&status);
    if (ended == test) {
      ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (ended < 0 && errno != EINTR) ::_exit(1);
  }
}

}  // namespace

bool PrivateProcesses::Enter() {
  static const bool entered = [] {
    const char* inside = ::getenv(kEnvironment);
    if (inside != nullptr && std::strcmp(inside, "1") == 0) return true;
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      std::fprintf(stderr, "private processes: no process namespace (%s): this test sees, and may act on, every "
                           "process of its user\n", std::strerror(errno));
      return false;
    }
    // Nothing printed is buffered here yet: the three processes share the standard streams.
    const pid_t init = ::fork();
    if (init < 0) {
      std::fprintf(stderr, "private processes: fork failed: %s\n", std::strerror(errno));
      ::_exit(1);
    }
    if (init > 0) {
      // Outside: waits for the namespace and passes its end on. Killed (a ctest time-out), it takes
      // the namespace with it through the first process's parent-death signal.
      int status = 0;
      while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && WEXITSTATUS(status) < 128 + NSIG) {
        ::signal(WEXITSTATUS(status) - 128, SIG_DFL);
        ::kill(::getpid(), WEXITSTATUS(status) - 128);
      }
      PassOn(status);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The namespace's own /proc, on a mount of its own that the machine does not see.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      std::fprintf(stderr, "private processes: cannot mount /proc: %s\n", std::strerror(errno));
      ::_exit(1);
    }
    const pid_t test = ::fork();
    if (test < 0) ::_exit(1);
    if (test > 0) RunInit(test);
    ::setenv(kEnvironment, "1", 1);
    g_isolated = true;
    return true;
  }();
  return entered;
}

bool PrivateProcesses::isolated() { return g_isolated; }

}  // namespace airhop::testing
