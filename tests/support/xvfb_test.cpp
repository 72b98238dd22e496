// X servers of tests in different network namespaces: each keeps a display of its own.
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/child_process.h"

namespace airhop::testing {
namespace {

bool SocketFileExists(const std::string& display) {
  struct stat st{};
  return ::stat(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(Xvfb, ServersInTwoNetworkNamespacesKeepTheirOwnDisplays) {
  Xvfb here({"320x240x24"});
  if (!here.ok()) GTEST_SKIP() << "no Xvfb: " << here.error();
  ASSERT_TRUE(SocketFileExists(here.display()));
  enum { kDifferent = 0, kSame = 1, kNoServer = 2, kNoNamespace = 3 };
  ChildProcess other([display = here.display()] {
    if (::unshare(CLONE_NEWNET) != 0) return int(kNoNamespace);
    Xvfb there({"320x240x24"});
    if (!there.ok()) return int(kNoServer);
    return there.display() == display ? int(kSame) : int(kDifferent);
  });
  const int result = other.Wait();
  if (result == kNoNamespace) GTEST_SKIP() << "no right to make a network namespace";
  ASSERT_NE(result, kNoServer);
  EXPECT_EQ(result, kDifferent) << "both servers took " << here.display();
  // The other server, gone, took no socket file of ours with it.
  EXPECT_TRUE(SocketFileExists(here.display()));
}

}  // namespace
}  // namespace airhop::testing
