// pkexec for tests. The stand-in program takes pkexec's argument vector (PROGRAM ARGUMENTS...),
// records it, and runs the program the way pkexec does once an administrator has agreed: as root,
// in a clean environment with PKEXEC_UID naming the user who asked and the caller's language
// variables (LANG, LANGUAGE, LC_*), which pkexec keeps. It also passes on the caller's
// AIRHOP_* variables (the test's system root, scripted dialogs, short waits), so that the elevated
// program stays inside the test's root; without a test root ($AIRHOP_SYSROOT unset or "/") it
// refuses to run anything.
//
// PkexecStandIn puts it in place of /usr/bin/pkexec, set-user-ID root, for the calling process and
// every process it starts afterwards (stand_in_program.h): the real programs, with their own pkexec
// elevator, then reach the stand-in unchanged. Root only; make it before the test process starts any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stand_in_program.h"

namespace airhop::testing {

class PkexecStandIn {
 public:
  static constexpr const char* kPkexec = "/usr/bin/pkexec";
  // Below the test's system root: one line per call, its arguments separated by NUL characters.
  static constexpr const char* kCallsFile = "pkexec.calls";

  PkexecStandIn() : program_("airhop_pkexec_stand_in", kPkexec, 04755) {}

  bool ok() const { return program_.ok(); }
  const std::string& failure() const { return program_.failure(); }

  // The argument vectors the stand-in received below `root`, in order (pkexec's own name left out).
  static std::vector<std::vector<std::string>> Calls(const std::filesystem::path& root) {
    return StandInProgram::CallsIn(root / kCallsFile);
  }

 private:
  StandInProgram program_;
};

}  // namespace airhop::testing
