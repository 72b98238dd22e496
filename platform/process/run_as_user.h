// Starting a program as another user (in place of CreateProcessWithTokenW with the desktop shell's
// token): a root process starts a desktop program as the desktop's user, with that user's groups (as
// the group file lists them now), a small environment of its own and no descriptor of the caller's
// but the standard ones. The program is not waited for; a grandchild runs it so the caller never has
// to reap it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace airhop::platform
