// Becoming the desktop user in a child of a root process: the groups, gid and uid taken, and a
// drop that did not take for good (root's capabilities kept across setuid by securebits, a caller
// that is not root) refused, so that nothing starts with more than the user's rights.
#include "platform/process/user_account.h"

#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/child_process.h"

namespace airhop::platform {
namespace {

constexpr uid_t kUser = 4700;  // no account: its own group only
constexpr int kCannotArrange = 99;

Account DesktopUser() {
  Account account;
  EXPECT_TRUE(LookUpAccount(std::to_string(kUser), &account));
  account.groups = {kUser, 4701};
  return account;
}

TEST(BecomeAccount, TakesTheUsersIdentityForGoodOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // in the child, before it becomes the user
    bool becomes;
  };
  const Case cases[] = {
      {"root with its ordinary rights", [] { return true; }, true},
      // Capabilities kept across setuid: setuid(0) would make the child root again.
      {"root whose capabilities survive setuid",
       [] { return ::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) == 0; }, false},
      {"a caller that is not root", [] { return ::setuid(4702) == 0; }, false},
  };
  const Account account = DesktopUser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    airhop::testing::ChildProcess child([&] {
      if (!c.arrange()) return kCannotArrange;
      // Forked after the arrangement, as the service forks its children: every thread of the
      // process (a sanitizer's own too) starts from the arranged one, since securebits are a
      // thread's.
      airhop::testing::ChildProcess becoming([&] {
        if (!BecomeAccount(account)) return 1;
        gid_t groups[8];
        const int count = ::getgroups(8, groups);
        const bool as_asked = ::getuid() == kUser && ::geteuid() == kUser && ::getgid() == kUser &&
                              count == 2 && std::is_permutation(groups, groups + 2, account.groups.begin());
        return as_asked ? 0 : 2;
      });
      return becoming.Wait();
    });
    const int code = child.Wait();
    if (code == kCannotArrange) GTEST_SKIP() << "cannot set up: " << c.what;
    EXPECT_EQ(code, c.becomes ? 0 : 1);
  }
}

}  // namespace
}  // namespace airhop::platform
