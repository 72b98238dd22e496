/*
 * Tests the real system operations, each test inside its own TempSysRoot, with a fake service
 * manager in place of the real one. Options shrink the waits (1 ms rounds, a pause scale of zero,
 * short supervisor waits), so the bounded loops finish quickly. The covered parts are driver-store
 * INF deletion and the audio driver file, service stop and start, the socket probe, the
 * supervisor's systemd unit through a recording systemctl script, and the audio driver round trip
 * through the installer library and the 64-bit helper.
 */
#include "setup/engine/system_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/sysroot.h"
#include "platform/services/fake_service_manager.h"
#include "setup/engine/install_paths.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

// The store holds two matching oem INFs, one whose value differs only in letter case, and a
// matching file not named oem*. One call therefore checks the first-match, case-sensitive and
// name-pattern rules; oem3 is expected to be the match found first, ahead of oem7.
TEST(DeleteOemInf, DeletesOnlyTheFirstMatchingInfAndItsCompanion) {
  airhop::testing::TempSysRoot root;
  const fs::path store = platform::SysRoot::WindowsDir() / "inf";
  fs::create_directories(store);
  const char* audio = "[Strings]\nTRPVADAH_Simple.DeviceDesc=\"TARVO Projector AH Audio Device\"\n";
  std::ofstream(store / "oem3.inf") << audio;
  std::ofstream(store / "oem3.PNF") << "compiled";
  std::ofstream(store / "oem7.inf") << audio;
  std::ofstream(store / "oem1.inf") << "[Strings]\nTRPVADAH_Simple.DeviceDesc=\"tarvo projector ah audio device\"\n";
  std::ofstream(store / "other.inf") << audio;
  EXPECT_EQ(DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device"), 1);
  EXPECT_FALSE(fs::exists(store / "oem3.inf"));
  EXPECT_FALSE(fs::exists(store / "oem3.PNF"));
  EXPECT_TRUE(fs::exists(store / "oem7.inf")) << "only the first match goes in one call";
  EXPECT_TRUE(fs::exists(store / "oem1.inf")) << "the value compares with case";
  EXPECT_TRUE(fs::exists(store / "other.inf"));
  // The second call takes the remaining match (oem7); the third finds none and returns 0, so
  // repeated calls drain the store one file at a time.
  EXPECT_EQ(DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device"), 1);
  EXPECT_EQ(DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device"), 0);

  // DeleteAudioDriverFile returns 1 both before the file exists and after it removes it, so a 1
  // does not tell which case happened.
  EXPECT_EQ(DeleteAudioDriverFile(), 1) << "absent counts as deleted";
  fs::create_directories(platform::SysRoot::WindowsDir() / "system32" / "drivers");
  std::ofstream(platform::SysRoot::WindowsDir() / "system32" / "drivers" / "KVP_AHAU.sys") << "driver";
  EXPECT_EQ(DeleteAudioDriverFile(), 1);
  EXPECT_FALSE(fs::exists(platform::SysRoot::WindowsDir() / "system32" / "drivers" / "KVP_AHAU.sys"));
}

TEST(SystemOperations, ServiceStatesSettleWithinTheirBounds) {
  airhop::testing::TempSysRoot root;
  platform::FakeServiceManager services;
  SystemOperationsOptions options;
  // A 1 ms round and a 200 ms settle limit keep every bounded state wait below a fraction of a
  // second.
  options.service_round_ms = 1;
  options.service_wait_ms = 200;
  options.pause_scale_percent = 0;
  SystemOperations ops(services, options);
  // Absent service: the state wait is done at once; stop and start fail without a service.
  ops.WaitServiceState("KVP_AHSA");
  EXPECT_EQ(ops.StartService(), 0);
  platform::ServiceConfig config;
  config.name = "KVP_AHSA";
  config.command = {"/bin/true"};
  // Once the service exists as kReady, the order of calls checks that stopping an already stopped
  // service and starting an already running one both return 1.
  services.Add(config, platform::FakeServiceManager::Behaviour::kReady, 2);
  EXPECT_EQ(ops.StopService(), 1) << "a stopped service counts as stopped";
  EXPECT_EQ(ops.StartService(), 1);
  EXPECT_EQ(ops.StartService(), 1) << "a running service counts as started";
  EXPECT_EQ(ops.StopService(), 1);
  // Adding the same config again as kNeverReady makes StartService give up with 0 once
  // service_wait_ms has run out.
  services.Add(config, platform::FakeServiceManager::Behaviour::kNeverReady);
  EXPECT_EQ(ops.StartService(), 0) << "bounded: a service that never comes up";
  // Nothing listens on the service's socket: six probes with restarts in between, then on.
  EXPECT_EQ(ops.EnsureComServer(), 1);
  EXPECT_EQ(SystemOperations::ProbeComServer(), 0);
}

// Where systemd runs, the supervisor's unit is enabled and started with systemctl, and the install
// waits until the supervisor answers; removing it disables and stops the unit before its file goes.
// systemctl here is a stand-in that records what it is asked and, where the test lets it, "starts"
// the supervisor (makes the fake service manager reachable).
TEST(SystemOperations, TheSupervisorsUnitThroughSystemctl) {
  airhop::testing::TempSysRoot root;
  const fs::path log = root.path() / "systemctl.log";
  const fs::path started = root.path() / "supervisor-started";
  const fs::path systemctl = root.path() / "systemctl";
  // The script appends its arguments to the log and, only in the starting pass, touches the marker
  // on "enable --now"; the marker is what makes the fake service manager reachable.
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "a supervisor that comes up" : "one that never answers");
    // Both files are removed each pass so the second pass starts unreachable and its log holds
    // only its own calls.
    fs::remove(log);
    fs::remove(started);
    std::ofstream(systemctl, std::ios::trunc)
        << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\n"
        << (starts ? "[ \"$1 $2\" = 'enable --now' ] && touch '" + started.string() + "'\n" : std::string())
        << "exit 0\n";
    // Without the execute bit the script could not be run as systemctl.
    fs::permissions(systemctl, fs::perms::owner_all);
    platform::FakeServiceManager services;
    services.SetReachable([&] { return fs::exists(started); });
    SystemOperationsOptions options;
    options.use_systemctl = true;
    options.systemctl = systemctl;
    // 200 ms bounds the wait for a supervisor that never answers, so EnsureSupervisor returns
    // false quickly in that pass.
    options.supervisor_wait_ms = starts ? 60000 : 200;
    SystemOperations ops(services, options);
    const fs::path folder = root.path() / "opt" / "airhop";
    EXPECT_EQ(ops.EnsureSupervisor(folder), starts);
    // The unit file is written even when the supervisor never answers, so RemoveSupervisor always
    // has a file to remove.
    ASSERT_TRUE(fs::exists(InstallPaths::SystemdUnit()));
    ops.RemoveSupervisor();
    EXPECT_FALSE(fs::exists(InstallPaths::SystemdUnit()));
    std::stringstream asked;
    asked << std::ifstream(log).rdbuf();
    // The log must match exactly, in both passes: reload, enable, disable, reload, in that order.
    EXPECT_EQ(asked.str(),
              "daemon-reload\nenable --now airhop-scm.service\ndisable --now airhop-scm.service\ndaemon-reload\n");
  }
}

// A unit file whose text is not the supervisor's own is left in place; with use_systemctl at its
// default false and systemctl pointing nowhere, no systemctl call is made.
TEST(SystemOperations, AUnitFileSomeoneElseChangedIsKept) {
  airhop::testing::TempSysRoot root;
  platform::FakeServiceManager services;
  SystemOperationsOptions options;  // no systemd: nothing is asked of systemctl
  options.systemctl = "/nonexistent/systemctl";
  SystemOperations ops(services, options);
  fs::create_directories(InstallPaths::SystemdUnit().parent_path());
  std::ofstream(InstallPaths::SystemdUnit()) << "[Unit]\nDescription=changed by the administrator\n";
  ops.RemoveSupervisor();
  EXPECT_TRUE(fs::exists(InstallPaths::SystemdUnit()));
}

}  // namespace
}  // namespace airhop::setup

namespace airhop::setup {
namespace {

// The audio driver's round trip through the driver installer stand-ins, both the library (32-bit
// systems) and the helper program (64-bit systems): installing places the INF and the driver file,
// uninstalling leaves neither behind.
TEST(AudioDriver, InstallsThroughTheDriverInstallerAndUninstallingCleansTheStoreAndTheFile) {
  for (const bool native64 : {false, true}) {
    SCOPED_TRACE(native64 ? "helper program" : "library");
    // A fresh root each pass keeps the first pass's oem0.inf out of the second.
    airhop::testing::TempSysRoot root;
    const fs::path folder = root.path() / "opt/airhop";
    fs::create_directories(folder / "x64driver");
    const char* inf = "[Models]\n%D%=S,*TRPVADAHSimple\n[Strings]\nTRPVADAH_Simple.DeviceDesc=\"TARVO Projector AH Audio Device\"\n";
    // The same INF and driver file go in both the install folder and x64driver, so either
    // installer finds its copy.
    for (const fs::path& dir : {folder, folder / "x64driver"}) {
      std::ofstream(dir / "KVP_AHAU.inf") << inf;
      std::ofstream(dir / "KVP_AHAU.sys") << "driver";
    }
    fs::copy_file(airhop::testing::BinDir() / "KVP_ID.so", folder / "KVP_ID.so");
    fs::copy_file(airhop::testing::BinDir() / "KVP_ID64", folder / "KVP_ID64");
    platform::FakeServiceManager services;
    SystemOperationsOptions options;
    options.native64 = native64;
    SystemOperations ops(services, options);

    ASSERT_EQ(ops.InstallAudioDriver(folder), 1);
    const fs::path store = platform::SysRoot::WindowsDir() / "inf";
    const fs::path driver = platform::SysRoot::WindowsDir() / "system32/drivers/KVP_AHAU.sys";
    EXPECT_TRUE(fs::exists(store / "oem0.inf"));
    EXPECT_TRUE(fs::exists(driver));

    EXPECT_EQ(ops.UninstallAudioDriver(folder), 1);
    EXPECT_FALSE(fs::exists(store / "oem0.inf"));
    EXPECT_FALSE(fs::exists(driver));
  }
}

// The install folder is never created, so on 32-bit the library is absent and InstallAudioDriver
// returns -2.
TEST(AudioDriver, AMissingLibraryOn32BitIsReportedAsMissing) {
  airhop::testing::TempSysRoot root;
  platform::FakeServiceManager services;
  SystemOperationsOptions options;
  options.native64 = false;
  SystemOperations ops(services, options);
  EXPECT_EQ(ops.InstallAudioDriver(root.path() / "opt/airhop"), -2);
}

}  // namespace
}  // namespace airhop::setup
