// The test program's process namespace: it sees its own processes and nothing of the machine's.
#include "tests/support/private_processes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>

namespace airhop::testing {
namespace {

std::set<pid_t> ListedProcesses() {
  std::set<pid_t> pids;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) pids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(proc);
  }
  return pids;
}

TEST(PrivateProcessesTest, OnlyTheTestsOwnProcessesAreListed) {
  if (!PrivateProcesses::isolated()) GTEST_SKIP() << "no process namespace here (needs root)";
  // The namespace's first process (this program, waiting) and the test.
  EXPECT_EQ(ListedProcesses(), (std::set<pid_t>{1, ::getpid()}));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/1/exe", ec), std::filesystem::read_symlink("/proc/self/exe", ec));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[1]);
    char c;
    (void)::read(ready[0], &c, 1);  // until the test has looked
    ::_exit(0);
  }
  ::close(ready[0]);
  // The pid a fork gives is the one /proc shows.
  EXPECT_EQ(ListedProcesses(), (std::set<pid_t>{1, ::getpid(), child}));
  ::close(ready[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace airhop::testing
