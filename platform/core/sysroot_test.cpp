#include "platform/core/sysroot.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SysRoot, PathsLiveBelowTheRootWithTheirModes) {
  testing::TempSysRoot root;
  EXPECT_EQ(SysRoot::InstallDir(), root.path() / "opt/airhop");
  EXPECT_EQ(SysRoot::RegistryDir(), root.path() / "var/lib/airhop/registry");
  fs::path shm = SysRoot::SharedMemoryDir();
  EXPECT_EQ(shm.parent_path(), root.path() / "run/airhop/shm");
  EXPECT_EQ(ModeOf(shm), 0700u);
  EXPECT_EQ(ModeOf(shm.parent_path()), 03771u);
  EXPECT_EQ(SysRoot::WindowSocketsDir(), root.path() / "run/airhop/sock" / std::to_string(::geteuid()));
  EXPECT_EQ(ModeOf(SysRoot::WindowSocketsDir()), 0700u);
  EXPECT_EQ(ModeOf(SysRoot::SocketsDir()), 03771u);
  fs::path tmp = SysRoot::UserTempDir();
  EXPECT_EQ(tmp.parent_path(), root.path() / "tmp");
  EXPECT_EQ(ModeOf(tmp), 0700u);
}

TEST(SysRoot, EnsureDirRefusesALinkInPlaceOfTheFolder) {
  testing::TempSysRoot root;
  fs::create_directories(root.path() / "elsewhere");
  fs::create_directories(root.path() / "run");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "run/airhop");
  EXPECT_FALSE(SysRoot::EnsureDir(root.path() / "run/airhop", 01777));
  EXPECT_TRUE(SysRoot::EnsureDir(root.path() / "run/other", 01777));
  EXPECT_EQ(ModeOf(root.path() / "run/other"), 01777u);
}

// A shared folder that others can write to, or that is a link, may already hold their objects; a
// user's folder in it that is not the user's own and private may be someone else's.
TEST(SysRoot, SharedAndUserFoldersThatOthersCouldHaveFilledAreRefused) {
  testing::TempSysRoot root;
  const fs::path sock = SysRoot::SocketsDir();
  fs::create_directories(sock);
  ASSERT_EQ(::chmod(sock.c_str(), 01777), 0);
  EXPECT_FALSE(SysRoot::EnsureSharedDir(sock));
  EXPECT_FALSE(SysRoot::EnsureDir(sock, 01777));  // the shared folders are never made otherwise
  EXPECT_TRUE(SysRoot::WindowSocketsDir().empty());
  ASSERT_EQ(::chmod(sock.c_str(), 03770), 0);
  const fs::path mine = SysRoot::WindowSocketsDir();
  ASSERT_FALSE(mine.empty());
  ASSERT_EQ(::chmod(mine.c_str(), 0750), 0);
  EXPECT_TRUE(SysRoot::WindowSocketsDir().empty());
  ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
  if (::geteuid() == 0) {  // a folder another member made first
    ASSERT_EQ(::chown(mine.c_str(), 12345, 12345), 0);
    EXPECT_TRUE(SysRoot::WindowSocketsDir().empty());
  }
  fs::remove_all(sock);
  fs::create_directory_symlink(root.path(), sock);
  EXPECT_FALSE(SysRoot::EnsureSharedDir(sock));
}

TEST(SysRoot, UserTempDirRefusesAFolderOthersCanReach) {
  testing::TempSysRoot root;
  fs::path tmp = SysRoot::UserTempDir();
  ASSERT_FALSE(tmp.empty());
  ASSERT_EQ(::chmod(tmp.c_str(), 0755), 0);
  EXPECT_TRUE(SysRoot::UserTempDir().empty());
  ASSERT_EQ(::chmod(tmp.c_str(), 0700), 0);
  EXPECT_EQ(SysRoot::UserTempDir(), tmp);
  if (::geteuid() == 0) {  // a folder another user made first
    ASSERT_EQ(::chown(tmp.c_str(), 12345, 12345), 0);
    EXPECT_TRUE(SysRoot::UserTempDir().empty());
  }
  fs::remove_all(tmp);
  fs::create_directory_symlink(root.path(), tmp);
  EXPECT_TRUE(SysRoot::UserTempDir().empty());
}

// Folders and lock files root made before the group airhop existed go to the group once it does;
// what is not root's, and what a link points at, stays as it is.
TEST(SysRoot, SharedFoldersMadeBeforeTheGroupAreGivenToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners and mounting need root";
  testing::TempSysRoot root;
  ASSERT_FALSE(::getgrnam("airhop")) << "the machine has a group airhop: nothing to show";
  ASSERT_TRUE(SysRoot::EnsureSharedDir(SysRoot::LocksDir()));
  ASSERT_TRUE(SysRoot::EnsureSharedDir(SysRoot::SocketsDir()));
  const fs::path locks = SysRoot::LocksDir();
  std::ofstream(locks / "TARVO_Airhop_Mutex").close();
  ::chmod((locks / "TARVO_Airhop_Mutex").c_str(), 0660);
  std::ofstream(locks / "users").close();
  ASSERT_EQ(::chown((locks / "users").c_str(), 65534, 65534), 0);
  std::ofstream(root.path() / "target").close();
  fs::create_symlink(root.path() / "target", locks / "link");
  // A group file of the test's own, bound over /etc/group in a mount namespace of a child.
  std::stringstream group;
  group << std::ifstream("/etc/group").rdbuf() << "airhop:x:4242:\n";
  std::ofstream(root.path() / "group") << group.str();
  testing::ChildProcess child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((root.path() / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      return 90;
    }
    return SysRoot::AdoptSharedDirsGroup() ? 0 : 1;
  });
  ASSERT_EQ(child.Wait(), 0);
  auto group_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_gid;
  };
  EXPECT_EQ(group_of(locks), 4242u);
  EXPECT_EQ(ModeOf(locks), 03771u);
  EXPECT_EQ(group_of(SysRoot::SocketsDir()), 4242u);
  EXPECT_EQ(group_of(locks / "TARVO_Airhop_Mutex"), 4242u);
  EXPECT_EQ(ModeOf(locks / "TARVO_Airhop_Mutex"), 0660u);
  EXPECT_EQ(group_of(locks / "users"), 65534u);
  EXPECT_EQ(group_of(locks / "link"), 0u);
  EXPECT_EQ(group_of(root.path() / "target"), 0u);
}

TEST(SysRoot, ObjectNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {{"RVCGLOBALLOG", true}, {"Global\\KVP_AH", true}, {"", false}, {".", false}, {"..", false},
               {"a/b", false},         {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
               {std::string("a\0b", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeObjectName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace airhop::platform
