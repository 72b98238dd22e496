/*
 * Resolves a user name or decimal uid to an Account before any fork, then, in the forked child,
 * drops to that account and executes a program. The lookups stay in LookUpAccount; the child side
 * uses only system calls and reports failure through a descriptor instead of returning.
 */
#include "platform/process/user_account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace airhop::platform {

bool LookUpAccount(const std::string& user, Account* out) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  char* end = nullptr;
  const unsigned long number = std::strtoul(user.c_str(), &end, 10);
  // Only an all-digit string is a uid: "1000" parses with end at the terminator, while "alice" or
  // "10x" goes to the name lookup.
  if (!user.empty() && *end == '\0') {
    ::getpwuid_r(static_cast<uid_t>(number), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) {  // a uid without an account still runs, with its own group
      out->uid = out->gid = static_cast<uid_t>(number);
      out->name = user;
      out->home = "/";
      out->groups = {out->gid};
      return number != 0;
    }
  } else {
    ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  }
  if (found == nullptr || found->pw_uid == 0) return false;  // never as root
  out->uid = found->pw_uid;
  out->gid = found->pw_gid;
  out->name = found->pw_name;
  out->home = found->pw_dir != nullptr ? found->pw_dir : "/";
  int count = 64;
  out->groups.resize(static_cast<std::size_t>(count));
  // When 64 is too few, getgrouplist fails and sets count to the number needed; the second call
  // fills the resized vector.
  if (::getgrouplist(found->pw_name, found->pw_gid, out->groups.data(), &count) < 0) {
    out->groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(found->pw_name, found->pw_gid, out->groups.data(), &count);
  }
  out->groups.resize(static_cast<std::size_t>(count));
  return true;
}

bool BecomeAccount(const Account& account) noexcept {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD}) ::signal(s, SIG_DFL);
  // Groups and gid go first, because once setuid drops root the process can no longer change them.
  if (::setgroups(account.groups.size(), account.groups.data()) != 0 || ::setgid(account.gid) != 0 ||
      ::setuid(account.uid) != 0) {
    return false;
  }
  return ::getuid() == account.uid && ::geteuid() == account.uid && ::getgid() == account.gid &&
         ::getegid() == account.gid && ::setuid(0) != 0;
}

void ExecAsAccount(const Account& account, const AccountExec& exec) noexcept {
  int error = 0;
  errno = 0;
  if (::setsid() < 0 || !BecomeAccount(account) || ::chdir(exec.folder) != 0) {
    // errno was cleared above, so a refusal by BecomeAccount's own checks that leaves errno at 0
    // is reported as EPERM rather than as a stale value.
    error = errno != 0 ? errno : EPERM;
  } else {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (exec.output >= 0) ::dup2(exec.output, 1);
    if (exec.errors >= 0) ::dup2(exec.errors, 2);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != exec.report) ::close(fd);
    }
    ::execve(exec.argv[0], exec.argv, exec.envp);
    error = errno;
  }
  if (exec.report >= 0) (void)!::write(exec.report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace airhop::platform
