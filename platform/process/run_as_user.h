// Starting a program as another user (in place of CreateProcessWithTokenW with the desktop shell's
// token): a root process starts a desktop program as the desktop's user, with that user's groups (as
// the group file lists them now), a small environment of its own and no descriptor of the caller's
// but the standard ones. The program is not waited for; a grandchild runs it so the caller never has
// to reap it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/user_account.h"

namespace airhop::platform {

struct UserProgram {
  uid_t uid = 0;
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::filesystem::path working_directory;
  // Added to HOME, USER, LOGNAME, PATH (and XDG_RUNTIME_DIR where /run/user/<uid> exists, and
  // AIRHOP_SYSROOT when set); nothing else of the caller's environment passes.
  std::vector<std::string> environment;
};

// True once the program was executed as the user (the user exists, the identity was taken wholly
// (BecomeAccount in user_account.h: the ids asked, no way back to root) and the program started).
// A drop that did not wholly take starts nothing. Refuses uid 0: this is never a way to run
// something with the caller's rights.
bool StartAsUser(const UserProgram& request, std::string* failure = nullptr);

// A short command run as a user for what it prints (a query of the user's own services, say).
struct UserCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // its whole environment
  std::chrono::milliseconds timeout{5000};
  std::size_t output_limit = 64 * 1024;
};

// Runs `command` as `account` (the same drop as StartAsUser, in a session of its own, in "/",
// standard error to /dev/null) and waits for it: its standard output when it ended with code 0.
// Nothing when it could not start, ended otherwise, wrote more than the limit, or still ran at the
// time-out; in the last two cases its session is killed and reaped before the return. Refuses uid 0.
std::optional<std::string> OutputAsUser(const Account& account, const UserCommand& command);

}  // namespace airhop::platform
