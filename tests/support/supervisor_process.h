// The supervisor airhop_scm of the built tree, run by a test below its TempSysRoot: started with
// its readiness pipe, stopped with SIGTERM (which stops every service it runs) when the object
// goes, also when the test fails. Its output and its services' (their logs) go to the test's own,
// or to `output` when one is given.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

class SupervisorProcess {
 public:
  // How long the supervisor may take to listen, and to stop its services and end.
  static constexpr int kStartMs = 20000;
  static constexpr int kStopMs = 60000;

  explicit SupervisorProcess(std::vector<std::string> args = {}, const std::filesystem::path& output = {});
  ~SupervisorProcess() { Terminate(); }
  SupervisorProcess(const SupervisorProcess&) = delete;
  SupervisorProcess& operator=(const SupervisorProcess&) = delete;

  bool ok() const { return ready_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then waits; the exit code, or -signal. SIGKILL when it does not end in kStopMs.
  int Terminate();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace airhop::testing
