// "wlansvc" on a PC whose wireless NetworkManager drives: NetworkManager's stand-in plays it, and
// systemd's manager that starts it.
#include "service/daemon/wireless_service.h"

#include <gtest/gtest.h>

#include "platform/nm/nm_service.h"
#include "platform/services/fake_service_manager.h"
#include "tests/support/nm_stand_in.h"

namespace airhop::service {
namespace {

TEST(WirelessServiceTest, WlanServiceIsNetworkManagerOnlyWhereTheSupervisorHasNone) {
  platform::FakeServiceManager m;
  EXPECT_TRUE(IsNetworkManagerWlanService(m, "wlansvc"));
  EXPECT_TRUE(IsNetworkManagerWlanService(m, "WlanSvc"));
  EXPECT_FALSE(IsNetworkManagerWlanService(m, "wzcsvc"));
  EXPECT_FALSE(IsNetworkManagerWlanService(m, "AHNdisprot"));
  platform::ServiceConfig simulated;  // the simulation's, in tests and the demo
  simulated.name = "wlansvc";
  simulated.type = platform::kServiceWin32OwnProcess;
  m.Add(simulated);
  EXPECT_FALSE(IsNetworkManagerWlanService(m, "wlansvc"));
}

TEST(WirelessServiceTest, StartingAsksTheServiceManagerAndStoppingLeavesItRunning) {
  testing::NmStandIn nm(/*startedBySystemd=*/true);
  if (!nm.ready()) GTEST_SKIP() << nm.error();
  ASSERT_FALSE(platform::nm::NetworkManagerRuns());
  EXPECT_EQ(StartStopNetworkManager(true, 30000), 1);
  EXPECT_TRUE(platform::nm::NetworkManagerRuns());
  EXPECT_EQ(nm.Control("unit-starts"), "NetworkManager.service");
  EXPECT_EQ(StartStopNetworkManager(true, 30000), 1);  // runs already: not asked again
  EXPECT_EQ(nm.Control("unit-starts"), "NetworkManager.service");
  EXPECT_EQ(StartStopNetworkManager(false, 30000), 1);
  EXPECT_TRUE(platform::nm::NetworkManagerRuns());
  EXPECT_EQ(nm.Control("unit-starts"), "NetworkManager.service");
}

TEST(WirelessServiceTest, WithoutAServiceManagerTheStartFails) {
  testing::NmStandIn nm;
  if (!nm.ready()) GTEST_SKIP() << nm.error();
  nm.StopNetworkManager();
  EXPECT_EQ(StartStopNetworkManager(true, 30000), 0);  // the call fails at once: no wait
}

}  // namespace
}  // namespace airhop::service
