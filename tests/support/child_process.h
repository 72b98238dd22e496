// Runs a function in a forked child so that tests can play a second process (a second holder of a
// lock, a second writer of a ring). The child exits with the function's result; no exceptions or
// gtest assertions cross the fork.
#pragma once

#include <functional>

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

}  // namespace airhop::testing
