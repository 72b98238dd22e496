// systemctl for tests: what the installer and the uninstaller ask of systemd, recorded and carried out
// inside the test's system root. The stand-in program records each call and then does what systemd
// would for the unit files below $AIRHOP_SYSROOT/etc/systemd/system:
// - "daemon-reload": nothing more;
// - "enable [--now] UNIT": the unit must exist; a link to it in the folder of the target its
//   [Install] section names ("multi-user.target.wants"); with --now its ExecStart program is started
//   in a session of its own, with a clean environment plus the caller's AIRHOP_* variables (so the
//   program stays in the test's root), its pid kept in run/systemctl-stand-in/UNIT.pid and its output
//   in UNIT.log beside it;
// - "disable [--now] UNIT": every link to the unit in a ".wants" folder goes; with --now the started
//   program is sent SIGTERM and waited for (SIGKILL after the unit's 90 seconds), as a Type=simple
//   unit is stopped;
// - "--user show-environment", as a desktop user asks their own manager: the manager is the caller's
//   runtime folder ($XDG_RUNTIME_DIR, below the test's root); the call is recorded there with the
//   caller's uid first, and the folder's manager environment file is printed as it stands (the test
//   writes it as systemctl would print it); without the file it fails as systemctl does where the
//   user has no manager; with the folder's hang file it never answers (a manager that hangs), its
//   pid written to the hanging file there once it hangs;
// - anything else fails (exit code 1), as do calls without a test root ($AIRHOP_SYSROOT unset or "/").
//
// SystemctlStandIn binds it over /usr/bin/systemctl for the test process and what it starts
// (stand_in_program.h); MarkSystemdRunning makes the root look booted by systemd, which is where the
// suite's programs use systemctl at all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stand_in_program.h"

namespace airhop::testing {

class SystemctlStandIn {
 public:
  static constexpr const char* kSystemctl = "/usr/bin/systemctl";
  // Below the test's system root, as pkexec's stand-in records its calls.
  static constexpr const char* kCallsFile = "systemctl.calls";
  // In a user's runtime folder: their calls, each led by the caller's uid, and what their manager
  // holds, printed for "--user show-environment".
  static constexpr const char* kUserCallsFile = "systemctl.calls";
  static constexpr const char* kUserEnvironmentFile = "systemctl-stand-in.environment";
  static constexpr const char* kUserHangFile = "systemctl-stand-in.hang";
  static constexpr const char* kUserHangingFile = "systemctl-stand-in.hanging";
  // Below the test's system root: the started programs' pid and log files.
  static constexpr const char* kStateFolder = "run/systemctl-stand-in";

  SystemctlStandIn() : program_("airhop_systemctl_stand_in", kSystemctl, 0755) {}

  bool ok() const { return program_.ok(); }
  const std::string& failure() const { return program_.failure(); }

  // The argument vectors the stand-in received below `root`, in order (systemctl's own name left out).
  static std::vector<std::vector<std::string>> Calls(const std::filesystem::path& root) {
    return StandInProgram::CallsIn(root / kCallsFile);
  }
  // The user calls recorded in the runtime folder `runtime`, each with the caller's uid first.
  static std::vector<std::vector<std::string>> UserCalls(const std::filesystem::path& runtime) {
    return StandInProgram::CallsIn(runtime / kUserCallsFile);
  }
  // systemd's sign that it booted the system (run/systemd/system), made below `root`.
  static bool MarkSystemdRunning(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root / "run/systemd/system", ec);
    return !ec;
  }

 private:
  StandInProgram program_;
};

}  // namespace airhop::testing
