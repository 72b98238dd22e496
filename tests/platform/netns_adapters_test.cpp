// The adapter list in a network namespace with veth links that the test makes: adapters, addresses,
// gateways and carrier changes as the kernel reports them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/system/adapter_list.h"
#include "app/system/nic_info.h"
#include "platform/netlink/net_adapters.h"
#include "tests/platform/netns.h"

namespace airhop {
namespace {

using testing::Ip;
using testing::RunInNewNetns;

// inet_addr returns network byte order, the form the adapter fields are compared in below.
std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

// The pointer points into `list` and is valid only while that vector lives; null when no adapter
// has the name.
const platform::NetAdapter* Named(const std::vector<platform::NetAdapter>& list, const std::string& name) {
  for (const auto& a : list) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Re-reads the adapters until `name`'s carrier is `carrier`; the kernel reports it asynchronously.
bool WaitForCarrier(const std::string& name, bool carrier) {
  // Polls every 20 ms for up to 20 seconds. A false return from EnumerateNetAdapters is taken as a
  // usable list, the same convention the first test asserts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<platform::NetAdapter> list;
    if (!platform::EnumerateNetAdapters(&list)) {
      const auto* a = Named(list, name);
      if (a != nullptr && a->carrier == carrier) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(NetnsAdapters, AdaptersAddressesGatewaysAndCarrierChanges) {
  std::string why;
  bool ran = RunInNewNetns([] {
    // Builds a veth pair with known MACs. ahv0 gets two static addresses and the default route,
    // ahv1 gets one address with finite lifetimes, and only ahv0 is brought up.
    ASSERT_TRUE(Ip({"link", "add", "ahv0", "address", "02:00:00:00:00:a0", "type", "veth", "peer", "name", "ahv1",
                    "address", "02:00:00:00:00:a1"}));
    ASSERT_TRUE(Ip({"link", "set", "ahv1", "alias", "Projector LAN"}));
    ASSERT_TRUE(Ip({"addr", "add", "192.0.2.10/24", "dev", "ahv0"}));
    ASSERT_TRUE(Ip({"addr", "add", "198.51.100.7/16", "dev", "ahv0"}));
    ASSERT_TRUE(Ip({"addr", "add", "203.0.113.5/24", "dev", "ahv1", "valid_lft", "600", "preferred_lft", "600"}));
    ASSERT_TRUE(Ip({"link", "set", "ahv0", "up"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "ahv0"}));

    std::vector<platform::NetAdapter> list;
    ASSERT_FALSE(platform::EnumerateNetAdapters(&list));
    ASSERT_EQ(list.size(), 2u);  // loopback is no adapter
    const auto* v0 = Named(list, "ahv0");
    const auto* v1 = Named(list, "ahv1");
    ASSERT_TRUE(v0 && v1);
    EXPECT_EQ(v0->mac_length, 6u);
    EXPECT_EQ(v0->mac[5], 0xa0);
    EXPECT_TRUE(v0->up);
    EXPECT_FALSE(v0->carrier);  // its peer is still down
    EXPECT_FALSE(v1->up);
    ASSERT_EQ(v0->addresses.size(), 2u);
    EXPECT_EQ(v0->addresses[0].address, Addr("192.0.2.10"));
    EXPECT_EQ(v0->addresses[0].mask, Addr("255.255.255.0"));
    EXPECT_EQ(v0->addresses[1].address, Addr("198.51.100.7"));
    EXPECT_EQ(v0->addresses[1].mask, Addr("255.255.0.0"));
    // Addresses added with a lifetime count as dynamic and those without as static, as ahv1's
    // 600-second address shows.
    EXPECT_FALSE(v0->addresses[0].dynamic);
    ASSERT_EQ(v1->addresses.size(), 1u);
    EXPECT_TRUE(v1->addresses[0].dynamic);
    EXPECT_EQ(v0->gateways, std::vector<std::uint32_t>{Addr("192.0.2.1")});
    EXPECT_TRUE(v1->gateways.empty());
    EXPECT_EQ(v1->alias, "Projector LAN");

    CAdapterList adapters;
    ASSERT_EQ(adapters.Load(), CAdapterList::kLoaded);
    const std::uint8_t mac0[6] = {2, 0, 0, 0, 0, 0xa0};
    AddressPair pair;
    EXPECT_EQ(adapters.FindAddressByMac(&pair, mac0, 0), Addr("198.51.100.7"));
    EXPECT_EQ(adapters.GetGatewayByMac(mac0, Addr("192.0.2.10")), Addr("192.0.2.1"));
    EXPECT_EQ(adapters.FindAddress(&pair, nullptr, Addr("203.0.113.5")), CAdapterList::kFound);

    CNICInfoList nics;
    ASSERT_EQ(nics.Enumerate(), 2);
    // Enumerate's order is not relied on, so the two NICs are told apart by name.
    const bool first_is_v0 = std::strcmp(nics.GetAt(0)->szName, "ahv0") == 0;
    const NIC_INFO* n0 = nics.GetAt(first_is_v0 ? 0 : 1);
    const NIC_INFO* n1 = nics.GetAt(first_is_v0 ? 1 : 0);
    EXPECT_STREQ(n0->szName, "ahv0");
    EXPECT_STREQ(n1->szName, "ahv1");
    EXPECT_STREQ(n1->szDescription, "Projector LAN");
    EXPECT_EQ(n0->dwAddress, Addr("192.0.2.10"));
    EXPECT_EQ(n0->dwGateway, Addr("192.0.2.1"));
    // ahv0 is up but its peer is down, so it is hardware-ready without media. ahv1 is down, so it
    // is not ready, and its address with a lifetime makes it report DHCP.
    EXPECT_EQ(n0->bHardwareReady, 1);
    EXPECT_EQ(n0->bMediaConnected, 0);
    EXPECT_EQ(n0->bWireless, 0);
    EXPECT_EQ(n0->bDhcpEnabled, 0);
    EXPECT_EQ(n1->bHardwareReady, 0);
    EXPECT_EQ(n1->bDhcpEnabled, 1);

    // Carrier comes with the peer and goes with it.
    ASSERT_TRUE(Ip({"link", "set", "ahv1", "up"}));
    ASSERT_TRUE(WaitForCarrier("ahv0", true));
    // Made once and asked again after each change, so its answers follow the link's current state.
    CNdisQuery query("ahv0");
    EXPECT_EQ(query.IsMediaConnected(), 1);
    ASSERT_TRUE(Ip({"link", "set", "ahv1", "down"}));
    ASSERT_TRUE(WaitForCarrier("ahv0", false));
    EXPECT_EQ(query.IsMediaConnected(), 0);
    // Deleting one end of a veth pair removes its peer too, which leaves no adapter for Load to
    // find.
    ASSERT_TRUE(Ip({"link", "del", "ahv0"}));
    EXPECT_EQ(query.IsReady(), 0);  // the adapter is gone
    CAdapterList none;
    EXPECT_EQ(none.Load(), CAdapterList::kNoAdapters);
  }, &why);
  if (!ran) GTEST_SKIP() << why;
}

// More adapters than one netlink message holds: the dump comes in parts and all of them arrive.
TEST(NetnsAdapters, ManyAdaptersArriveInOrder) {
  std::string why;
  bool ran = RunInNewNetns([] {
    // 40 pairs make 80 links. Since loopback is not listed, the count must be exactly 80.
    constexpr int kPairs = 40;
    for (int i = 0; i < kPairs; ++i) {
      const std::string a = "aha" + std::to_string(i), b = "ahb" + std::to_string(i);
      ASSERT_TRUE(Ip({"link", "add", a.c_str(), "type", "veth", "peer", "name", b.c_str()}));
    }
    CAdapterList adapters;
    ASSERT_EQ(adapters.Load(), CAdapterList::kLoaded);
    ASSERT_EQ(adapters.GetCount(), 2 * kPairs);
    // Each index must exceed the one before it, so the parts of the dump are joined in order.
    for (int i = 1; i < adapters.GetCount(); ++i) {
      EXPECT_LT(adapters.GetAdapter(i - 1)->index, adapters.GetAdapter(i)->index);
    }
  }, &why);
  if (!ran) GTEST_SKIP() << why;
}

// Links that come and go while the table is read (containers starting and stopping) cut a dump that
// spans several messages short; the list is read again and loads every time.
TEST(NetnsAdapters, LinksChangingDuringTheReadDoNotFailTheLoad) {
  std::string why;
  bool ran = RunInNewNetns([] {
    constexpr int kPairs = 40;
    for (int i = 0; i < kPairs; ++i) {
      const std::string a = "aha" + std::to_string(i), b = "ahb" + std::to_string(i);
      ASSERT_TRUE(Ip({"link", "add", a.c_str(), "type", "veth", "peer", "name", b.c_str()}));
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {  // threads inherit the namespace of the thread that starts them
      // 60 cycles of adding and deleting one extra pair; the results of these calls are not
      // checked.
      for (int i = 0; i < 60; ++i) {
        Ip({"link", "add", "ahc0", "type", "veth", "peer", "name", "ahc1"});
        Ip({"link", "del", "ahc0"});
      }
      done = true;
    });
    int loads = 0, failures = 0;
    // Loads run back to back until the churn ends. A load fails if it does not report kLoaded or
    // misses any of the 80 fixed links; the churning pair may add two more.
    while (!done) {
      CAdapterList adapters;
      const int result = adapters.Load();
      ++loads;
      if (result != CAdapterList::kLoaded || adapters.GetCount() < 2 * kPairs) ++failures;
    }
    churn.join();
    EXPECT_GT(loads, 0);
    EXPECT_EQ(failures, 0) << "of " << loads << " loads";
  }, &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace airhop
