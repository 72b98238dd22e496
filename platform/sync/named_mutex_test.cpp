#include "platform/sync/named_mutex.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/core/sysroot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

using testing::ChildProcess;
using testing::TempSysRoot;

TEST(NamedMutex, ExistsWhileAnyHandleIsOpenAndGlobalPrefixNamesTheSameObject) {
  TempSysRoot root;
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));

  NamedMutex first;
  bool existed = true;
  ASSERT_FALSE(first.Create("Global\\TARVO_Airhop_Mutex", &existed));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(NamedMutex::Exists("TARVO_Airhop_Mutex"));
  EXPECT_TRUE(NamedMutex::Exists("Local\\TARVO_Airhop_Mutex"));
  EXPECT_FALSE(NamedMutex::Exists("Global\\tarvo_airhop_mutex"));  // object names keep their case

  NamedMutex second;
  ASSERT_FALSE(second.Create("TARVO_Airhop_Mutex", &existed));
  EXPECT_TRUE(existed);

  first.Close();
  EXPECT_TRUE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));  // the second handle keeps it
  second.Close();
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));
  EXPECT_EQ(NamedMutex::Open("Global\\TARVO_Airhop_Mutex"), std::errc::no_such_file_or_directory);

  // Closed for good: a new creator sees it as new again.
  NamedMutex third;
  ASSERT_FALSE(third.Create("Global\\TARVO_Airhop_Mutex", &existed));
  EXPECT_FALSE(existed);
}

TEST(NamedMutex, RejectsNamesThatAreNoFileNameAndNeverFollowLinks) {
  TempSysRoot root;
  for (const char* bad : {"", "Global\\", "a/b", "Global\\..", "."}) {
    NamedMutex m;
    EXPECT_EQ(m.Create(bad), std::errc::invalid_argument) << bad;
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(NamedMutex::Open(bad), std::errc::invalid_argument) << bad;
  }
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::LocksDir(), 01777));
  const auto target = root.path() / "elsewhere";
  std::filesystem::create_symlink(target, SysRoot::LocksDir() / "Linked");
  NamedMutex m;
  EXPECT_TRUE(m.Create("Global\\Linked"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(NamedMutex::Exists("Linked"));
}

// The locks folder is writable by every user, so a pipe may stand where a lock file belongs. Testing
// and creating the object must answer rather than wait for a writer to that pipe.
TEST(NamedMutex, PipeInPlaceOfTheLockFileIsRefusedWithoutBlocking) {
  TempSysRoot root;
  ASSERT_TRUE(SysRoot::EnsureDir(SysRoot::LocksDir(), 01777));
  ASSERT_EQ(::mkfifo((SysRoot::LocksDir() / "TARVO_Airhop_Mutex").c_str(), 0666), 0);
  ChildProcess child([] {
    ::alarm(10);  // ends the child if it blocks
    if (NamedMutex::Open("Global\\TARVO_Airhop_Mutex") != std::errc::invalid_argument) return 1;
    if (NamedMutex::Exists("TARVO_Airhop_Mutex")) return 2;
    NamedMutex m;
    if (m.Create("Global\\TARVO_Airhop_Mutex") != std::errc::invalid_argument || m.is_open()) return 3;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(NamedMutex, LockFileIsReadableByOtherUsers) {
  TempSysRoot root;
  ::umask(077);
  NamedMutex m;
  ASSERT_FALSE(m.Create("Global\\TARVO_Airhop_Setting_Mutex"));
  ::umask(022);
  auto st = std::filesystem::status(SysRoot::LocksDir() / "TARVO_Airhop_Setting_Mutex");
  EXPECT_EQ(st.permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(std::filesystem::status(SysRoot::LocksDir()).permissions(), std::filesystem::perms(01777));
}

// Another process's handle counts, and the kernel drops it when that process is killed.
TEST(NamedMutex, HolderInAnotherProcessAndItsCrash) {
  TempSysRoot root;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess child([&] {
    NamedMutex m;
    bool existed = true;
    if (m.Create("Global\\TARVO_Airhop_UnInstall_Mutex", &existed) || existed) return 1;
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) return 2;
    ::pause();  // held until killed
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(NamedMutex::Exists("Global\\TARVO_Airhop_UnInstall_Mutex"));
  NamedMutex mine;
  bool existed = false;
  ASSERT_FALSE(mine.Create("TARVO_Airhop_UnInstall_Mutex", &existed));
  EXPECT_TRUE(existed);
  mine.Close();

  child.Kill();
  EXPECT_EQ(child.Wait(), -SIGKILL);
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_UnInstall_Mutex"));
  ::close(ready[0]);
  ::close(ready[1]);
}

// A mutex that another user cannot open counts as existing for that user, as access denied does for
// the Windows callers.
TEST(NamedMutex, AccessDeniedCountsAsExisting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  TempSysRoot root;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  NamedMutex held;
  ASSERT_FALSE(held.Create("Global\\TARVO_Airhop_Mutex"));
  std::filesystem::permissions(SysRoot::LocksDir() / "TARVO_Airhop_Mutex", std::filesystem::perms(0600));
  const uid_t uid = nobody->pw_uid;
  ChildProcess child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(uid) != 0) return 90;
    if (NamedMutex::Open("Global\\TARVO_Airhop_Mutex") != std::errc::permission_denied) return 91;
    if (!NamedMutex::Exists("Global\\TARVO_Airhop_Mutex")) return 92;
    if (NamedMutex::Exists("Global\\TARVO_Other_Mutex")) return 93;
    NamedMutex mine;  // the user's own objects work in the shared folder
    bool existed = true;
    if (mine.Create("Global\\TARVO_Other_Mutex", &existed) || existed) return 94;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// Of simultaneous creators exactly one sees the object as new, even while others keep testing it.
TEST(NamedMutex, SimultaneousCreatorsSeeExactlyOneNewObject) {
  TempSysRoot root;
  constexpr int kCreators = 6;
  constexpr int kRounds = 150;
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop.load()) NamedMutex::Exists("Global\\Race");
  });
  std::atomic<int> fresh{0};
  std::atomic<int> failures{0};
  std::vector<int> fresh_per_round;
  std::barrier sync(kCreators, [&]() noexcept {
    fresh_per_round.push_back(fresh.exchange(0));
  });
  std::vector<std::thread> creators;
  for (int t = 0; t < kCreators; ++t) {
    creators.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        NamedMutex m;
        bool existed = true;
        if (m.Create("Global\\Race", &existed)) {
          failures.fetch_add(1);
        } else if (!existed) {
          fresh.fetch_add(1);
        }
        sync.arrive_and_wait();  // all handles of this round are open; the completion counts them
        m.Close();
        sync.arrive_and_wait();  // all closed before the next round
      }
    });
  }
  for (auto& t : creators) t.join();
  stop = true;
  prober.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(fresh_per_round.size(), 2u * kRounds);
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(fresh_per_round[2 * round], 1) << "round " << round;
    EXPECT_EQ(fresh_per_round[2 * round + 1], 0) << "round " << round;
  }
}

}  // namespace
}  // namespace airhop::platform
