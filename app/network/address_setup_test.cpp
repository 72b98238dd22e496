// The address on the projector's network, on the fake clock with the fake service.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/network/testing/network_fixture.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::Ip;
using testing::NetworkFixture;

// rand()-like numbers whose bits 4 to 11 are `octet`.
std::uint32_t Octet(std::uint32_t octet) { return octet << 4; }

// AddIPAddr with address 0 takes the random link-local path. Each pick uses two numbers, and
// Octet(x) yields a pick of x. In the second case the picks 0.7 and 255.255 are dropped without a
// probe, so 254.255 is the first probe; in the third, 3.4 answers and 3.5 is the second probe.
TEST(FindFreeLinkLocal, SkipsTheReservedBlocksAndTakesTheFirstAddressNobodyAnswers) {
  const std::uint8_t mac[6] = {2, 9, 9, 9, 9, 9};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> numbers;
    std::vector<const char*> taken;
    const char* expected;  // null: none
    int probes;
  } cases[] = {
      {"the first pick", {Octet(1), Octet(2)}, {}, "169.254.1.2", 1},
      {"169.254.0.x and 169.254.255.x are never probed",
       {Octet(0), Octet(7), Octet(255), Octet(255), Octet(254), Octet(255)}, {}, "169.254.254.255", 1},
      {"an answered address is skipped", {Octet(3), Octet(4), Octet(3), Octet(5)}, {"169.254.3.4"}, "169.254.3.5", 2},
  };
  // A fresh fixture per case, so no added address or record carries over. ASSERT_EQ ends the whole
  // test at the first failing case.
  for (const Case& c : cases) {
    NetworkFixture f(true, c.numbers);
    for (const char* t : c.taken) f.service.SetArpAnswer(Ip(t), mac);
    ASSERT_EQ(f.network->AddIPAddr(3, 0, 0, 0), 1) << c.what;
    EXPECT_EQ(f.host.addedAddress, Ip(c.expected)) << c.what;
    EXPECT_EQ(f.Methods(proto::kArpProbe).size(), static_cast<std::size_t>(c.probes)) << c.what;
  }
}

// The failed probe makes FindFreeLinkLocal return 0 at once: code 34, no add call, and the second
// pair of numbers is never used.
TEST(FindFreeLinkLocal, AProbeThatFailsIsNoAnswerAndEndsTheSearch) {
  NetworkFixture f(true, {Octet(1), Octet(2), Octet(1), Octet(3)});
  f.service.SetResult(proto::kArpProbe, proto::kArpFailed);
  EXPECT_EQ(f.network->AddIPAddr(3, 0, 0, 0), 0);
  EXPECT_EQ(f.host.errors, std::vector<int>{34});
  EXPECT_EQ(f.Methods(proto::kArpProbe).size(), 1u);
  EXPECT_TRUE(f.Methods(proto::kAddIPAddressSV).empty());
}

// In the /30 case the host draws are 1 (.5, used), 3 (broadcast) and 2, giving .6. /32 and mask 0
// are refused before any draw. In the last case b's bit 16 turns network 198.50 into 198.51.
TEST(FindFreeIP, PicksARandomHostOfTheSubnetThatIsNotUsed) {
  // Each try takes three numbers; with a mask of /24 or narrower the third gives the host part.
  struct Case {
    const char* what;
    const char* address;
    const char* mask;
    std::vector<std::uint32_t> numbers;
    std::vector<const char*> used;
    const char* expected;  // null: none
  } cases[] = {
      {"a host", "192.0.2.77", "255.255.255.0", {0, 0, 7}, {}, "192.0.2.7"},
      {"the network and broadcast hosts are skipped", "192.0.2.1", "255.255.255.0", {0, 0, 0, 0, 0, 255, 0, 0, 9}, {},
       "192.0.2.9"},
      {"a used host is skipped", "192.0.2.1", "255.255.255.0", {0, 0, 7, 0, 0, 8}, {"192.0.2.7"}, "192.0.2.8"},
      {"one host left", "198.51.100.4", "255.255.255.252", {0, 0, 1, 0, 0, 3, 0, 0, 2}, {"198.51.100.5"},
       "198.51.100.6"},
      {"/31 has no host", "198.51.100.4", "255.255.255.254", {0, 0, 1}, {}, nullptr},
      {"/32", "198.51.100.4", "255.255.255.255", {}, {}, nullptr},
      {"mask 0", "198.51.100.4", "0.0.0.0", {}, {}, nullptr},
      {"network part 0", "0.0.0.9", "255.255.255.0", {0, 0, 7}, {}, nullptr},
      {"network part all ones", "255.255.255.9", "255.255.255.0", {0, 0, 7}, {}, nullptr},
      {"the second number gives the bits above the fifteenth", "198.51.100.0", "255.254.0.0", {1, 2, 3}, {},
       "198.51.0.3"},
  };
  for (const Case& c : cases) {
    NetworkFixture f(true, c.numbers);
    std::vector<std::uint32_t> used;
    for (const char* u : c.used) used.push_back(Ip(u));
    std::uint32_t out = 0;
    const int found = f.network->FindFreeIP(Ip(c.address), Ip(c.mask), &used, &out);
    EXPECT_EQ(found, c.expected != nullptr ? 1 : 0) << c.what;
    if (c.expected != nullptr) EXPECT_EQ(out, Ip(c.expected)) << c.what;
  }
  // A null used list is refused even though numbers are ready.
  NetworkFixture f(true, {0, 0, 7});
  std::uint32_t out = 0;
  EXPECT_EQ(f.network->FindFreeIP(Ip("192.0.2.1"), Ip("255.255.255.0"), nullptr, &out), 0) << "no used list";
}

// The second identical call returns 1 with no probe or add. serverAddresses holding one entry
// shows SetServerIP ran once, and prefix 24 comes from PrefixOf of 255.255.255.0.
TEST(AddIPAddr, TheSameAddressTwiceMakesOneServiceCallAndAnotherIsRefused) {
  NetworkFixture f;
  ASSERT_EQ(f.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  ASSERT_EQ(f.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  EXPECT_EQ(f.Methods(proto::kAddIPAddressSV).size(), 1u);
  EXPECT_EQ(f.host.addedAddress, Ip("169.254.56.20"));
  EXPECT_EQ(f.host.serverAddresses, std::vector<std::uint32_t>{Ip("169.254.56.20")});
  AddressRecord record;
  ASSERT_EQ(NetworkRecords::ReadAddress(&record), RecordRead::kFound);
  EXPECT_EQ(record.adapter, "wlan1");
  EXPECT_EQ(record.action, AddressRecord::kAdded);
  EXPECT_EQ(record.prefix, 24u);
  EXPECT_NE(record.token, 0u);
  // Another address while one is added: the caller must undo the first.
  EXPECT_EQ(f.network->AddIPAddr(3, Ip("169.254.56.21"), Ip("255.255.255.0"), 0), 0);
  EXPECT_EQ(f.host.errors, std::vector<int>{35});
  EXPECT_EQ(f.Methods(proto::kAddIPAddressSV).size(), 1u);
}

// The check runs before each sleep, and the hook adds the address during the third sleep, so the
// next check finds it: three 200 ms sleeps.
TEST(AddIPAddr, WaitsForTheAddressToShowAndStopsOnCancel) {
  NetworkFixture f;
  f.clock.onSleep = [&](std::uint32_t) {
    if (f.clock.sleeps.size() == 3) f.adapters.nics.front().adapter.addresses.push_back({Ip("169.254.56.20"), 0, false});
  };
  ASSERT_EQ(f.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  EXPECT_EQ(f.clock.sleeps, std::vector<std::uint32_t>(3, 200u));

  NetworkFixture never;  // the address never shows: 25 checks, and still success
  ASSERT_EQ(never.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  EXPECT_EQ(never.clock.sleeps.size(), 25u);

  // The first sleep raises the cancel flag, so the call returns 0 after one sleep.
  NetworkFixture cancelled;
  cancelled.clock.onSleep = [&](std::uint32_t) { cancelled.clock.cancelled = true; };
  EXPECT_EQ(cancelled.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 0);
  EXPECT_EQ(cancelled.clock.sleeps.size(), 1u);
}

// Every failure must leave no added address and no record. Only checks that call Fail add an error
// code, so a refused ARP, a refused add and a wired adapter return 0 with none.
TEST(AddIPAddr, NothingIsAddedOrRecordedWhenTheAddressOrTheCallFails) {
  const std::uint8_t mac[6] = {2, 1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    std::function<void(NetworkFixture&)> setUp;
    int operation;
    int result;
    std::vector<int> errors;
  } cases[] = {
      {"an address that answers ARP", [&](NetworkFixture& f) { f.service.SetArpAnswer(Ip("169.254.56.20"), mac); },
       3, 0, {}},
      {"the service refuses the address", [](NetworkFixture& f) { f.service.SetResult(proto::kAddIPAddressSV, 5010); },
       3, 0, {}},
      {"the service does not know the adapter",
       [](NetworkFixture& f) { f.service.SetResult(proto::kGetPnPIDFromGUID, 0); }, 3, 0, {33}},
      {"no service", [](NetworkFixture& f) { f.service.set_available(false); }, 3, 0, {33}},
      {"a wired adapter", [](NetworkFixture& f) { f.adapters.nics.front().wireless = false; }, 3, 0, {}},
      {"no adapter selected", [](NetworkFixture& f) { f.host.selected.clear(); }, 3, 0, {32}},
      {"an unknown operation", [](NetworkFixture&) {}, 5, 0, {40}},
  };
  for (const Case& c : cases) {
    NetworkFixture f;
    c.setUp(f);
    EXPECT_EQ(f.network->AddIPAddr(c.operation, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), c.result) << c.what;
    EXPECT_EQ(f.host.errors, c.errors) << c.what;
    EXPECT_EQ(f.host.addedAddress, 0u) << c.what;
    // ReadAddress with nullptr only asks whether a record exists.
    EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone) << c.what;
  }
}

// Result 31 is none of the results DeleteIPAddress treats as gone, so the token and the record
// both stay; result 0 then clears them.
TEST(AddIPAddr, TheUndoDeletesByTheTokenAndKeepsTheRecordWhileTheAddressStays) {
  NetworkFixture f;
  ASSERT_EQ(f.network->AddIPAddr(3, Ip("169.254.56.20"), Ip("255.255.255.0"), 0), 1);
  AddressRecord record;
  ASSERT_EQ(NetworkRecords::ReadAddress(&record), RecordRead::kFound);
  f.service.SetResult(proto::kDeleteIPAddressSV, 31);  // the service could not delete it
  EXPECT_EQ(f.network->AddIPAddr(4, 0, 0, 0), 0);
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kFound);
  f.service.SetResult(proto::kDeleteIPAddressSV, 0);
  EXPECT_EQ(f.network->AddIPAddr(4, 0, 0, 0), 1);
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
  EXPECT_EQ(f.host.addedAddress, 0u);
  for (const auto& call : f.service.calls()) {
    // Both delete calls carry the token saved in the record.
    if (call.method == proto::kDeleteIPAddressSV) EXPECT_EQ(call.numbers.at(0), record.token);
  }
  EXPECT_EQ(f.network->AddIPAddr(4, 0, 0, 0), 0);  // nothing left to undo
}

// Picks 40 and 41 give 169.254.40.41. The fixed path calls SetIP with that address, the 16-bit
// mask and gateway 0, then RefreshTcpip once.
TEST(SetFixedIP, ADhcpAdapterGetsAFixedLinkLocalAddressAndGetsItsOwnBack) {
  NetworkFixture f(true, {Octet(40), Octet(41)});
  ASSERT_EQ(f.network->SetFixedIP(0, 0), 1);
  const auto calls = f.service.calls();
  bool set = false;
  for (const auto& call : calls) {
    if (call.method == proto::kSetIP) {
      EXPECT_EQ(call.numbers, (std::vector<std::int64_t>{Ip("169.254.40.41"), Ip("255.255.0.0"), 0}));
      set = true;
    }
  }
  EXPECT_TRUE(set);
  EXPECT_EQ(f.Methods(proto::kRefreshTcpip).size(), 1u);
  EXPECT_TRUE(f.clock.sleeps.empty()) << "AutoIPWait 0 never waits";
  AddressRecord record;
  ASSERT_EQ(NetworkRecords::ReadAddress(&record), RecordRead::kFound);
  EXPECT_EQ(record.action, AddressRecord::kFixed);

  // The undo looks up the adapter, calls SetIP(0, 0, 1), then RefreshTcpip, and deletes the
  // record.
  ASSERT_EQ(f.network->SetFixedIP(1, 0), 1);
  const auto after = f.service.calls();
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[after.size() - 3].method, proto::kGetPnPIDFromGUID);
  EXPECT_EQ(after[after.size() - 2].method, proto::kSetIP);
  EXPECT_EQ(after[after.size() - 2].numbers, (std::vector<std::int64_t>{0, 0, 1}));
  EXPECT_EQ(after.back().method, proto::kRefreshTcpip);
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);
  EXPECT_EQ(f.network->SetFixedIP(1, 0), 1);  // nothing left: nothing to do
  // That last undo made no service call.
  EXPECT_EQ(f.service.calls().size(), after.size());
}

// The address is never seen on the adapter, so each of the three steps sleeps 1000 ms, and the
// call still returns 1.
TEST(SetFixedIP, WaitsAutoIPWaitSecondsAtMost) {
  NetworkFixture f(true, {Octet(40), Octet(41)});
  f.tunables.AutoIPWait = 3;
  f.Restart();
  ASSERT_EQ(f.network->SetFixedIP(0, 0), 1);
  EXPECT_EQ(f.clock.sleeps, std::vector<std::uint32_t>(3, 1000u));
}

// A first address that is not dynamic makes the adapter static, so both add values return 1 with
// no call and no record.
TEST(SetFixedIP, AStaticAdapterIsLeftAloneAndAFailedAddIsAnError) {
  NetworkFixture fixed;
  fixed.adapters.nics.front().adapter.addresses.front().dynamic = false;
  EXPECT_EQ(fixed.network->SetFixedIP(0, 0), 1);
  EXPECT_EQ(fixed.network->SetFixedIP(0, 1), 1);
  EXPECT_TRUE(fixed.Methods(proto::kSetIP).empty());
  EXPECT_TRUE(fixed.Methods(proto::kAddIPAddressSV).empty());
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);

  // With add 1, a refused add gives code 35 and writes no record.
  NetworkFixture refused(true, {Octet(40), Octet(41)});
  refused.service.SetResult(proto::kAddIPAddressSV, 5010);
  EXPECT_EQ(refused.network->SetFixedIP(0, 1), 0);
  EXPECT_EQ(refused.host.errors, std::vector<int>{35});
  EXPECT_EQ(NetworkRecords::ReadAddress(nullptr), RecordRead::kNone);

  NetworkFixture added(true, {Octet(40), Octet(41)});
  ASSERT_EQ(added.network->SetFixedIP(0, 1), 1);
  EXPECT_EQ(added.host.addedAddress, Ip("169.254.40.41"));
  // Undoing an added address deletes it by token; the undo never reads its add argument.
  ASSERT_EQ(added.network->SetFixedIP(1, 1), 1);
  EXPECT_EQ(added.Methods(proto::kDeleteIPAddressSV).size(), 1u);
  EXPECT_TRUE(added.Methods(proto::kSetIP).empty()) << "an added address is deleted, the adapter left as it was";
}

}  // namespace
}  // namespace airhop
