#include "platform/sync/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

// Two descriptors of one folder stand for two writers: the second waits its bounded time and gives
// up while the first holds the lock, and gets it once the first scope ends.
TEST(FileLock, SecondHolderTimesOutUntilTheFirstScopeEnds) {
  testing::TempSysRoot root;
  const int first = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int second = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    ScopedFileLock held(first, 0);
    ASSERT_TRUE(held.locked());
    ScopedFileLock waiting(second, 20);
    EXPECT_FALSE(waiting.locked());
    EXPECT_EQ(waiting.error(), std::errc::timed_out);
  }
  {
    ScopedFileLock now(second, 0);
    EXPECT_TRUE(now.locked());
  }
  EXPECT_EQ(LockExclusiveWithin(-1, 20), std::errc::bad_file_descriptor);
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace airhop::platform
