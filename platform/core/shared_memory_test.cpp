/*
 * Tests SharedMemory, each from its own testing::TempSysRoot: a new object is zero filled and mode
 * 0600, a second open joins a live one, an object with no holder starts afresh, and bad sizes,
 * names and folders are refused.
 */
#include "platform/core/shared_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

TEST(SharedMemory, CreatesZeroFilledOwnerOnlyAndJoinsALiveObject) {
  testing::TempSysRoot root;
  SharedMemory first;
  // An empty error_code converts to false, so ASSERT_FALSE here asserts that Open succeeded.
  ASSERT_FALSE(first.Open("ring", 4096));
  EXPECT_TRUE(first.created());
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(first.data()[i], 0);
  first.data()[7] = 42;

  struct stat st {};
  ASSERT_EQ(::stat((SysRoot::SharedMemoryDir() / "ring").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SharedMemory second;
  ASSERT_FALSE(second.Open("ring", 4096));
  EXPECT_FALSE(second.created());
  // `first` still holds the object, so `second` maps the same bytes and sees the 42.
  EXPECT_EQ(second.data()[7], 42);
}

TEST(SharedMemory, AnObjectWithNoLiveHolderStartsAfresh) {
  testing::TempSysRoot root;
  {
    SharedMemory gone;
    ASSERT_FALSE(gone.Open("ring", 64));
    gone.data()[0] = 1;
  }
  SharedMemory again;
  ASSERT_FALSE(again.Open("ring", 64));
  EXPECT_TRUE(again.created());
  EXPECT_EQ(again.data()[0], 0);
}

TEST(SharedMemory, WrongSizeAndMissingObjectAreErrors) {
  testing::TempSysRoot root;
  SharedMemory holder;
  ASSERT_FALSE(holder.Open("ring", 64));
  SharedMemory other;
  // `holder`'s shared lock makes the exclusive try fail, and the file's 64 bytes differ from 128,
  // giving file_exists.
  EXPECT_EQ(other.Open("ring", 128), std::make_error_code(std::errc::file_exists));
  EXPECT_FALSE(other.is_open());
  EXPECT_EQ(other.Open("absent", 64, SharedMemory::Mode::kOpenExisting),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // The '/' fails IsSafeObjectName before any folder is touched.
  EXPECT_EQ(other.Open("../escape", 64), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(other.Open("ring", 0), std::make_error_code(std::errc::invalid_argument));
}

// The user's folder lies in a folder every user may write to, so another user could have made it
// first: objects go only into a folder that is the caller's own and closed to everyone else.
TEST(SharedMemory, AFolderThatIsNotTheUsersOwnIsRefused) {
  struct Case {
    const char* what;
    unsigned mode;
    bool otherOwner;
    bool opens;
  } cases[] = {
      {"own folder, owner only", 0700, false, true},
      {"own folder, open to all", 0777, false, false},
      {"own folder, group may enter", 0750, false, false},
      {"another user's folder", 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Handing a folder to another owner needs chown as root; other users skip that case.
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can hand a folder to someone else
    testing::TempSysRoot root;
    const fs::path mine = root.path() / "run/airhop/shm" / std::to_string(::getuid());
    fs::create_directories(mine);
    ASSERT_EQ(::chmod(mine.c_str(), c.mode), 0);
    if (c.otherOwner) ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    SharedMemory ring;
    const std::error_code error = ring.Open("ring", 64);
    EXPECT_EQ(!error, c.opens) << error.message();
    EXPECT_EQ(ring.is_open(), c.opens);
    // Open refuses the folder before it creates anything, so no object file may appear.
    if (!c.opens) EXPECT_FALSE(fs::exists(mine / "ring"));
  }
}

TEST(SharedMemory, TwoProcessesShareTheBytes) {
  testing::TempSysRoot root;
  SharedMemory mine;
  ASSERT_FALSE(mine.Open("shared", 16));
  // kOpenExisting succeeds only because `mine` still holds its lock; exit codes 2 and 3 tell which
  // check failed.
  testing::ChildProcess child([] {
    SharedMemory theirs;
    if (theirs.Open("shared", 16, SharedMemory::Mode::kOpenExisting)) return 2;
    if (theirs.created()) return 3;
    std::memcpy(theirs.data(), "hello", 5);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_EQ(std::memcmp(mine.data(), "hello", 5), 0);
}

}  // namespace
}  // namespace airhop::platform
