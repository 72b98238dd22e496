// The data path in a network namespace of the test's own: adapters, bridges and hosts as the kernel
// shows them, carrier and reachability following joins, and nothing left behind.
#include "platform/wlan/data_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/net/icmp_echo.h"
#include "platform/netlink/net_adapters.h"
#include "tests/platform/netns.h"
#include "tests/support/private_network.h"

namespace airhop::platform::wlan {
namespace {

// Linear search by interface name; nullptr when absent.
const NetAdapter* Named(const std::vector<NetAdapter>& list, const std::string& name) {
  for (const auto& a : list)
    if (a.name == name) return &a;
  return nullptr;
}

// Polls every 20 ms for up to 10 s. EnumerateNetAdapters returns false on success, as the
// ASSERT_FALSE calls below show, so a failed enumeration simply waits for the next round.
bool WaitForCarrier(const std::string& name, bool carrier) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<NetAdapter> list;
    if (!EnumerateNetAdapters(&list)) {
      const auto* a = Named(list, name);
      if (a != nullptr && a->carrier == carrier) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Answers within a deadline that only bounds a failure.
bool Answers(std::uint32_t ip) {
  net::IcmpEcho echo;
  if (!echo.Open()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each ping waits up to 500 ms, so a slow first reply, e.g. while neighbours are resolved, is
    // retried until the deadline.
    if (echo.Ping(ip, 500) == net::IcmpEcho::Result::kReply) return true;
  }
  return false;
}

// A single 300 ms ping, so a host that should be out of reach does not hold the test for the full
// 10 s.
bool AnswersNow(std::uint32_t ip) {
  net::IcmpEcho echo;
  return echo.Open() && echo.Ping(ip, 300) == net::IcmpEcho::Result::kReply;
}

std::vector<std::string> NamespacesWithPrefix(const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error code is swallowed, so a missing /run/netns yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a starts-with test on "<prefix>-".
    if (name.rfind(prefix + "-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(DataPath, JoinsMoveTheCarrierAndTheReachableHosts) {
  const std::string prefix = ::airhop::testing::PrivateNetwork::UniqueName("dp");
  const std::string text = "[world]\nprefix = " + prefix +
                           "\n[adapter wlan0]\nmac = 02:00:00:00:01:01\n"
                           "[network office]\nssid = 41\nbssid = 02:00:00:00:02:01\n"
                           "[network pj]\nssid = 42\nbssid = 02:00:00:00:02:02\ntype = ibss\n"
                           "[host gw]\nnetwork = office\naddress = 192.0.2.1/24\nmac = 02:00:00:00:03:01\n"
                           "[host pj1]\nnetwork = pj\naddress = 192.0.2.3/24\n";
  auto parsed = ParseScenario(text);
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed)) << std::get<ScenarioError>(parsed).reason;
  const Scenario scenario = std::get<Scenario>(parsed);
  std::string why;
  bool ran = testing::RunInNewNetns(
      [&] {
        std::string error;
        auto path = DataPath::Build(scenario, &error);
        ASSERT_TRUE(path) << error;
        // Five namespaces: the rest namespace, two networks and two hosts.
        EXPECT_EQ(NamespacesWithPrefix(prefix).size(), 5u);
        std::vector<NetAdapter> list;
        ASSERT_FALSE(EnumerateNetAdapters(&list));
        ASSERT_EQ(list.size(), 1u);  // only the adapter's near end is in the PC's namespace
        EXPECT_EQ(list[0].name, "wlan0");
        EXPECT_EQ(list[0].mac[5], 0x01);
        EXPECT_TRUE(list[0].up);
        // Up but without carrier, because the far end waits down in the rest namespace.
        EXPECT_FALSE(list[0].carrier);
        // An address on the hosts' subnet lets pings leave through wlan0.
        ASSERT_TRUE(testing::Ip({"addr", "add", "192.0.2.10/24", "dev", "wlan0"}));

        ASSERT_TRUE(path->Attach(0, 0));
        EXPECT_TRUE(WaitForCarrier("wlan0", true));
        EXPECT_TRUE(Answers(::inet_addr("192.0.2.1")));
        // pj1 sits on the other bridge, so it must not answer while office is joined.
        EXPECT_FALSE(AnswersNow(::inet_addr("192.0.2.3")));  // on the other network

        path->Detach(0);
        EXPECT_TRUE(WaitForCarrier("wlan0", false));
        ASSERT_TRUE(path->Attach(0, 1));
        EXPECT_TRUE(WaitForCarrier("wlan0", true));
        EXPECT_TRUE(Answers(::inet_addr("192.0.2.3")));
        // Attaching while already attached goes through Detach inside Attach.
        ASSERT_TRUE(path->Attach(0, 0));  // straight to another network
        EXPECT_TRUE(Answers(::inet_addr("192.0.2.1")));

        // Destroying the path must remove every namespace and the PC-side wlan0.
        path.reset();
        EXPECT_TRUE(NamespacesWithPrefix(prefix).empty());
        ASSERT_FALSE(EnumerateNetAdapters(&list));
        EXPECT_TRUE(list.empty());
      },
      &why);
  // Runs outside the new namespace, deleting whatever a failed test left behind.
  for (const std::string& name : NamespacesWithPrefix(prefix)) testing::Ip({"netns", "del", name.c_str()});
  // RunInNewNetns reports in `why` when it could not run, e.g. without the rights to make a
  // namespace.
  if (!ran) GTEST_SKIP() << why;
}

TEST(DataPath, AFailedBuildLeavesNothing) {
  const std::string prefix = ::airhop::testing::PrivateNetwork::UniqueName("df");
  auto parsed = ParseScenario("[world]\nprefix = " + prefix +
                              "\n[adapter wlan0]\nmac = 02:00:00:00:01:01\n[network n]\nssid = 41\n"
                              "bssid = 02:00:00:00:02:01\n");
  ASSERT_TRUE(std::holds_alternative<Scenario>(parsed));
  std::string why;
  bool ran = testing::RunInNewNetns(
      [&] {
        // A pre-existing wlan0 makes the adapter step's AddVeth fail after the rest namespace was
        // already made.
        ASSERT_TRUE(testing::Ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "other0"}));  // the name is taken
        std::string error;
        EXPECT_FALSE(DataPath::Build(std::get<Scenario>(parsed), &error));
        EXPECT_NE(error.find("adapter wlan0"), std::string::npos) << error;
        // The rest namespace made before the failure is gone again.
        EXPECT_TRUE(NamespacesWithPrefix(prefix).empty());
      },
      &why);
  for (const std::string& name : NamespacesWithPrefix(prefix)) testing::Ip({"netns", "del", name.c_str()});
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace airhop::platform::wlan
