// pkexec for tests. The stand-in program takes pkexec's argument vector (PROGRAM ARGUMENTS...),
// records it, and runs the program the way pkexec does once an administrator has agreed: as root,
// in a clean environment with PKEXEC_UID naming the user who asked. It also passes on the caller's
// AIRHOP_* variables (the test's system root, scripted dialogs, short waits), so that the elevated
// program stays inside the test's root; without a test root ($AIRHOP_SYSROOT unset or "/") it
// refuses to run anything.
//
// PkexecStandIn puts it in place of /usr/bin/pkexec for the calling process and every process it
// starts afterwards: the process enters a mount namespace of its own, the stand-in is copied
// set-user-ID root into a folder only root can enter, and that copy is bound over /usr/bin/pkexec in
// the namespace. The real programs, with their own pkexec elevator, then reach the stand-in
// unchanged. Root only; make it before the test process starts any thread (unshare refuses a mount
// namespace to a process whose threads share its file-system context).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace airhop::testing {

class PkexecStandIn {
 public:
  static constexpr const char* kPkexec = "/usr/bin/pkexec";
  // Below the test's system root: one line per call, its arguments separated by NUL characters.
  static constexpr const char* kCallsFile = "pkexec.calls";

  PkexecStandIn();
  ~PkexecStandIn();
  PkexecStandIn(const PkexecStandIn&) = delete;
  PkexecStandIn& operator=(const PkexecStandIn&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // The argument vectors the stand-in received below `root`, in order (pkexec's own name left out).
  static std::vector<std::vector<std::string>> Calls(const std::filesystem::path& root);

 private:
  std::string Install();  // what failed; empty when in place

  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace airhop::testing
