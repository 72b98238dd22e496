// Running a program with administrator rights ("runas"), in place of ShellExecuteEx with the runas
// verb or a manifest that requires administrators.
//
// A caller that is root already starts the program directly. Any other caller starts it through
// pkexec, which asks for an administrator's password by the desktop's authentication agent and then
// runs it as root; the program and its arguments travel as an argument vector, never through a shell.
// pkexec gives the program a clean environment. When pkexec could not run the program (the user
// dismissed the question: exit code 126; not authorised or no agent: 127) the caller sees that exit
// code as the program's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"

namespace airhop::platform {

class Elevator {
 public:
  // pkexec's own exit codes: the program did not run.
  static constexpr int kDismissed = 126;
  static constexpr int kNotAuthorized = 127;

  virtual ~Elevator() = default;
  // Starts `program` (absolute) with `arguments` as root. Nothing, with an errno value in `error`, when
  // it could not be started at all.
  virtual std::optional<SpawnedProcess> Start(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments, int* error = nullptr) = 0;
};

// Root: the program itself; anyone else: /usr/bin/pkexec PROGRAM ARGUMENTS...
class PkexecElevator final : public Elevator {
 public:
  static constexpr const char* kPkexec = "/usr/bin/pkexec";
  std::optional<SpawnedProcess> Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      int* error = nullptr) override;
  // The request Start makes, for the caller's user id.
  static SpawnRequest RequestFor(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 uid_t caller);
};

}  // namespace airhop::platform
