// The supervisor airhop_scm as its clients see it: a process of its own below a test root, driven
// through ScmClient, running small shell services.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/reg_key.h"
#include "platform/services/scm_client.h"
#include "platform/services/service_keys.h"
#include "tests/support/child_process.h"
#include "tests/support/supervisor_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using testing::SupervisorProcess;
using testing::TempSysRoot;

// Writes its name to the log, reports ready, then waits to be stopped.
std::vector<std::string> ReadyService(const std::string& name, const fs::path& log) {
  // Under sh -c the arguments after the script become $0 (the name) and $1 (the log path); the
  // line written to descriptor 3 is the ready report, and exec makes the stop signal reach sleep
  // itself, which the tests read back as exit code 128 plus SIGTERM.
  return {"/bin/sh", "-c", "echo \"$0\" >> \"$1\"; echo 1 >&3; exec sleep 600", name, log.string()};
}

// Defaults give an own-process service that is started on demand and has no dependencies.
ServiceConfig Config(const std::string& name, std::vector<std::string> command, std::vector<std::string> depend_on = {},
                     std::uint32_t type = kServiceWin32OwnProcess, std::uint32_t start = kServiceDemandStart) {
  ServiceConfig c;
  c.name = name;
  c.command = std::move(command);
  c.depend_on = std::move(depend_on);
  c.type = type;
  c.start = start;
  return c;
}

// Polls until the service is in `state`; the deadline only bounds a failure.
bool WaitForState(ScmClient& scm, const std::string& name, ServiceState state, ServiceStatus* last = nullptr) {
  // Thirty seconds only bound a failing run; a passing one returns as soon as the state matches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ServiceStatus status;
  while (std::chrono::steady_clock::now() < deadline) {
    // A failing Query, such as for a service not yet created or already removed, does not end the
    // wait; polling continues until the deadline.
    if (scm.Query(name, &status) == scm_error::kSuccess && status.state == state) {
      if (last != nullptr) *last = status;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A missing file yields no lines, because neither the stream nor getline reads anything.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SupervisorTest, WhatAServiceDependsOnStartsFirstAndItsDependentsStopFirst) {
  TempSysRoot root;
  SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  ScmClient scm;
  const fs::path log = root.path() / "started";
  ASSERT_EQ(scm.Create(Config("Base", ReadyService("Base", log))), 0u);
  // Middle names its dependency as "base", so dependency names are matched without regard to case,
  // as Start("top") below also relies on.
  ASSERT_EQ(scm.Create(Config("Middle", ReadyService("Middle", log), {"base"})), 0u);
  ASSERT_EQ(scm.Create(Config("Top", ReadyService("Top", log), {"Middle"})), 0u);
  // Creating a second service under a name already in use is refused.
  ASSERT_EQ(scm.Create(Config("Top", ReadyService("Top", log))), scm_error::kServiceExists);

  std::vector<std::string> names;
  ASSERT_EQ(scm.EnumDependents("Base", false, &names), 0u);
  // With false, both dependents are listed even though none runs yet; Top comes before Middle
  // because it depends on Middle.
  EXPECT_EQ(names, (std::vector<std::string>{"Top", "Middle"}));  // stop order: every one before its dependency

  // Starting Top starts Base and Middle first, and the log order shows that each dependency's
  // process ran before the process of its dependent.
  ASSERT_EQ(scm.Start("top"), 0u);
  EXPECT_TRUE(WaitForState(scm, "Top", ServiceState::kRunning));
  EXPECT_EQ(Lines(log), (std::vector<std::string>{"Base", "Middle", "Top"}));
  EXPECT_EQ(scm.Start("Middle"), scm_error::kServiceAlreadyRunning);
  ASSERT_EQ(scm.EnumDependents("Base", true, &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Top", "Middle"}));

  // Base cannot stop while Middle and Top, which depend on it, are still running.
  EXPECT_EQ(scm.Stop("Base"), scm_error::kDependentServicesRunning);
  // Stopping in the listed order stops each service before the service it depends on.
  for (const char* name : {"Top", "Middle", "Base"}) {
    ASSERT_EQ(scm.Stop(name), 0u) << name;
    ServiceStatus status;
    ASSERT_TRUE(WaitForState(scm, name, ServiceState::kStopped, &status)) << name;
    EXPECT_EQ(status.exit_code, 128u + SIGTERM) << name;
  }
  // A second Stop on a service that has already stopped is refused.
  EXPECT_EQ(scm.Stop("Base"), scm_error::kServiceNotActive);
}

TEST(SupervisorTest, AServiceThatNeverReportsReadyOrIgnoresTheStopIsKilled) {
  TempSysRoot root;
  // Short start and stop timeouts keep the waits for Mute and Stubborn brief.
  SupervisorProcess supervisor({"--start-timeout-ms", "300", "--stop-timeout-ms", "300"});
  ASSERT_TRUE(supervisor.ok());
  ScmClient scm;
  ASSERT_EQ(scm.Create(Config("Mute", {"/bin/sh", "-c", "exec sleep 600"})), 0u);
  // trap '' TERM makes the shell ignore the stop signal, and the loop keeps that shell alive
  // instead of handing off to a program that would not ignore it.
  ASSERT_EQ(scm.Create(Config("Stubborn", {"/bin/sh", "-c", "trap '' TERM; echo 1 >&3; while :; do sleep 1; done"})), 0u);
  ASSERT_EQ(scm.Create(Config("After", {"/bin/sh", "-c", "echo 1 >&3; exec sleep 600"}, {"Mute"})), 0u);

  // Start reports success at once; the failure shows only later, in the states and exit codes
  // queried below.
  ASSERT_EQ(scm.Start("After"), 0u);  // waits for Mute, which never gets ready
  ServiceStatus status;
  ASSERT_TRUE(WaitForState(scm, "Mute", ServiceState::kStopped, &status));
  // The timeout is reported as the exit code, not as 128 plus a signal number.
  EXPECT_EQ(status.exit_code, scm_error::kServiceRequestTimeout);
  ASSERT_TRUE(WaitForState(scm, "After", ServiceState::kStopped, &status));
  // After never reaches running: its dependency failed, so it stops with the dependency-failure
  // code.
  EXPECT_EQ(status.exit_code, scm_error::kServiceDependencyFail);

  ASSERT_EQ(scm.Start("Stubborn"), 0u);
  ASSERT_TRUE(WaitForState(scm, "Stubborn", ServiceState::kRunning));
  ASSERT_EQ(scm.Stop("Stubborn"), 0u);
  ASSERT_TRUE(WaitForState(scm, "Stubborn", ServiceState::kStopped, &status));
  // Stubborn ignored SIGTERM, so after the stop timeout it was killed with SIGKILL.
  EXPECT_EQ(status.exit_code, 128u + SIGKILL);
}

TEST(SupervisorTest, RefusalsUseTheWindowsErrorNumbers) {
  TempSysRoot root;
  SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  ScmClient scm;
  const fs::path log = root.path() / "log";
  ASSERT_EQ(scm.Create(Config("Off", ReadyService("Off", log), {}, kServiceWin32OwnProcess, kServiceDisabled)), 0u);
  ASSERT_EQ(scm.Create(Config("Orphan", ReadyService("Orphan", log), {"Gone"})), 0u);
  ASSERT_EQ(scm.Create(Config("NoProgram", {"/nonexistent/program"})), 0u);
  ASSERT_EQ(scm.Create(Config("Open", ReadyService("Open", log))), 0u);
  {
    RegKey key;  // a key that a desktop user could have changed steers nothing
    ASSERT_EQ(key.Open(RegRoot::kLocalMachine, std::string(kServicesKey) + "\\Open", kKeyRead), kRegOk);
    // Making the service key's values file writable by others leads the supervisor to refuse
    // starting Open with access denied.
    ASSERT_EQ(::chmod((key.folder() / ".values").c_str(), 0666), 0);
  }
  ServiceStatus status;
  EXPECT_EQ(scm.Start("Unknown"), scm_error::kServiceDoesNotExist);
  EXPECT_EQ(scm.Query("Unknown", &status), scm_error::kServiceDoesNotExist);
  EXPECT_EQ(scm.Start("Off"), scm_error::kServiceDisabled);
  EXPECT_EQ(scm.Start("Orphan"), scm_error::kServiceDependencyDeleted);
  EXPECT_EQ(scm.Start("Open"), scm_error::kAccessDenied);
  EXPECT_EQ(scm.Start("bad\\name"), scm_error::kInvalidParameter);
  // Create accepts a path that does not exist; the failure appears only once the service has
  // stopped.
  ASSERT_EQ(scm.Start("NoProgram"), 0u);  // the program is looked for when it is started
  ASSERT_TRUE(WaitForState(scm, "NoProgram", ServiceState::kStopped, &status));
  EXPECT_EQ(status.exit_code, 2u);
  // The log is still empty, so none of the refused services ran its command.
  EXPECT_TRUE(Lines(log).empty());

  // Admission: only root may talk to the supervisor.
  testing::ChildProcess user([&] {
    // 10 marks a child that could not drop to the other user, as distinct from a Query result that
    // does not match.
    if (::setgid(4500) != 0 || ::setuid(4500) != 0) return 10;
    ScmClient other;
    ServiceStatus s;
    // A client running as a non-root user receives kServiceManagerUnavailable rather than an
    // answer about the service.
    return other.Query("Off", &s) == scm_error::kServiceManagerUnavailable ? 0 : 1;
  });
  EXPECT_EQ(user.Wait(), 0);
}

TEST(SupervisorTest, DriversAreStatesAndDeletingARunningServiceWaitsForItsEnd) {
  TempSysRoot root;
  SupervisorProcess supervisor;
  ASSERT_TRUE(supervisor.ok());
  ScmClient scm;
  // A kernel driver is given an empty command: starting it runs no program.
  ASSERT_EQ(scm.Create(Config("AHNdisprot", {}, {}, kServiceKernelDriver)), 0u);
  ASSERT_EQ(scm.Create(Config("Worker", ReadyService("Worker", root.path() / "log"))), 0u);
  ASSERT_EQ(scm.Start("AHNdisprot"), 0u);
  ServiceStatus status;
  ASSERT_EQ(scm.Query("AHNdisprot", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kRunning);  // at once: no process
  ASSERT_EQ(scm.Start("Worker"), 0u);
  ASSERT_TRUE(WaitForState(scm, "Worker", ServiceState::kRunning));

  std::vector<ServiceStatus> active;
  // EnumActive filters by type, so the driver and the Win32 service appear in separate lists.
  ASSERT_EQ(scm.EnumActive(kServiceDriver, &active), 0u);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].name, "AHNdisprot");
  ASSERT_EQ(scm.EnumActive(kServiceWin32, &active), 0u);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].name, "Worker");

  ASSERT_EQ(scm.Delete("Worker"), 0u);
  EXPECT_EQ(scm.Query("Worker", &status), 0u);  // still there while it runs
  ASSERT_EQ(scm.Stop("Worker"), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop ends when Query first fails, which happens once the stopped service has been removed,
  // or when the deadline passes.
  while (scm.Query("Worker", &status) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(scm.Query("Worker", &status), scm_error::kServiceDoesNotExist);
  ASSERT_EQ(scm.Stop("AHNdisprot"), 0u);
  EXPECT_EQ(scm.Delete("AHNdisprot"), 0u);
}

TEST(SupervisorTest, AutomaticServicesStartWithTheSupervisorAndStopWithIt) {
  TempSysRoot root;
  const fs::path pid_file = root.path() / "pid";
  // $$ is the shell's pid, and exec keeps that pid for sleep, so the file names the process that
  // the supervisor runs.
  ServiceConfig config = Config("Auto", {"/bin/sh", "-c", "echo $$ > \"$0\"; echo 1 >&3; exec sleep 600", pid_file.string()},
                                {}, kServiceWin32OwnProcess, kServiceAutoStart);
  // The key is written before the supervisor exists, so the service is found when the supervisor
  // starts up rather than being created through a client.
  ASSERT_EQ(WriteServiceKey(config), 0u);
  pid_t pid = 0;
  {
    SupervisorProcess supervisor;
    ASSERT_TRUE(supervisor.ok());
    ScmClient scm;
    // No Start call is made: the service reaches running only because it is marked for automatic
    // start.
    ASSERT_TRUE(WaitForState(scm, "Auto", ServiceState::kRunning));
    const auto lines = Lines(pid_file);
    ASSERT_EQ(lines.size(), 1u);
    pid = std::stoi(lines[0]);
    // Signal 0 only tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(supervisor.Terminate(), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped before the supervisor ended
}

}  // namespace
}  // namespace airhop::platform
