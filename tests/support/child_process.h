// Runs a function in a forked child so that tests can play a second process (a second holder of a
// lock, a second writer of a ring). The child exits with the function's result; no exceptions or
// gtest assertions cross the fork.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

namespace airhop::testing {

class ChildProcess {
 public:
  explicit ChildProcess(std::function<int()> body);
  ~ChildProcess();  // waits for (and, if needed, kills) the child
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child; its exit code, or -signal when a signal ended it.
  int Wait();
  void Kill();

 private:
  int pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs `body` in a forked child as `uid` (its own group, no other groups); the child's exit code:
// `body`'s result, or 100 and above when the child could not become the user. Root only.
int AsUser(uid_t uid, const std::function<int()>& body);

// The same, but returns at once: the child runs as `uid` until it ends or the object goes (which
// kills it).
std::unique_ptr<ChildProcess> StartAsUser(uid_t uid, std::function<int()> body);

}  // namespace airhop::testing
