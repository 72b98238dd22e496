// The key plugged in after the install: the service installed from the key's FAT image notices the
// key's volume mounted and starts the installed main program as the console user, in that user's
// session (display, runtime folder); the program streams to the projector the key names, and ends
// when the key is pulled.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/install_paths.h"
#include "setup/installer/projecting_install_test_fixture.h"
#include "tests/support/install_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using airhop::testing::InstallFixture;
using airhop::testing::kInstallTestUser;
using airhop::testing::ReadWholeFile;
using airhop::testing::WaitUntil;


// A line of /proc/<pid>/status as numbers ("Uid:", "Gid:", "Groups:").
std::vector<unsigned> StatusNumbers(pid_t pid, const std::string& field) {
  std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) != 0) continue;
    std::istringstream numbers(line.substr(field.size()));
    std::vector<unsigned> out;
    for (unsigned n = 0; numbers >> n;) out.push_back(n);
    return out;
  }
  return {};
}

// A NUL-separated file of /proc/<pid> ("cmdline", "environ") as its strings.
std::vector<std::string> ProcStrings(pid_t pid, const char* file) {
  const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, '\0');) out.push_back(item);
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Waits, bounded, for a child of this process (adopted) to end; its exit code, or -signal; nothing
// when it did not end in time.
std::optional<int> WaitEnded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

class KeyArrivalStartTest : public ProjectingInstallTest {};

TEST_F(KeyArrivalStartTest, TheKeyPluggedInAfterTheInstallStartsTheMainProgramAsTheConsoleUserAndItStreams) {
  Prepare({}, /*key_on_fat=*/true);
  if (HasFatalFailure()) return;
  InstallFixture& machine = this->machine();
  const passwd* user = ::getpwuid(kInstallTestUser);
  ASSERT_NE(user, nullptr);
  const gid_t user_group = user->pw_gid;
  // The desktop user's session is the fixture's. No active seat is recorded in the root: the console
  // user is the one the install names (the desktop user who asked for it).
  const fs::path runtime = machine.RuntimeFolder();

  const auto install = machine.RunInstaller({"/autorun"}, {.answers = "ok,ok", .display = projectors().display()});
  ASSERT_EQ(install.exit_code, 0) << install.errors;
  ASSERT_TRUE(install.copy_started) << install.errors;
  // The install's own start only: the service came up with the key in, which is no arrival.
  ASSERT_EQ(machine.AdoptedChildren(kMainProgram).size(), 1u) << install.errors;
  // The main program the install started ends, and the presenter pulls the key.
  StopMainProgram();
  ASSERT_TRUE(machine.PullKey()) << machine.error();
  const fs::path main_program = InstallPaths::InstallDir() / kMainProgram;
  // Nothing runs (or ran and ended: the service's programs are adopted here) until the key comes.
  ASSERT_TRUE(machine.AdoptedChildren(kMainProgram).empty());
  ASSERT_TRUE(InstallFixture::ProcessesRunning(main_program).empty());

  ASSERT_TRUE(machine.PlugInKey()) << machine.error();
  std::vector<pid_t> running;
  // A process shows the program as its executable a moment before its arguments and environment
  // are in place: it counts once its exec is complete.
  ASSERT_TRUE(WaitUntil(
      [&] {
        running = InstallFixture::ProcessesRunning(main_program);
        return !running.empty() && !ProcStrings(running[0], "cmdline").empty();
      },
      60s))
      << "the key's arrival started no main program";
  ASSERT_EQ(running.size(), 1u);
  const pid_t main = running[0];
  EXPECT_EQ(ProcStrings(main, "cmdline"),
            (std::vector<std::string>{main_program.string(), "/DEV_ARRVAL", "/DRIVE", "E:"}));
  // As the console user, never root: every id, and the user's groups, the suite's group included
  // (the user joined it at the install; the service's start has it before the next login).
  EXPECT_EQ(StatusNumbers(main, "Uid:"), std::vector<unsigned>(4, kInstallTestUser));
  EXPECT_EQ(StatusNumbers(main, "Gid:"), std::vector<unsigned>(4, user_group));
  const group* suite = ::getgrnam("airhop");
  ASSERT_NE(suite, nullptr);
  const std::vector<unsigned> groups = StatusNumbers(main, "Groups:");
  EXPECT_NE(std::find(groups.begin(), groups.end(), suite->gr_gid), groups.end());
  // In the user's session: the display the install recorded and the user's runtime folder.
  const std::vector<std::string> environment = ProcStrings(main, "environ");
  EXPECT_TRUE(Has(environment, "DISPLAY=" + projectors().display())) << ::testing::PrintToString(environment);
  EXPECT_TRUE(Has(environment, "XDG_RUNTIME_DIR=" + runtime.string())) << ::testing::PrintToString(environment);

  SeeTheMainProgramStreamAskingNothing();
  if (HasFatalFailure()) return;
  // Started once: the one that streams is the only main program that ran since the key came.
  const auto adopted = machine.AdoptedChildren(kMainProgram);
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted[0].pid, main);

  ASSERT_TRUE(machine.PullKey()) << machine.error();
  EXPECT_EQ(WaitEnded(main, 60s), std::optional<int>(0)) << "the main program outlived the key";
}

}  // namespace
}  // namespace airhop::setup
