#include "setup/engine/setup_mutex.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// `body` as the user nobody in nobody's group only: no member of the suite's group.
int AsNobody(const std::function<int()>& body) {
  airhop::testing::ChildProcess child([&] {
    const gid_t groups[] = {kNobody};
    if (::setgroups(1, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 90;
    return body();
  });
  return child.Wait();
}

// Before an installation a desktop user can make no machine-wide names: a name nobody holds lets it
// go on, one that a program of the suite holds keeps it away, and nothing is held either way.
TEST(SetupMutexTest, AUserWhoCanMakeNoNamesGoesOnOnlyWhenTheNameIsFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing a desktop user needs root";
  airhop::testing::TempSysRoot root;
  fs::permissions(root.path(), fs::perms(0755));

  struct Case {
    const char* name;
    bool locks_folder;  // root made the machine-wide folder (the service or an installer ran)
    bool held;          // root's program holds the name
    bool left;          // a program of the suite held it and ended: its lock file stays
    int expected;       // 1 go on, 0 stay away
  };
  for (const Case& c : {Case{"no folder yet", false, false, false, 1}, Case{"folder, name free", true, false, false, 1},
                        Case{"lock file left by an ended holder", true, false, true, 1},
                        Case{"name held by root", true, true, false, 0}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path() / "run");
    platform::NamedMutex holder;
    if (c.locks_folder) ASSERT_TRUE(platform::SysRoot::EnsureSharedDir(platform::SysRoot::LocksDir()));
    if (c.held || c.left) ASSERT_FALSE(holder.Create("Global\\TARVO_Airhop_Mutex"));
    if (c.left) holder.Close();
    EXPECT_EQ(AsNobody([] {
                platform::NamedMutex mutex;
                const bool go_on = CreateSetupMutex(&mutex, "Global\\TARVO_Airhop_Mutex");
                return go_on && !mutex.is_open() ? 1 : go_on ? 2 : 0;
              }),
              c.expected);
  }
}

// Who can make names takes them for real, and a second creator is refused.
TEST(SetupMutexTest, AMemberTakesTheNameAndASecondCreatorIsRefused) {
  airhop::testing::TempSysRoot root;
  platform::NamedMutex first, second;
  EXPECT_TRUE(CreateSetupMutex(&first, "Global\\TARVO_Airhop_Inst_Mutex"));
  EXPECT_TRUE(first.is_open());
  EXPECT_FALSE(CreateSetupMutex(&second, "Global\\TARVO_Airhop_Inst_Mutex"));
  EXPECT_FALSE(second.is_open());
  first.Close();
  EXPECT_TRUE(CreateSetupMutex(&second, "Global\\TARVO_Airhop_Inst_Mutex"));
}

}  // namespace
}  // namespace airhop::setup
