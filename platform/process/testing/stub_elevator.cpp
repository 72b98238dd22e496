/*
 * Records each Start under one lock, then either fails once with ENOENT, runs the exit-code
 * recorder in place of the program, or spawns the asked program itself as the caller.
 */
#include "platform/process/testing/stub_elevator.h"

#include <cerrno>

namespace airhop::platform::testing {

void StubElevator::FailWith(int code, std::filesystem::path recorder) {
  std::lock_guard hold(lock_);
  exit_with_ = code;
  recorder_ = std::move(recorder);
}

std::optional<SpawnedProcess> StubElevator::Start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, int* error) {
  std::lock_guard hold(lock_);
  calls_.push_back(Call{program, arguments});
  if (fail_start_) {
    fail_start_ = false;
    if (error) *error = ENOENT;
    return std::nullopt;
  }
  if (exit_with_) {
    // The recorder writes its record to /dev/null and exits with the code; exit_with_ is never
    // cleared here, so the code holds for every later Start.
    return SpawnedProcess::Spawn({.program = recorder_, .arguments = {"/dev/null", "exit:" + std::to_string(*exit_with_)}},
                                 error);
  }
  return SpawnedProcess::Spawn({.program = program, .arguments = arguments}, error);
}

std::vector<StubElevator::Call> StubElevator::calls() const {
  std::lock_guard hold(lock_);
  return calls_;
}

}  // namespace airhop::platform::testing
