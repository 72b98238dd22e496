// A desktop user's account, and the one way a root process's child becomes that user.
//
// A root process (often a threaded one) that starts something as a desktop user forks, and the
// child gives up root for good before anything of the user's runs. After a fork in a threaded
// process only system calls are safe, so the account is looked up before the fork and the child
// only calls BecomeAccount.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace airhop::platform {

// A desktop user's account as a process of theirs needs it.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
  std::vector<gid_t> groups;
};

// `user` is a name or a decimal uid; false for root and for a name without an account.
bool LookUpAccount(const std::string& user, Account* out);

// In a child just forked: puts back the signals a program expects (nothing blocked; termination,
// interruption, broken pipes and children handled by default) and becomes `account` (its groups,
// gid and uid). True only when the change took and cannot be undone: real and effective uid and gid
// are the account's and uid 0 cannot be taken back (a process that keeps its capabilities across
// setuid, under securebits, would otherwise still be root in all but name). On false the caller
// must start nothing. Only system calls: safe after a fork in a threaded process.
bool BecomeAccount(const Account& account) noexcept;

// What a child just forked runs as an account (every pointer prepared before the fork).
struct AccountExec {
  const char* folder = "/";     // where it runs
  char* const* argv = nullptr;  // argv[0] is the program's absolute path
  char* const* envp = nullptr;  // its whole environment
  int output = -1;              // its standard output when not -1 (else the caller's)
  int errors = -1;              // its standard error when not -1 (else the caller's)
  int report = -1;              // close-on-exec: receives errno when the program could not be run
};

// In a child just forked: leads a session of its own, becomes `account` (BecomeAccount), moves to
// the folder, reads standard input from /dev/null, keeps no descriptor of the caller's but the
// standard ones and `report`, and executes the program. Never returns: when anything fails it
// writes errno to `report` and ends with code 127, having run nothing of the user's. Only system
// calls: safe after a fork in a threaded process.
[[noreturn]] void ExecAsAccount(const Account& account, const AccountExec& exec) noexcept;

}  // namespace airhop::platform
