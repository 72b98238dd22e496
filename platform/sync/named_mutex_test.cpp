#include "platform/sync/named_mutex.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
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
  ASSERT_TRUE(SysRoot::EnsureSharedDir(SysRoot::LocksDir()));
  const auto target = root.path() / "elsewhere";
  std::filesystem::create_symlink(target, SysRoot::LocksDir() / "Linked");
  NamedMutex m;
  EXPECT_TRUE(m.Create("Global\\Linked"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(NamedMutex::Exists("Linked"));
}

// Every member of the group may write to the locks folder, so a pipe may stand where a lock file
// belongs. Testing and creating the object must answer rather than wait for a writer to that pipe.
TEST(NamedMutex, PipeInPlaceOfTheLockFileIsRefusedWithoutBlocking) {
  TempSysRoot root;
  ASSERT_TRUE(SysRoot::EnsureSharedDir(SysRoot::LocksDir()));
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

TEST(NamedMutex, LocksFolderAndFilesAreForTheirOwnerAndGroupOnly) {
  TempSysRoot root;
  ::umask(077);
  NamedMutex m;
  ASSERT_FALSE(m.Create("Global\\TARVO_Airhop_Setting_Mutex"));
  ::umask(022);
  auto st = std::filesystem::status(SysRoot::LocksDir() / "TARVO_Airhop_Setting_Mutex");
  EXPECT_EQ(st.permissions(), std::filesystem::perms(0660));
  EXPECT_EQ(std::filesystem::status(SysRoot::LocksDir()).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms(03771));
}

// A locks folder that others may write to (made by something else) may hold their files: it is not used.
TEST(NamedMutex, ALocksFolderOthersCanWriteToIsRefused) {
  TempSysRoot root;
  std::filesystem::create_directories(SysRoot::LocksDir());
  ::chmod(SysRoot::LocksDir().c_str(), 01777);
  NamedMutex m;
  EXPECT_TRUE(m.Create("Global\\TARVO_Airhop_Mutex"));
  EXPECT_FALSE(m.is_open());
  EXPECT_TRUE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));  // fails closed: "someone runs"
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

// Runs `body` in a child as uid and gid 65534, with `groups` as its supplementary groups.
int AsUser65534(std::vector<gid_t> groups, std::function<int()> body) {
  ChildProcess child([&] {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    return body();
  });
  return child.Wait();
}

gid_t GroupOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

// A stranger (outside the locks folder's group) can neither make a name exist for everyone nor hold
// a lock that keeps a creator waiting. It cannot open the names' files, yet it sees the names that
// are held, and a file whose holder has ended is no name for it either.
TEST(NamedMutex, AStrangerCanNeitherFakeNorBlockAName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempSysRoot root;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  { NamedMutex left; ASSERT_FALSE(left.Create("Global\\TARVO_Airhop_Mutex")); }  // its file stays behind
  NamedMutex held;
  ASSERT_FALSE(held.Create("Global\\TARVO_Airhop_Inst_Mutex"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess stranger([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    NamedMutex fake;
    if (!fake.Create("Global\\TARVO_Airhop_UnInstall_Mutex") || fake.is_open()) return 91;
    const std::string lock = (SysRoot::LocksDir() / "TARVO_Airhop_Mutex").string();
    const int fd = ::open(lock.c_str(), O_RDONLY);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) return 92;  // would hold every creator up
    if (NamedMutex::Exists("Global\\TARVO_Airhop_Mutex")) return 93;
    if (NamedMutex::Open("Global\\TARVO_Airhop_Inst_Mutex")) return 94;
    (void)!::write(ready[1], "r", 1);
    ::pause();  // keeps whatever it got until killed
    return 0;
  });
  ::close(ready[1]);  // the read below ends when the child does
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "stranger ended with " << stranger.Wait();
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_UnInstall_Mutex"));
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));
  NamedMutex mine;
  bool existed = true;
  EXPECT_FALSE(mine.Create("Global\\TARVO_Airhop_Mutex", &existed));
  EXPECT_FALSE(existed);
  stranger.Kill();
  stranger.Wait();
  ::close(ready[0]);
}

// A member of the folder's group (the desktop user, when the service runs as root) shares every
// name with root both ways, and each can take over the other's file once it is free.
TEST(NamedMutex, AMemberOfTheGroupSharesNamesWithRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempSysRoot root;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  NamedMutex service;
  ASSERT_FALSE(service.Create("Global\\TARVO_Airhop_Inst_Mutex"));
  const gid_t group = GroupOf(SysRoot::LocksDir());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess member([&] {
    if (::setgroups(1, &group) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    if (!NamedMutex::Exists("Global\\TARVO_Airhop_Inst_Mutex")) return 91;
    NamedMutex own;
    bool existed = true;
    if (own.Create("Global\\TARVO_Airhop_Mutex", &existed) || existed) return 92;
    if (GroupOf(SysRoot::LocksDir() / "TARVO_Airhop_Mutex") != group) return 93;
    (void)!::write(ready[1], "r", 1);
    ::pause();
    return 0;
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "member ended with " << member.Wait();
  EXPECT_TRUE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));
  member.Kill();
  member.Wait();
  EXPECT_FALSE(NamedMutex::Exists("Global\\TARVO_Airhop_Mutex"));
  service.Close();
  EXPECT_EQ(AsUser65534({group}, [] {
              NamedMutex m;
              bool existed = true;
              return m.Create("Global\\TARVO_Airhop_Inst_Mutex", &existed) || existed ? 1 : 0;
            }),
            0);
  ::close(ready[0]);
}

// Whether a process may make names: root and members of the locks folder's group may, a user not (yet)
// in the group may not; before the folder exists nobody is refused (Create makes it).
TEST(NamedMutex, OnlyRootAndTheGroupsMembersMayCreateNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempSysRoot root;
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  EXPECT_TRUE(NamedMutex::MayCreateNames());
  { NamedMutex made; ASSERT_FALSE(made.Create("Global\\TARVO_Airhop_Mutex")); }
  EXPECT_TRUE(NamedMutex::MayCreateNames());
  const gid_t group = GroupOf(SysRoot::LocksDir());
  EXPECT_EQ(AsUser65534({group}, [] { return NamedMutex::MayCreateNames() ? 0 : 1; }), 0);
  EXPECT_EQ(AsUser65534({}, [] { return NamedMutex::MayCreateNames() ? 0 : 1; }), 1);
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
