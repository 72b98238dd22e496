// Starting a program as the desktop user from root: it runs with the user's ids, and a drop of root
// that did not wholly take starts nothing.
#include "platform/process/run_as_user.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/wait_until.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;  // an account every Debian system has, group nogroup (65534)
constexpr int kArrangementFailed = 99;

// In the calling thread (and what it forks): setgid answers success and changes nothing, as a
// faulty or hostile filter could. A drop that trusts the call's answer keeps root's group.
bool SetgidDoesNothing() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setgid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // "succeeded"
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(StartAsUser, StartsTheProgramAsTheUserOrNothingAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  airhop::testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);  // the user's program writes below it
  const fs::path records = root.path() / "records";
  fs::create_directories(records);
  ::chmod(records.c_str(), 01777);
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // in a child, before it calls StartAsUser
    bool starts;
  };
  const Case cases[] = {
      {"root with its ordinary rights", [] { return true; }, true},
      // The uid drops and setuid(0) fails as it should; only the group is still root's.
      {"a gid change that does nothing", SetgidDoesNothing, false},
      // Capabilities kept across setuid: setuid(0) would make the program root again.
      {"root whose capabilities survive setuid",
       [] { return ::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) == 0; }, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path record = records / std::to_string(index++);
    UserProgram request;
    request.uid = kNobody;
    request.program = "/bin/sh";
    request.arguments = {"-c", "echo \"$(id -u) $(id -g)\" > " + record.string()};
    // StartAsUser forks the program's process from the arranged thread itself, so every thread of
    // that process (a sanitizer's own too) carries the arrangement.
    airhop::testing::ChildProcess child([&] {
      if (!c.arrange()) return kArrangementFailed;
      std::string failure;
      if (StartAsUser(request, &failure)) return 0;
      return failure.rfind("could not start as the user", 0) == 0 ? 1 : 2;
    });
    const int code = child.Wait();
    if (code == kArrangementFailed) GTEST_SKIP() << "cannot set up: " << c.what;
    if (!c.starts) {
      EXPECT_EQ(code, 1);
      // A refusal is reported only after the process that would have run the program ended.
      EXPECT_FALSE(fs::exists(record)) << "the program ran";
      continue;
    }
    ASSERT_EQ(code, 0);
    std::string line;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         line.empty() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(record);
      std::getline(in, line);
    }
    EXPECT_EQ(line, "65534 65534");
  }
}

// A short query run as the user for what it prints: its output only when it ended well within the
// bounds; a command that overruns them is ended with everything it started.
TEST(OutputAsUser, ThePrintedOutputOfACommandThatEndedWellWithinItsBounds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  airhop::testing::TempSysRoot root;
  ::chmod(root.path().c_str(), 0755);
  const fs::path records = root.path() / "records";
  fs::create_directories(records);
  ::chmod(records.c_str(), 01777);
  Account nobody;
  ASSERT_TRUE(LookUpAccount(std::to_string(kNobody), &nobody));
  const fs::path started = records / "started";
  constexpr auto kBound = std::chrono::seconds(60);  // ends a failure only
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds timeout;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"it prints as the user, its errors left out", "id -u; id -g; echo oops >&2", kBound, "65534\n65534\n"},
      {"it fails", "echo half; exit 3", kBound, std::nullopt},
      {"it prints too much",
       "sleep 600 & echo $! > " + started.string() + "; while :; do echo 0123456789abcdef; done", kBound, std::nullopt},
      {"it runs past its time", "sleep 600", std::chrono::milliseconds(200), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserCommand command{.program = "/bin/sh", .arguments = {"-c", c.script}, .environment = {"PATH=/usr/bin:/bin"},
                        .timeout = c.timeout, .output_limit = 4096};
    EXPECT_EQ(OutputAsUser(nobody, command), c.output);
  }
  // What the command that printed too much had started went with it.
  std::ifstream in(started);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(airhop::testing::WaitUntil(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        return !std::getline(stat, text) || text.find(") Z") != std::string::npos;
      },
      kBound));

  UserCommand refused{.program = "/bin/true"};
  Account root_account;
  EXPECT_EQ(OutputAsUser(root_account, refused), std::nullopt) << "run as root";
  EXPECT_EQ(OutputAsUser(nobody, UserCommand{.program = "/nonexistent/program"}), std::nullopt);
}

}  // namespace
}  // namespace airhop::platform
