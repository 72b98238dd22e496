// Starting a program as another user (in place of CreateProcessWithTokenW with the desktop shell's
// token): a root process starts a desktop program as the desktop's user, with that user's groups (as
// the group file lists them now), a small environment of its own and no descriptor of the caller's
// but the standard ones.
//
// Every start of a program as another account in the suite goes through here (the installer's start
// of the main program, the service's starts on a key's arrival, its questions to the user's sound
// server and service manager), and every one of these through ExecAsAccount (user_account.h): how
// root is given up is decided in one place.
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

// The environment a program started as `account` begins with: HOME, USER, LOGNAME, PATH, the user's
// runtime folder as XDG_RUNTIME_DIR where "<root>/run/user/<uid>" exists (below the system root, as
// the login manager made it), AIRHOP_SYSROOT when set, and the sanitizers' options the caller was
// given (so a sanitized build's programs report alike). Nothing else of the caller's passes.
std::vector<std::string> AccountEnvironment(const Account& account);

// A program started and not waited for; a grandchild runs it so the caller never has to reap it.
struct AccountProgram {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::filesystem::path working_directory;  // "/" when empty
  std::vector<std::string> environment;     // added to AccountEnvironment's
};

// True once the program was executed as `account` (the identity taken wholly (BecomeAccount: the ids
// asked, no way back to root) and the program started). A drop that did not wholly take starts
// nothing. The account may have no entry in the account database (LookUpAccount of a bare uid).
// Refuses uid 0: this is never a way to run something with the caller's rights.
bool StartAsAccount(const Account& account, const AccountProgram& request, std::string* failure = nullptr);

// The same for a uid, looked up as LookUpAccount does.
struct UserProgram : AccountProgram {
  uid_t uid = 0;
};
bool StartAsUser(const UserProgram& request, std::string* failure = nullptr);

// A short command run as a user for what it prints (a query of the user's own services, say).
struct UserCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // its whole environment
  std::chrono::milliseconds timeout{5000};
  std::size_t output_limit = 64 * 1024;
};

// Runs `command` as `account` (the same drop as StartAsAccount, in a session of its own, in "/",
// standard error to /dev/null) and waits for it: its standard output when it ended with code 0.
// Nothing when it could not start, ended otherwise, wrote more than the limit, or still ran at the
// time-out; in the last two cases its session is killed and reaped before the return. Refuses uid 0.
std::optional<std::string> OutputAsUser(const Account& account, const UserCommand& command);

}  // namespace airhop::platform
