#include "setup/engine/system_operations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/sysroot.h"
#include "platform/services/fake_service_manager.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device"), 1);
  EXPECT_EQ(DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device"), 0);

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
  services.Add(config, platform::FakeServiceManager::Behaviour::kReady, 2);
  EXPECT_EQ(ops.StopService(), 1) << "a stopped service counts as stopped";
  EXPECT_EQ(ops.StartService(), 1);
  EXPECT_EQ(ops.StartService(), 1) << "a running service counts as started";
  EXPECT_EQ(ops.StopService(), 1);
  services.Add(config, platform::FakeServiceManager::Behaviour::kNeverReady);
  EXPECT_EQ(ops.StartService(), 0) << "bounded: a service that never comes up";
  // Nothing listens on the service's socket: six probes with restarts in between, then on.
  EXPECT_EQ(ops.EnsureComServer(), 1);
  EXPECT_EQ(SystemOperations::ProbeComServer(), 0);
}

}  // namespace
}  // namespace airhop::setup
