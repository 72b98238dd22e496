// The fast start end to end in network namespaces: the WLAN simulation, the supervisor, the
// privileged service and the projector peer; the manager driver as a desktop user that is not root,
// so every change goes through the service. What happened is seen independently: ip in the PC's
// namespace, the simulation's networks and services, the peer's answers, the product key's records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/faststart/rapid_start.h"
#include "app/network/network_records.h"
#include "tests/network/fast_start_world.h"
#include "tests/platform/netns.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::DriverProcess;
using testing::FastStartWorld;
using testing::WaitUntil;

// Passes nullptr to rs_set_diagnostic_stream, then runs body in a new world. Any skip for a
// missing root, a missing service or a failed namespace comes from InFastStartWorld.
void InWorld(const char* winver, FastStartWorld::Setup setup, const std::function<void(FastStartWorld&)>& body) {
  rs_set_diagnostic_stream(nullptr);
  testing::InFastStartWorld(winver, setup, body);
}

// With stopAfter set, the driver pauses after that phase, prints "paused <phase>" and waits for
// Continue. With nullptr it runs straight through. fixed adds --fixed.
std::vector<std::string> DriverArgs(const char* stopAfter, bool fixed = false) {
  std::vector<std::string> args = {"--rapid-start", FastStartWorld::kProjectorMac, "--library-folder",
                                   testing::BinDir().string(), "--wlansim", "--projector",
                                   FastStartWorld::kProjectorName, "--search-only"};
  if (stopAfter != nullptr) args.insert(args.end(), {"--stop-after", stopAfter});
  if (fixed) args.push_back("--fixed");
  return args;
}

// Runs the driver's recovery as the desktop user and returns the first line that starts with
// "recover", such as "recover 1 error=0", after waiting for the driver to exit.
std::string Recover() {
  DriverProcess driver({"--recover", "--library-folder", testing::BinDir().string(), "--wlansim"},
                       FastStartWorld::kUser);
  const std::string line = driver.WaitFor("recover");
  driver.Wait();
  return line;
}

// The newer path (Windows 7) and the older one (XP), whose switch goes through the NDIS channel.
TEST(FastStartNetns, JoinsTheProjectorsNetworkFindsItFromTheAddedAddressAndRestoresEverything) {
  // Each Windows version gets a world of its own; setup.xp selects the older path.
  for (const char* winver : {"7", "XP"}) {
    SCOPED_TRACE(winver);
    FastStartWorld::Setup setup;
    setup.xp = std::string(winver) == "XP";
    InWorld(winver, setup, [&](FastStartWorld& world) {
      // These snapshots are taken before the driver touches anything, and the end state must match
      // them.
      const auto before = world.PlainAddresses();
      const std::string services = world.ServiceStates();
      DriverProcess driver(DriverArgs("address"), FastStartWorld::kUser);
      const std::string address = driver.WaitFor("address ");
      ASSERT_EQ(address.rfind("address 1 ip=169.254.56.", 0), 0u) << address << driver.output();
      const std::size_t ip = address.find("ip=") + 3;
      const std::string added = address.substr(ip, address.find(' ', ip) - ip);
      // The world is inspected while the driver is paused after the address phase.
      ASSERT_FALSE(driver.WaitFor("paused address").empty()) << driver.output();
      EXPECT_EQ(world.AdapterNetwork(), "pj");
      EXPECT_TRUE(world.HasAddress(added)) << added;
      EXPECT_TRUE(world.HasAddress("198.51.100.10")) << "the adapter keeps its own address beside";

      // The driver resumes and reports a search line and then a restore line before it exits.
      driver.Continue();
      const std::string search = driver.WaitFor("search ");
      EXPECT_NE(search.find("found=1"), std::string::npos) << driver.output();
      const std::string restore = driver.WaitFor("restore ");
      // No value in the restore line may begin with 0, which the test takes to mean that each
      // restore step reported success.
      EXPECT_EQ(restore.find("=0"), std::string::npos) << restore;
      EXPECT_EQ(driver.Wait(), 0) << driver.output();

      // Rejoining the office can lag behind the driver's exit, so the test waits up to 30 s.
      EXPECT_TRUE(WaitUntil([&] { return world.AdapterNetwork() == "office"; }, 30000));
      EXPECT_EQ(world.PlainAddresses(), before);
      // AdapterAddresses appends " valid N" only when the lifetime is not forever, so this checks
      // that the office address kept a lease lifetime.
      for (const std::string& a : world.AdapterAddresses()) {
        if (a.rfind("198.51.100.10/", 0) == 0) EXPECT_NE(a.find(" valid "), std::string::npos) << "the lease's lifetime";
      }
      EXPECT_EQ(world.DefaultGateway(), "198.51.100.1");
      EXPECT_EQ(world.ServiceStates(), services);
      // Neither record may be left behind, so a later start finds nothing to recover.
      EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
      EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
    });
  }
}

// The driver killed after a phase; the next start's recovery puts everything back, and a second
// recovery does nothing. Each case is a test of its own: one takes a whole simulated world.
struct CrashCase {
  // Used as the generated test's name.
  const char* name;
  const char* winver;
  // The phase after which the driver is paused and killed.
  const char* phase;
  // fixed adds --fixed; leased gives the office address a 3600 s lifetime; wlansvc false stops
  // WLAN AutoConfig before the run, and only on the newer path.
  bool fixed, leased, wlansvc;
};

class FastStartCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(FastStartCrash, TheNextStartRecoversFromADriverKilledAfterThePhase) {
  const CrashCase& c = GetParam();
  FastStartWorld::Setup setup;
  setup.xp = std::string(c.winver) == "XP";
  setup.leased = c.leased;
  setup.wlansvc = c.wlansvc;
  InWorld(c.winver, setup, [&](FastStartWorld& world) {
    const auto before = world.PlainAddresses();
    const std::string services = world.ServiceStates();
    {
      DriverProcess driver(DriverArgs(c.phase, c.fixed), FastStartWorld::kUser);
      ASSERT_FALSE(driver.WaitFor(std::string("paused ") + c.phase).empty()) << driver.output();
      // SIGKILL leaves the driver no chance to restore anything itself, so everything is left to
      // the recovery.
      driver.Kill();
      driver.Wait();
    }
    EXPECT_EQ(Recover(), "recover 1 error=0");
    EXPECT_TRUE(WaitUntil([&] { return world.AdapterNetwork() == "office"; }, 30000));
    EXPECT_EQ(world.PlainAddresses(), before);
    EXPECT_EQ(world.DefaultGateway(), "198.51.100.1");
    EXPECT_EQ(world.ServiceStates(), services);
    EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
    EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);

    // A second recovery still reports success, and the world must be unchanged by it.
    EXPECT_EQ(Recover(), "recover 1 error=0");
    EXPECT_EQ(world.AdapterNetwork(), "office");
    EXPECT_EQ(world.PlainAddresses(), before);
    EXPECT_EQ(world.ServiceStates(), services);
  });
}

// Each case becomes a test named after CrashCase::name.
INSTANTIATE_TEST_SUITE_P(
    FastStartNetns, FastStartCrash,
    ::testing::Values(CrashCase{"AfterTheTakeOver", "7", "takeover", false, true, true},
                      CrashCase{"AfterTheSwitch", "7", "switch", false, true, true},
                      CrashCase{"AfterAnAddressOnADhcpAdapter", "7", "address", false, true, true},
                      CrashCase{"AfterAnAddressOnAStaticAdapter", "7", "address", false, false, true},
                      CrashCase{"AfterAFixedAddressOnADhcpAdapter", "7", "address", true, true, true},
                      CrashCase{"WithWlanAutoConfigStoppedBeforeTheRun", "7", "address", false, true, false},
                      CrashCase{"AfterTheSwitchOlderPath", "XP", "switch", false, true, true},
                      CrashCase{"AfterAnAddressOlderPath", "XP", "address", false, true, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

}  // namespace
}  // namespace airhop
