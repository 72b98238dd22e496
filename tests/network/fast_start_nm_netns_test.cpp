// The fast start's wireless switch through NetworkManager: the manager driver (newer path) with
// NetworkManager's stand-in on a private system bus, in the fast start's simulated world. The
// stand-in holds the adapter's networks and does the switching; the data path (the adapter's link,
// its addresses, the projector peer) stays the simulation's, so the projector is not reached here.
#include <gtest/gtest.h>

#include "app/faststart/rapid_start.h"
#include "app/network/network_records.h"
#include "tests/network/fast_start_world.h"
#include "tests/support/nm_stand_in.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::DriverProcess;
using testing::FastStartWorld;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The simulation's world again, as NetworkManager sees it: the office joined with the user's own
// connection, the projector's ad hoc network and an infrastructure decoy of the same SSID.
void Populate(testing::NmStandIn& nm) {
  const std::string pj = Quoted(FastStartWorld::ProjectorSsid());
  for (const std::string& command :
       {std::string("adapter wlan0 02:00:00:00:01:01"),
        std::string("network wlan0 office office 02:00:00:00:02:01 infra 2412 80 wpa office-key-2024"),
        "network wlan0 pj " + pj + " 02:00:00:00:02:03 adhoc 2412 90 open",
        "network wlan0 decoy " + pj + " 02:00:00:00:02:04 infra 2412 95 open"}) {
    ASSERT_EQ(nm.Control(command).rfind("error:", 0), std::string::npos) << command;
  }
  const std::string office = nm.Control("stored Office office infra office-key-2024");
  ASSERT_EQ(nm.Control("activate " + office + " wlan0").rfind("error:", 0), std::string::npos);
  ASSERT_EQ(nm.Control("active wlan0"), "Office");
}

// The driver runs as root here: dbus-daemon refuses a connection from a uid without a passwd entry,
// which the world's desktop user is.
constexpr uid_t kDriverUid = 0;

std::vector<std::string> DriverArgs(const char* stopAfter) {
  return {"--rapid-start", FastStartWorld::kProjectorMac, "--library-folder", testing::BinDir().string(),
          "--wlansim", "--projector", FastStartWorld::kProjectorName, "--search-only", "--stop-after", stopAfter};
}

void InWorldWithNetworkManager(const std::function<void(testing::NmStandIn&)>& body) {
  rs_set_diagnostic_stream(nullptr);
  testing::InFastStartWorld("7", FastStartWorld::Setup{}, [&](FastStartWorld&) {
    testing::NmStandIn nm;
    if (!nm.ready()) GTEST_SKIP() << nm.error();
    Populate(nm);
    if (::testing::Test::HasFatalFailure()) return;
    body(nm);
  });
}

TEST(FastStartNetworkManager, FindsTheRapidStartNetworkSwitchesAndRestores) {
  InWorldWithNetworkManager([](testing::NmStandIn& nm) {
    DriverProcess driver(DriverArgs("switch"), kDriverUid);
    const std::string found = driver.WaitFor("rapid-start ");
    EXPECT_EQ(found.rfind(std::string("rapid-start name=") + FastStartWorld::kProjectorName, 0), 0u)
        << driver.output();
    EXPECT_EQ(driver.WaitFor("switch "), "switch 1 error=0") << driver.output();
    ASSERT_FALSE(driver.WaitFor("paused switch").empty()) << driver.output();
    EXPECT_NE(nm.Control("active wlan0"), "Office");
    EXPECT_EQ(nm.Control("mode " + nm.Control("active wlan0")), "adhoc disabled");

    driver.Continue();
    const std::string restore = driver.WaitFor("restore ", std::chrono::seconds(120));
    EXPECT_NE(restore.find("profile=1"), std::string::npos) << driver.output();
    driver.Wait();
    EXPECT_EQ(nm.Control("active wlan0"), "Office");
    EXPECT_EQ(nm.Control("connections"), "Office\t-1");
    EXPECT_EQ(nm.Control("disk-writes"), "");
    EXPECT_EQ(driver.output().find("office-key-2024"), std::string::npos);
  });
}

TEST(FastStartNetworkManager, TheNextStartGivesBackWhatAKilledRunLeft) {
  InWorldWithNetworkManager([](testing::NmStandIn& nm) {
    {
      DriverProcess driver(DriverArgs("switch"), kDriverUid);
      ASSERT_FALSE(driver.WaitFor("paused switch").empty()) << driver.output();
      driver.Kill();
      driver.Wait();
    }
    ASSERT_NE(nm.Control("active wlan0"), "Office");
    DriverProcess recover({"--recover", "--library-folder", testing::BinDir().string(), "--wlansim"},
                          kDriverUid);
    EXPECT_EQ(recover.WaitFor("recover"), "recover 1 error=0") << recover.output();
    recover.Wait();
    EXPECT_EQ(nm.Control("active wlan0"), "Office");
    EXPECT_EQ(nm.Control("connections"), "Office\t-1");
    EXPECT_EQ(NetworkRecords::ReadWireless(nullptr), RecordRead::kNone);
  });
}

}  // namespace
}  // namespace airhop
