/*
 * Tests the process list against copies of a dummy program started under chosen names:
 * case-insensitive matching, suspend, resume and kill reaching every match, and another user's
 * process being ignored. It also covers the pkexec request shapes, elevation without consent, the
 * stub elevator and detached spawning. Effects are awaited by polling, since exec and signals do
 * not take effect at once.
 */
#include "platform/process/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/elevator.h"
#include "platform/process/spawn.h"
#include "platform/process/testing/stub_elevator.h"
#include "tests/support/child_process.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using ::airhop::testing::ProcessState;

// Waits (bounded only against a failure) until `check` holds.
template <typename Check>
bool WaitFor(Check check) {
  // The 20 second bound only turns a hang into a failure; the 2 ms step keeps successful waits
  // short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ProcessListTest : public ::testing::Test {
 protected:
  // A running copy of the dummy program under `name`.
  SpawnedProcess Start(const std::string& name) {
    const fs::path program = root_.path() / name;
    // A copy is made once per name, so two starts under one name run the same file and both match
    // it.
    if (!fs::exists(program)) fs::copy_file(DUMMY_PROGRAM, program);
    auto process = SpawnedProcess::Spawn({.program = program});
    EXPECT_TRUE(process.has_value());
    // It is listed once its executable is the copy (after exec).
    EXPECT_TRUE(WaitFor([&] {
      std::error_code ec;
      // Until exec, the child's exe link still points at the test binary, which is not listed
      // under the test name.
      return fs::read_symlink("/proc/" + std::to_string(process->pid()) + "/exe", ec) == program;
    }));
    return std::move(*process);
  }

  ::airhop::testing::TempSysRoot root_;
};

TEST_F(ProcessListTest, NamesMatchWithoutCaseAndActionsReachEveryMatch) {
  SpawnedProcess first = Start("WN511T.exe");
  SpawnedProcess second = Start("WN511T.exe");
  SpawnedProcess other = Start("WGM511.exe");
  CProcessList list;
  EXPECT_EQ(list.Snapshot(), 1);
  EXPECT_EQ(list.Exists("wn511t.EXE"), 1);
  // Matching is on the whole file name: there is no prefix match and no extension stripping.
  EXPECT_EQ(list.Exists("WN511T"), 0);
  EXPECT_EQ(list.Exists("WN511T.exe.bak"), 0);

  EXPECT_EQ(list.SuspendProcess("Wn511t.exe"), 1);
  // A stopped process shows state 'T'; SIGSTOP takes effect asynchronously, so this waits for it.
  EXPECT_TRUE(WaitFor([&] { return ProcessState(first.pid()) == 'T' && ProcessState(second.pid()) == 'T'; }));
  EXPECT_NE(ProcessState(other.pid()), 'T');
  EXPECT_EQ(list.ResumeProcess("WN511T.EXE"), 1);
  EXPECT_TRUE(WaitFor([&] { return ProcessState(first.pid()) != 'T' && ProcessState(second.pid()) != 'T'; }));

  EXPECT_EQ(list.TerminateProcess("wn511t.exe"), 1);
  for (SpawnedProcess* p : {&first, &second}) {
    const ExitStatus status = p->Wait(20000);
    EXPECT_EQ(status.kind, ExitStatus::Kind::kSignaled);
    EXPECT_EQ(status.signal, SIGKILL);
  }
  // Wait(0) timing out shows the differently named process survived the kill.
  EXPECT_EQ(other.Wait(0).kind, ExitStatus::Kind::kTimedOut);

  EXPECT_EQ(list.SuspendProcess("absent.exe"), 0);
  EXPECT_EQ(list.TerminateProcess("absent.exe"), 0);
  // The snapshot is not refreshed by itself: the ended processes are still listed, and acting on them
  // again reaches nothing.
  EXPECT_EQ(list.TerminateProcess("WN511T.exe"), 0);
  other.Kill(SIGKILL);
}

// A process of the same name that belongs to another user is neither listed nor signalled.
TEST_F(ProcessListTest, AnotherUsersProcessIsNeverListedOrSignalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const fs::path program = root_.path() / "QCTRAY.EXE";
  fs::copy_file(DUMMY_PROGRAM, program);
  // Others need read and search rights on the directory so the unprivileged user can exec the copy
  // inside it.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  ::airhop::testing::ChildProcess stranger([&] {
    // The group is changed before the user, because after the uid is dropped setresgid is no
    // longer permitted.
    if (::setresgid(4321, 4321, 4321) != 0 || ::setresuid(4321, 4321, 4321) != 0) return 90;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    return 91;
  });
  CProcessList list;
  ASSERT_TRUE(WaitFor([&] {
    // Seen by the root's eyes through /proc, but not by the list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      // The copy's path finds the stranger's process through /proc, while the list, filtering on
      // the caller's uid, must not show it.
      if (fs::read_symlink(e.path() / "exe", ec) == program) return true;
    }
    return false;
  }));
  list.Snapshot();
  EXPECT_EQ(list.Exists("QCTRAY.EXE"), 0);
  EXPECT_EQ(list.TerminateProcess("QCTRAY.EXE"), 0);
  EXPECT_EQ(list.SuspendProcess("QCTRAY.EXE"), 0);
  stranger.Kill();
}

TEST_F(ProcessListTest, AProgramWithoutAVersionRecordHasNoDescription) {
  EXPECT_FALSE(FileDescriptionOf(DUMMY_PROGRAM).has_value());
  // Only the described program carries a version record; the dummy and a missing file give
  // nothing.
  EXPECT_EQ(FileDescriptionOf(DESCRIBED_PROGRAM), std::optional<std::string>("Netgear Client Utility"));
  EXPECT_FALSE(FileDescriptionOf(root_.path() / "missing").has_value());
}

TEST(Elevator, RootRunsTheProgramItselfAnyoneElseThroughPkexec) {
  // User id 0 gives the direct form. Any other id, here 1000, gives pkexec with the program first
  // and the arguments unchanged, including one that holds a space.
  const SpawnRequest as_root = PkexecElevator::RequestFor("/opt/airhop/KVP_AHFWV", {"-set"}, 0);
  EXPECT_EQ(as_root.program, "/opt/airhop/KVP_AHFWV");
  EXPECT_EQ(as_root.arguments, std::vector<std::string>{"-set"});
  const SpawnRequest as_user = PkexecElevator::RequestFor("/opt/airhop/KVP_AHFWV", {"-set", "x y"}, 1000);
  EXPECT_EQ(as_user.program, "/usr/bin/pkexec");
  EXPECT_EQ(as_user.arguments, (std::vector<std::string>{"/opt/airhop/KVP_AHFWV", "-set", "x y"}));

  PkexecElevator elevator;
  int error = 0;
  EXPECT_FALSE(elevator.Start("relative/KVP_AHFWV", {}, &error));
  EXPECT_EQ(error, EINVAL);
}

// The real path for a desktop user: without an administrator's consent (no authentication agent
// answers here) pkexec ends with its own code and the program never runs.
TEST(Elevator, WithoutConsentTheProgramDoesNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a desktop user";
  if (::access(PkexecElevator::kPkexec, X_OK) != 0) GTEST_SKIP() << "pkexec is not installed";
  ::airhop::testing::TempSysRoot root;
  const fs::path out = root.path() / "ran";
  // The directory is opened to everyone so the unprivileged child could create the marker file if
  // the program ever ran.
  fs::permissions(root.path(), fs::perms::all);
  ::airhop::testing::ChildProcess user([&] {
    if (::setresgid(4321, 4321, 4321) != 0 || ::setresuid(4321, 4321, 4321) != 0) return 90;
    PkexecElevator elevator;
    auto process = elevator.Start(SPAWN_RECORDER, {out.string(), "exit:0"});
    if (!process) return 92;
    const ExitStatus status = process->Wait();
    // The child's exit code carries pkexec's code back; a pkexec that did not exit normally gives
    // 93.
    return status.kind == ExitStatus::Kind::kExited ? status.code : 93;
  });
  const int code = user.Wait();
  // Either pkexec code is accepted, and in both cases the marker file must not exist.
  EXPECT_TRUE(code == Elevator::kDismissed || code == Elevator::kNotAuthorized) << code;
  EXPECT_FALSE(fs::exists(out));
}

TEST(StubElevator, RecordsAndRunsOrPlaysPkexecFailing) {
  ::airhop::testing::TempSysRoot root;
  const fs::path out = root.path() / "ran";
  platform::testing::StubElevator stub;
  auto ran = stub.Start(SPAWN_RECORDER, {out.string(), "exit:5"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->Wait(20000).code, 5);
  EXPECT_TRUE(fs::exists(out));

  // After FailWith, the call is still recorded but the started process exits with 126.
  stub.FailWith(126, SPAWN_RECORDER);
  auto refused = stub.Start("/opt/airhop/KVP_AHFWV", {"-block"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Wait(20000).code, 126);
  // After FailToStart, Start gives nothing and ENOENT but still records the call, which makes
  // three calls in all.
  stub.FailToStart();
  int error = 0;
  EXPECT_FALSE(stub.Start("/opt/airhop/KVP_AHFWV", {"-set"}, &error));
  EXPECT_EQ(error, ENOENT);
  ASSERT_EQ(stub.calls().size(), 3u);
  EXPECT_EQ(stub.calls()[1].arguments, std::vector<std::string>{"-block"});
}

TEST(SpawnDetached, TheChildLeadsItsOwnSessionAndIsReaped) {
  ::airhop::testing::TempSysRoot root;
  const fs::path out = root.path() / "ran";
  ASSERT_TRUE(SpawnedProcess::SpawnDetached({.program = SPAWN_RECORDER, .arguments = {out.string(), "hang"}}));
  std::string pid_text;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
  pid_t child = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::error_code ec;
      // The detached child is told apart from other recorders by a session that differs from the
      // test's own.
      if (fs::read_symlink(e.path() / "exe", ec) == fs::path(SPAWN_RECORDER) &&
          ::getsid(std::stoi(e.path().filename().string())) != ::getsid(0)) {
        child = std::stoi(e.path().filename().string());
        return true;
      }
    }
    return false;
  }));
  // A session leader's session id equals its own pid.
  EXPECT_EQ(::getsid(child), child);
  ::kill(child, SIGKILL);
  // The caller's reaper collects it: it does not stay a zombie.
  EXPECT_TRUE(WaitFor([&] { return ProcessState(child) == 0; }));
}

}  // namespace
}  // namespace airhop::platform
