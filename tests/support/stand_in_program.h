// A program of ours bound over a system program (pkexec, systemctl) for the calling process and every
// process it starts afterwards, so that the real programs under test reach the stand-in unchanged.
//
// The process enters a mount namespace of its own; the built stand-in is copied (owner root, the mode
// given: set-user-ID where the stand-in must act as root for an ordinary caller) into a folder only
// root can enter, and that copy is bound over the system program in the namespace. Root only; make it
// before the test process starts any thread (unshare refuses a mount namespace to a process whose
// threads share its file-system context). The binding and the copy go with the object.
//
// Stand-ins record each call below the test's system root, one line a call, its arguments separated
// by NUL characters; CallsIn reads such a file back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

class StandInProgram {
 public:
  // `built`: the stand-in's file name in the build's bin folder; `target`: the system program.
  StandInProgram(const std::string& built, const std::filesystem::path& target, mode_t mode);
  ~StandInProgram();
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // The argument vectors a stand-in recorded in `file`, in order (its own name left out).
  static std::vector<std::vector<std::string>> CallsIn(const std::filesystem::path& file);

 private:
  std::string Install(const std::string& built, mode_t mode);  // what failed; empty when in place

  std::filesystem::path target_;
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace airhop::testing
