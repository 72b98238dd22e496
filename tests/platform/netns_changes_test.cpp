// Address, route and link changes through rtnetlink in a namespace of the test's own, checked with
// what `ip -j` reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/netlink/net_changes.h"
#include "tests/platform/ip_json.h"
#include "tests/platform/netns.h"

namespace airhop {
namespace {

using platform::Ipv4AddressEntry;
using platform::Ipv4RouteEntry;
using testing::Ip;
using testing::IpAddresses;
using testing::IpAddressView;
using testing::RunInNewNetns;

// Gives the address in network byte order, the same form as the gateway field it is compared with
// below. For text it cannot parse, inet_addr returns INADDR_NONE.
std::uint32_t InetAddr(const char* text) { return ::inet_addr(text); }

TEST(NetnsChanges, AddressesTakenFromALinkGoBackAsIpShowedThem) {
  std::string why;
  // The lambda runs in a network namespace of the test's own. When that cannot be done, ran is
  // false and why holds the reason, and the test is skipped at the end.
  const bool ran = RunInNewNetns([] {
    // A veth link needs its peer named. The pair gives a link that can be set up with no hardware
    // behind it.
    ASSERT_TRUE(Ip({"link", "add", "ahd0", "type", "veth", "peer", "name", "ahd0p"}));
    ASSERT_TRUE(Ip({"link", "set", "ahd0", "up"}));
    // This entry carries every attribute the round trip must keep: a broadcast, a label and finite
    // lifetimes. The two addresses after it are permanent.
    ASSERT_TRUE(Ip({"addr", "add", "192.0.2.10/24", "broadcast", "192.0.2.255", "label", "ahd0:lease", "dev", "ahd0",
                    "valid_lft", "600", "preferred_lft", "300"}));
    ASSERT_TRUE(Ip({"addr", "add", "192.0.2.11/24", "dev", "ahd0"}));
    ASSERT_TRUE(Ip({"addr", "add", "198.51.100.1/16", "dev", "ahd0"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "ahd0", "metric", "7"}));
    std::vector<IpAddressView> before, after;
    ASSERT_TRUE(IpAddresses("ahd0", &before));
    ASSERT_EQ(before.size(), 3u);

    platform::LinkState link;
    // The platform calls give an error condition that tests false on success, hence ASSERT_FALSE.
    // FindLink fills link.index, which the list calls below take.
    ASSERT_FALSE(platform::FindLink("ahd0", &link));
    std::vector<Ipv4AddressEntry> addresses;
    std::vector<Ipv4RouteEntry> routes;
    ASSERT_FALSE(platform::ListIpv4Addresses(link.index, &addresses));
    ASSERT_FALSE(platform::ListIpv4Routes(link.index, &routes));
    ASSERT_EQ(addresses.size(), 3u);
    ASSERT_EQ(routes.size(), 1u);  // the default route; the subnets' routes are the kernel's
    EXPECT_EQ(routes[0].gateway, InetAddr("192.0.2.1"));
    EXPECT_EQ(routes[0].priority, 7u);

    // Secondaries first: a primary takes the secondaries of its subnet with it.
    for (auto a = addresses.rbegin(); a != addresses.rend(); ++a) {
      ASSERT_FALSE(platform::DeleteIpv4Address(a->index, a->local, a->prefix));
    }
    ASSERT_TRUE(IpAddresses("ahd0", &after));
    EXPECT_TRUE(after.empty());
    std::vector<Ipv4RouteEntry> none;
    ASSERT_FALSE(platform::ListIpv4Routes(link.index, &none));
    EXPECT_TRUE(none.empty());  // the default route went with its subnet

    // Addresses go back in list order, so each primary is added before its secondary. Routes go
    // back last, after the subnet that reaches their gateway exists again.
    for (const auto& a : addresses) ASSERT_FALSE(platform::AddIpv4Address(a));
    for (const auto& r : routes) ASSERT_FALSE(platform::AddIpv4Route(r));
    ASSERT_TRUE(IpAddresses("ahd0", &after));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].local, before[i].local);
      EXPECT_EQ(after[i].prefix, before[i].prefix);
      EXPECT_EQ(after[i].broadcast, before[i].broadcast);
      EXPECT_EQ(after[i].label, before[i].label);
      EXPECT_EQ(after[i].dynamic, before[i].dynamic);
      // The lifetimes that were left, never more.
      EXPECT_LE(after[i].valid, before[i].valid);
      // The lifetimes keep counting down while the test runs, so up to 30 seconds may be gone: a
      // valid of 600 before allows 570 to 600 after. A negative earlier value gives the floor -1
      // instead of a subtraction.
      EXPECT_GE(after[i].valid, before[i].valid < 0 ? -1 : before[i].valid - 30);
      EXPECT_LE(after[i].preferred, before[i].preferred);
      EXPECT_GE(after[i].preferred, before[i].preferred < 0 ? -1 : before[i].preferred - 30);
    }
    ASSERT_FALSE(platform::ListIpv4Routes(link.index, &none));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].gateway, InetAddr("192.0.2.1"));

    // Adding an entry that is already on the link fails, and the kernel's EEXIST comes back as
    // file_exists.
    EXPECT_EQ(platform::AddIpv4Address(addresses[1]), std::errc::file_exists);
    // The link never had this address. EXPECT_TRUE checks only that some error comes back, not
    // which one.
    EXPECT_TRUE(platform::DeleteIpv4Address(link.index, InetAddr("203.0.113.9"), 24));
  }, &why);
  if (!ran) GTEST_SKIP() << why;
}

TEST(NetnsChanges, LinksGoDownAndUpAndAreFoundByName) {
  std::string why;
  const bool ran = RunInNewNetns([] {
    ASSERT_TRUE(Ip({"link", "add", "ahd1", "type", "veth", "peer", "name", "ahd1p"}));
    ASSERT_TRUE(Ip({"link", "set", "ahd1", "up"}));
    platform::LinkState link;
    ASSERT_FALSE(platform::FindLink("ahd1", &link));
    EXPECT_TRUE(link.up);
    EXPECT_FALSE(link.loopback);
    bool up = true;
    // The change is checked two ways: through ip, and through GetLink by index, which refills the
    // same LinkState.
    ASSERT_FALSE(platform::SetLinkUp(link.index, false));
    ASSERT_TRUE(testing::IpLinkUp("ahd1", &up));
    EXPECT_FALSE(up);
    ASSERT_FALSE(platform::GetLink(link.index, &link));
    EXPECT_FALSE(link.up);
    ASSERT_FALSE(platform::SetLinkUp(link.index, true));
    ASSERT_TRUE(testing::IpLinkUp("ahd1", &up));
    EXPECT_TRUE(up);

    platform::LinkState lo;
    ASSERT_FALSE(platform::FindLink("lo", &lo));
    EXPECT_TRUE(lo.loopback);
    // Empty, unknown and over-long names all give no_such_device. The last name is longer than the
    // kernel's 15-character limit for link names.
    for (const char* name : {"", "nosuchlink", "a_name_far_too_long_for_a_link"}) {
      EXPECT_EQ(platform::FindLink(name, &link), std::errc::no_such_device) << name;
    }
    // An index that no link has gives the same code as an unknown name.
    EXPECT_EQ(platform::GetLink(999999, &link), std::errc::no_such_device);
  }, &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace airhop
