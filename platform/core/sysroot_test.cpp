#include "platform/core/sysroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
