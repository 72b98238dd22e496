// An elevator for tests: records what it was asked to run and runs it directly as the caller (with
// the caller's environment, so the program sees the test's system root), or, when told to, plays
// pkexec failing with its exit code instead of running it.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/process/elevator.h"

namespace airhop::platform::testing {

class StubElevator final : public Elevator {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> arguments;
  };

  // `exit_with`: the program is not run; an exit-code program stands in for pkexec ending with
  // this code (126, 127). `recorder` is the test helper that exits with a given code.
  void FailWith(int code, std::filesystem::path recorder);
  // The next Start fails as if the program could not be started (errno ENOENT).
  void FailToStart() { fail_start_ = true; }

  std::optional<SpawnedProcess> Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      int* error = nullptr) override;

  std::vector<Call> calls() const;

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  std::optional<int> exit_with_;
  std::filesystem::path recorder_;
  bool fail_start_ = false;
};

}  // namespace airhop::platform::testing
