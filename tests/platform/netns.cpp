/*
 * Gives tests a network namespace of their own and a way to run the ip tool inside it.
 * RunInNewNetns runs the body on a new thread that unshares its network namespace, so the calling
 * thread keeps its own. Loopback is brought up with Ip before the body starts. Ip spawns the first
 * executable ip it finds, without a shell, and waits for its exit.
 */
#include "tests/platform/netns.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace airhop::testing {

bool RunInNewNetns(const std::function<void()>& body, std::string* why) {
  bool ok = true;
  std::thread worker([&] {
    // The namespace belongs to this thread only; processes it starts inherit it.
    if (::unshare(CLONE_NEWNET) != 0) {
      ok = false;
      *why = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    if (!Ip({"link", "set", "lo", "up"})) {
      ok = false;
      *why = "the ip tool does not run";
      return;
    }
    body();
  });
  // join orders the worker's writes to ok and why before they are read here.
  worker.join();
  return ok;
}

bool Ip(std::initializer_list<const char*> args) {
  const char* tool = nullptr;
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/bin/ip", "/usr/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) {
      tool = candidate;
      break;
    }
  }
  if (tool == nullptr) return false;
  // argv[0] is always "ip", whichever path is spawned.
  std::vector<char*> argv{const_cast<char*>("ip")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, tool, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace airhop::testing
