/*
 * Tests CAdapterList with adapter tables built in the test and passed in through a Source lambda,
 * with LinuxNdisBackend answering the DHCP question. The shared table has ethA with two addresses
 * and one gateway, and ethB with nothing configured. The placeholder rules, position lookups and
 * MAC lookups therefore each meet both a configured and an empty adapter.
 */
#include "app/system/adapter_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace airhop {
namespace {

// inet_addr returns the address in network byte order, the order the list keeps.
std::uint32_t Ip(const char* text) { return ::inet_addr(text); }

const std::uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const std::uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
const std::uint8_t kMacNone[6] = {0x02, 0, 0, 0, 0, 0x0c};

// Builds one table entry with a six-byte MAC and the given addresses and gateways.
platform::NetAdapter Adapter(int index, const char* name, const std::uint8_t (&mac)[6],
                             std::vector<platform::NetAddress> addresses, std::vector<std::uint32_t> gateways) {
  platform::NetAdapter a;
  a.index = index;
  a.name = name;
  std::copy(mac, mac + 6, a.mac.begin());
  a.mac_length = 6;
  a.addresses = std::move(addresses);
  a.gateways = std::move(gateways);
  return a;
}

// A: two addresses and one gateway (a lease); B: nothing configured.
std::vector<platform::NetAdapter> Table() {
  // The first address's third field is true, and the tests expect ethA to report DHCP enabled and
  // ethB not.
  return {Adapter(2, "ethA", kMacA,
                  {{Ip("192.0.2.10"), Ip("255.255.255.0"), true}, {Ip("198.51.100.7"), Ip("255.255.0.0"), false}},
                  {Ip("192.0.2.1")}),
          Adapter(5, "ethB", kMacB, {}, {})};
}

// Returns a list already loaded from Table(), failing the test if Load does not report kLoaded.
CAdapterList Loaded() {
  CAdapterList list([](std::vector<platform::NetAdapter>* out) {
    *out = Table();
    return std::error_code{};
  }, &LinuxNdisBackend());
  EXPECT_EQ(list.Load(), CAdapterList::kLoaded);
  return list;
}

TEST(CAdapterList, LoadReportsEachFailureByItsCodeAndLoadsOnce) {
  struct Case {
    std::error_code error;
    bool empty;
    int expected;
  } cases[] = {
      {std::make_error_code(std::errc::not_enough_memory), false, CAdapterList::kNoMemory},
      {std::make_error_code(std::errc::address_family_not_supported), false, CAdapterList::kNotSupported},
      {std::make_error_code(std::errc::io_error), false, CAdapterList::kOtherError},
      {{}, true, CAdapterList::kNoAdapters},
  };
  for (const auto& c : cases) {
    // Each source returns the case's error and fills the table unless the case is the empty one.
    // An error can therefore arrive with a filled table, and Load must still keep nothing.
    CAdapterList list([&](std::vector<platform::NetAdapter>* out) {
      if (!c.empty) *out = Table();
      return c.error;
    }, &LinuxNdisBackend());
    EXPECT_EQ(list.Load(), c.expected) << c.error.message();
    // A failed Load leaves no records behind.
    EXPECT_EQ(list.GetCount(), 0);
  }
  CAdapterList list = Loaded();
  // A second Load is refused until Clear, after which the table loads again.
  EXPECT_EQ(list.Load(), CAdapterList::kAlreadyLoaded);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Load(), CAdapterList::kLoaded);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(CAdapterList, RecordsKeepTableOrderAndListAPlaceholderForWhatIsMissing) {
  CAdapterList list = Loaded();
  EXPECT_STREQ(list.GetName(0), "ethA");
  EXPECT_STREQ(list.GetName(1), "ethB");
  EXPECT_EQ(list.GetName(2), nullptr);
  EXPECT_EQ(list.GetName(-1), nullptr);
  EXPECT_EQ(std::memcmp(list.GetMacAddress(1), kMacB, 6), 0);
  EXPECT_TRUE(list.GetAdapter(0)->dhcpEnabled);  // a leased address
  EXPECT_FALSE(list.GetAdapter(1)->dhcpEnabled);

  EXPECT_EQ(list.GetIpAddress(nullptr, 0, 0), 2);
  // ethB has no addresses yet counts 1: its placeholder.
  EXPECT_EQ(list.GetIpAddress(nullptr, 1, 0), 1);  // 0.0.0.0
  AddressPair pair;
  ASSERT_EQ(list.GetIpAddress(&pair, 0, 1), 0);
  EXPECT_EQ(pair.address, Ip("198.51.100.7"));
  EXPECT_EQ(pair.mask, Ip("255.255.0.0"));
  ASSERT_EQ(list.GetIpAddress(&pair, 1, 0), 0);
  EXPECT_EQ(pair.address, 0u);
  EXPECT_EQ(list.GetIpAddress(&pair, 0, 2), CAdapterList::kBadPosition);
  EXPECT_EQ(list.GetIpAddress(&pair, 0, -1), CAdapterList::kBadPosition);
  EXPECT_EQ(list.GetIpAddress(&pair, 2, 0), CAdapterList::kBadAdapter);
  EXPECT_EQ(list.GetGateway(0, 0), Ip("192.0.2.1"));
  // ethA has one gateway, so position 1 reads 0; ethB reads its placeholder 0, and adapter 7 does
  // not exist.
  EXPECT_EQ(list.GetGateway(0, 1), 0u);
  EXPECT_EQ(list.GetGateway(1, 0), 0u);
  EXPECT_EQ(list.GetGateway(7, 0), 0u);
}

TEST(CAdapterList, FindAddress) {
  CAdapterList list = Loaded();
  struct Case {
    const std::uint8_t* mac;
    const char* address;
    int result;
    const char* found;
  } cases[] = {
      {nullptr, "198.51.100.7", CAdapterList::kFound, "198.51.100.7"},
      {nullptr, "0.0.0.0", CAdapterList::kFound, "192.0.2.10"},  // the first one
      {kMacA, "198.51.100.7", CAdapterList::kFound, "198.51.100.7"},
      {kMacB, "198.51.100.7", CAdapterList::kNotFoundOnMac, nullptr},
      {kMacB, "0.0.0.0", CAdapterList::kFound, "0.0.0.0"},
      {kMacNone, "0.0.0.0", CAdapterList::kNotFoundOnMac, nullptr},
      {nullptr, "203.0.113.1", CAdapterList::kNotFound, nullptr},
  };
  for (const auto& c : cases) {
    // The pair starts with values no case expects, so a found pair must really have been written.
    AddressPair pair{123, 456};
    EXPECT_EQ(list.FindAddress(&pair, c.mac, Ip(c.address)), c.result) << c.address;
    if (c.found != nullptr) EXPECT_EQ(pair.address, Ip(c.found)) << c.address;
  }
  // Without an output the call fails before any search.
  EXPECT_EQ(list.FindAddress(nullptr, nullptr, 0), CAdapterList::kNoOutput);
}

TEST(CAdapterList, FindAddressByMacAndGatewayByMac) {
  CAdapterList list = Loaded();
  struct Case {
    const std::uint8_t* mac;
    const char* address;
    std::uint32_t result;
    std::uint32_t gateway;
  } cases[] = {
      {kMacA, "192.0.2.10", Ip("192.0.2.10"), Ip("192.0.2.1")},
      {kMacA, "198.51.100.7", Ip("198.51.100.7"), 0},      // second position: no second gateway
      {kMacA, "0.0.0.0", Ip("198.51.100.7"), Ip("192.0.2.1")},  // whole list; gateway of the first
      {kMacA, "203.0.113.1", Ip("198.51.100.7"), 0},       // not listed: the last one read
      {kMacB, "0.0.0.0", 0, 0},
      {kMacNone, "0.0.0.0", CAdapterList::kNoSuchMac, CAdapterList::kNoSuchMac},
      {nullptr, "0.0.0.0", CAdapterList::kNoSuchMac, CAdapterList::kNoSuchMac},
  };
  // FindAddressByMac and GetGatewayByMac are checked with the same MAC and address in each case.
  for (const auto& c : cases) {
    AddressPair pair;
    EXPECT_EQ(list.FindAddressByMac(&pair, c.mac, Ip(c.address)), c.result) << c.address;
    // The pair is checked only when the MAC was found, since only then does `out` hold the last
    // pair read.
    if (c.result != CAdapterList::kNoSuchMac) EXPECT_EQ(pair.address, c.result) << c.address;
    EXPECT_EQ(list.GetGatewayByMac(c.mac, Ip(c.address)), c.gateway) << c.address;
  }
}

// An address that is not on the adapter has no position, so no gateway either, even where the
// adapter has more default routes than addresses.
TEST(CAdapterList, GatewayByMacOfAnAddressElsewhereIsNone) {
  const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x0d};
  CAdapterList list([&](std::vector<platform::NetAdapter>* out) {
    *out = {Adapter(7, "ethC", mac, {{Ip("203.0.113.9"), Ip("255.255.255.0"), false}},
                    {Ip("203.0.113.1"), Ip("203.0.113.2")})};
    return std::error_code{};
  }, &LinuxNdisBackend());
  ASSERT_EQ(list.Load(), CAdapterList::kLoaded);
  // ethC's single address sits at position 0 and takes the first of its two gateways, as address 0
  // does.
  EXPECT_EQ(list.GetGatewayByMac(mac, Ip("203.0.113.9")), Ip("203.0.113.1"));
  EXPECT_EQ(list.GetGatewayByMac(mac, 0), Ip("203.0.113.1"));
  EXPECT_EQ(list.GetGatewayByMac(mac, Ip("192.0.2.10")), 0u);
}

}  // namespace
}  // namespace airhop
