// The service's address, configuration, link and ARP operations, called by admitted users in a
// network namespace of the test's own and checked with `ip -j`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/netlink/net_changes.h"
#include "platform/services/fake_service_manager.h"
#include "service/client/iahsa.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/platform/ip_json.h"
#include "tests/platform/netns.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::AsUser;
using testing::Connect;
using testing::Ip;
using testing::IpAddresses;
using testing::IpAddressView;
using testing::kStranger;
using testing::kUserA;
using testing::kUserB;

std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

// A board the test and its forked children all write: an anonymous shared mapping.
template <typename T>
class Shared {
 public:
  Shared() {
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) value_ = new (p) T();
  }
  ~Shared() {
    if (value_ != nullptr) {
      value_->~T();
      ::munmap(value_, sizeof(T));
    }
  }
  T* operator->() { return value_; }
  bool ok() const { return value_ != nullptr; }

 private:
  T* value_ = nullptr;
};

class NoSound : public service::AudioRouter {
 public:
  bool Scan(service::AudioRouting*) override { return false; }
  bool RouteAllTo(const std::string&, service::StreamSinks*) override { return false; }
  void Restore(const std::string&, const service::StreamSinks&) override {}
};

int Index(const char* name) {
  platform::LinkState link;
  return platform::FindLink(name, &link) ? -1 : link.index;
}

std::vector<std::string> Locals(const char* device) {
  std::vector<IpAddressView> addresses;
  std::vector<std::string> locals;
  if (IpAddresses(device, &addresses)) {
    for (const auto& a : addresses) locals.push_back(a.local + "/" + std::to_string(a.prefix));
  }
  return locals;
}

// A namespace with the adapter ahs0 (may be changed), ahs1 (may not), their veth peers up, and a
// service in this process that admits users A to D.
template <typename Body>
void WithService(Body body, service::Parameters parameters = testing::TestParameters({"ahs0"})) {
  std::string why;
  const bool ran = testing::RunInNewNetns(
      [&] {
        testing::TempSysRoot root;
        ::chmod(root.path().c_str(), 0755);
        ASSERT_TRUE(Ip({"link", "add", "ahs0", "address", "02:00:00:00:01:00", "type", "veth", "peer", "name", "ahs0p",
                        "address", "02:00:00:00:01:01"}));
        ASSERT_TRUE(Ip({"link", "add", "ahs1", "type", "veth", "peer", "name", "ahs1p"}));
        for (const char* link : {"ahs0", "ahs0p", "ahs1", "ahs1p"}) ASSERT_TRUE(Ip({"link", "set", link, "up"}));
        platform::FakeServiceManager services;
        NoSound sound;
        testing::InProcessService service(parameters, services, sound);
        ASSERT_TRUE(service.ok());
        body();
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

TEST(AhsaNetworkTest, AddedAddressesAreDeletedOnlyByTheirOwner) {
  WithService([] {
    const int ahs0 = Index("ahs0"), ahs1 = Index("ahs1");
    std::uint32_t token = 0;
    ASSERT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      std::uint32_t context = 0, instance = 0;
      std::int32_t result = -1;
      if (!client || client->AddIPAddressSV(Addr("192.0.2.77"), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0) return 1;
      if (result != 0 || context == 0) return 2;
      // The same address again, a mask with a gap, an adapter that may not be changed, loopback.
      std::uint32_t c2 = 0, i2 = 0;
      if (client->AddIPAddressSV(Addr("192.0.2.77"), Addr("255.255.255.0"), ahs0, &c2, &i2, &result) != 0 || result != 5010) return 3;
      if (client->AddIPAddressSV(Addr("192.0.2.78"), Addr("255.0.255.0"), ahs0, &c2, &i2, &result) != 0 || result != 87) return 4;
      if (client->AddIPAddressSV(Addr("192.0.2.79"), Addr("255.255.255.0"), ahs1, &c2, &i2, &result) != proto::kE_ACCESSDENIED) return 5;
      if (client->AddIPAddressSV(Addr("192.0.2.80"), Addr("255.255.255.0"), Index("lo"), &c2, &i2, &result) != 0 || result != 87) return 6;
      return 0;
    }), 0);
    EXPECT_EQ(Locals("ahs0"), std::vector<std::string>{"192.0.2.77/24"});
    EXPECT_TRUE(Locals("ahs1").empty());

    // The token is in the journal; the test, as root, reads it there.
    const auto added = testing::JournalAddresses();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].uid, kUserA);
    token = added[0].token;
    ASSERT_NE(token, 0u);

    EXPECT_EQ(AsUser(kUserB, [&] {
      auto client = Connect();
      std::int32_t result = -1;
      return client && client->DeleteIPAddressSV(token, &result) == 0 && result == 5 ? 0 : 1;
    }), 0);
    EXPECT_EQ(Locals("ahs0"), std::vector<std::string>{"192.0.2.77/24"});
    EXPECT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      std::int32_t result = -1;
      if (!client || client->DeleteIPAddressSV(token, &result) != 0 || result != 0) return 1;
      return client->DeleteIPAddressSV(token, &result) == 0 && result == 87 ? 0 : 2;  // spent
    }), 0);
    EXPECT_TRUE(Locals("ahs0").empty());
  });
}


TEST(AhsaNetworkTest, AFixedAddressIsAppliedAndTheAdapterGetsBackExactlyWhatItHad) {
  WithService([] {
    ASSERT_TRUE(Ip({"addr", "add", "198.51.100.20/24", "broadcast", "+", "label", "ahs0:lease", "dev", "ahs0", "valid_lft",
                    "900", "preferred_lft", "600"}));
    ASSERT_TRUE(Ip({"addr", "add", "198.51.100.21/24", "dev", "ahs0"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "198.51.100.1", "dev", "ahs0", "metric", "5"}));
    std::vector<IpAddressView> before, after;
    ASSERT_TRUE(IpAddresses("ahs0", &before));
    const auto ip_of = [] { return Locals("ahs0"); };

    // Without this connection's own choice of adapter nothing changes.
    EXPECT_EQ(AsUser(kUserA, [] {
      auto client = Connect();
      std::int32_t result = -1;
      if (!client || client->SetIP(Addr("169.254.3.4"), Addr("255.255.0.0"), 0, &result) != 0 || result != 0) return 1;
      if (client->RefreshTcpip(&result) != 0 || result != 0) return 2;
      // An adapter that may not be changed is not chosen.
      if (client->GetPnPIDFromGUID(TextArray("ahs1"), &result) != proto::kE_ACCESSDENIED) return 3;
      return client->GetPnPIDFromGUID(TextArray("nosuch0"), &result) == 0 && result == 0 ? 0 : 4;
    }), 0);
    EXPECT_EQ(ip_of().size(), 2u);

    EXPECT_EQ(AsUser(kUserA, [] {
      auto client = Connect();
      std::int32_t result = -1;
      if (!client || client->GetPnPIDFromGUID(TextArray("ahs0"), &result) != 0 || result != 1) return 1;
      if (client->SetIP(Addr("169.254.3.4"), Addr("255.255.0.0"), 0, &result) != 0 || result != 1) return 2;
      return client->RefreshTcpip(&result) == 0 && result == 1 ? 0 : 3;
    }), 0);
    ASSERT_TRUE(IpAddresses("ahs0", &after));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].local, "169.254.3.4");
    EXPECT_EQ(after[0].prefix, 16);
    EXPECT_EQ(after[0].broadcast, "169.254.255.255");
    EXPECT_FALSE(after[0].dynamic);

    // As the main program undoes it: its own connection, DHCP again.
    EXPECT_EQ(AsUser(kUserA, [] {
      auto client = Connect();
      std::int32_t result = -1;
      if (!client || client->GetPnPIDFromGUID(TextArray("ahs0"), &result) != 0 || result != 1) return 1;
      if (client->SetIP(0, 0, 1, &result) != 0 || result != 1) return 2;
      if (client->RefreshTcpip(&result) != 0 || result != 1) return 3;
      return client->RefreshTcpip(&result) == 0 && result == 0 ? 0 : 4;  // nothing left to put back
    }), 0);
    ASSERT_TRUE(IpAddresses("ahs0", &after));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].local, before[i].local);
      EXPECT_EQ(after[i].prefix, before[i].prefix);
      EXPECT_EQ(after[i].broadcast, before[i].broadcast);
      EXPECT_EQ(after[i].label, before[i].label);
      EXPECT_EQ(after[i].dynamic, before[i].dynamic);
      EXPECT_LE(after[i].valid, before[i].valid);
      EXPECT_GE(after[i].valid, before[i].valid < 0 ? -1 : before[i].valid - 60);
      EXPECT_LE(after[i].preferred, before[i].preferred);
      EXPECT_GE(after[i].preferred, before[i].preferred < 0 ? -1 : before[i].preferred - 60);
    }
    std::vector<platform::Ipv4RouteEntry> routes;
    ASSERT_FALSE(platform::ListIpv4Routes(Index("ahs0"), &routes));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].gateway, Addr("198.51.100.1"));
    EXPECT_EQ(routes[0].priority, 5u);
  });
}

TEST(AhsaNetworkTest, LinksGoDownAndComeBackAlsoWhenTheirClientEnds) {
  WithService([] {
    const auto up = [] {
      bool value = false;
      return testing::IpLinkUp("ahs0", &value) && value;
    };
    EXPECT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      std::int32_t result = -1;
      if (!client || client->DeviceDisable(TextArray("ahs0"), &result) != 0 || result != 1 || up()) return 1;
      if (client->DeviceEnable(TextArray("ahs0"), &result) != 0 || result != 1 || !up()) return 2;
      if (client->DeviceDisable(TextArray("nosuch0"), &result) != 0 || result != 0) return 3;
      if (client->DeviceDisable(TextArray("ahs1"), &result) != proto::kE_ACCESSDENIED) return 4;
      if (client->DeviceEnableDisable(TextArray("ahs0"), &result) != proto::kE_ACCESSDENIED) return 5;
      return client->DeviceDisable(TextArray("ahs0"), &result) == 0 && result == 1 && !up() ? 0 : 6;
    }), 0);
    // The client ended with the link down: the service brought it back.
    EXPECT_TRUE(testing::WaitUntil(up));
    auto root = Connect();
    ASSERT_NE(root, nullptr);
    std::int32_t result = -1;
    EXPECT_EQ(root->DeviceEnableDisable(TextArray("ahs0"), &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(up());
  });
}

TEST(AhsaNetworkTest, AnArpProbeFindsWhoHoldsAnAddress) {
  WithService([] {
    ASSERT_TRUE(Ip({"addr", "add", "192.0.2.50/24", "dev", "ahs0p"}));
    EXPECT_EQ(AsUser(kUserA, [] {
      auto client = Connect();
      std::uint8_t mac[6] = {};
      std::int32_t result = -1;
      if (!client || client->ArpProbe(TextArray("ahs0"), Addr("192.0.2.50"), mac, &result) != 0) return 1;
      const std::uint8_t peer[6] = {0x02, 0, 0, 0, 0x01, 0x01};
      if (result != proto::kArpAnswered || std::memcmp(mac, peer, 6) != 0) return 2;
      if (client->ArpProbe(TextArray("ahs0"), Addr("192.0.2.51"), mac, &result) != 0 || result != proto::kArpFree) return 3;
      if (client->ArpProbe(TextArray("nosuch0"), Addr("192.0.2.50"), mac, &result) != 0 || result != proto::kArpFailed) return 4;
      // Only adapters the service lets callers use are probed.
      return client->ArpProbe(TextArray("ahs1"), Addr("192.0.2.50"), mac, &result) == proto::kE_ACCESSDENIED ? 0 : 5;
    }), 0);
  });
}

TEST(AhsaNetworkTest, OneUsersFloodOfProbesHoldsUpNoOtherUser) {
  service::Parameters parameters = testing::TestParameters({"ahs0"});
  parameters.arp_wait_ms = 1000;  // each probe of a free address waits this long
  WithService([] {
    constexpr int kFlood = static_cast<int>(service::AhsaServer::kConnectionsPerUser);
    struct Board {
      std::atomic<int> flood_connected{0}, flood_answered{0}, flood_failed{0};
      std::atomic<bool> other_connected{false};
      std::atomic<int> answered_meanwhile{-1};
    };
    Shared<Board> board;
    ASSERT_TRUE(board.ok());

    // User B has a connection open before the flood starts.
    auto other = testing::StartAsUser(kUserB, [&]() -> int {
      auto open = Connect();
      if (!open) return 1;
      board->other_connected = true;
      if (!testing::WaitUntil([&] { return board->flood_connected == kFlood && board->flood_answered >= 2; }, 120)) return 2;
      const int before = board->flood_answered;
      std::uint8_t mac[6];
      std::int32_t result = -1;
      std::uint32_t context = 0, instance = 0;
      // On the open connection: a probe of its own, and an address added (work of the loop).
      if (open->ArpProbe(TextArray("ahs0"), Addr("192.0.2.98"), mac, &result) != 0 || result != proto::kArpFree) return 3;
      if (open->AddIPAddressSV(Addr("192.0.2.97"), Addr("255.255.255.0"), Index("ahs0"), &context, &instance, &result) != 0 ||
          result != 0) {
        return 4;
      }
      // On a new connection: the same again.
      auto fresh = Connect();
      if (!fresh) return 5;
      if (fresh->ArpProbe(TextArray("ahs0"), Addr("192.0.2.96"), mac, &result) != 0 || result != proto::kArpFree) return 6;
      if (fresh->DeleteIPAddressSV(context, &result) != 0 || result != 0) return 7;
      board->answered_meanwhile = board->flood_answered - before;
      return 0;
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return board->other_connected.load(); }));

    // User A: as many connections as one user may have, each asking for probes in a loop (a
    // process each: threads started in a forked child are not what the sanitizers take).
    std::vector<std::unique_ptr<testing::ChildProcess>> flood;
    for (int i = 0; i < kFlood; ++i) {
      flood.push_back(testing::StartAsUser(kUserA, [&]() -> int {
        auto client = Connect();
        if (!client) {
          ++board->flood_failed;
          return 1;
        }
        ++board->flood_connected;
        for (;;) {
          std::uint8_t mac[6];
          std::int32_t result = -1;
          const bool free =
              client->ArpProbe(TextArray("ahs0"), Addr("192.0.2.99"), mac, &result) == 0 && result == proto::kArpFree;
          ++(free ? board->flood_answered : board->flood_failed);
        }
      }));
    }

    EXPECT_EQ(other->Wait(), 0);
    // B's four requests were answered while most of the probes the flood had in flight (one on each
    // of its connections, a second each) were still waiting: served one at a time, all of them
    // would have come first.
    EXPECT_GE(board->answered_meanwhile, 0);
    EXPECT_LT(board->answered_meanwhile, kFlood) << "probes of the flood answered before the other user's requests";
    EXPECT_EQ(board->flood_failed, 0);
    EXPECT_EQ(board->flood_connected, kFlood);
    for (auto& child : flood) child->Kill();
    flood.clear();

    // The flood's probes still waiting went with its connections: the service answers at once.
    auto root = Connect();
    ASSERT_NE(root, nullptr);
    std::uint8_t mac[6];
    std::int32_t result = -1;
    EXPECT_EQ(root->ArpProbe(TextArray("ahs0"), Addr("192.0.2.95"), mac, &result), 0);
    EXPECT_EQ(result, proto::kArpFree);
  }, parameters);
}

TEST(AhsaNetworkTest, AUserHoldsABoundedNumberOfAddressesAndTheJournalStaysSmall) {
  WithService([] {
    constexpr int kHeld = static_cast<int>(service::CAHSAWorker::kAddressesPerUser);
    const int ahs0 = Index("ahs0");
    const auto address = [](int n) { return htonl(0xC0000200u + static_cast<std::uint32_t>(n)); };  // 192.0.2.n
    EXPECT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      if (!client) return 1;
      std::uint32_t context = 0, instance = 0;
      std::int32_t result = -1;
      for (int n = 1; n <= kHeld; ++n) {
        if (client->AddIPAddressSV(address(n), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0 || result != 0) {
          return 2;
        }
      }
      // One more is refused, with an error the caller sees, also on another connection.
      if (client->AddIPAddressSV(address(kHeld + 1), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0 ||
          result != service::CAHSAWorker::kErrorNotEnoughQuota) {
        return 3;
      }
      auto second = Connect();
      if (!second || second->AddIPAddressSV(address(kHeld + 1), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0 ||
          result != service::CAHSAWorker::kErrorNotEnoughQuota) {
        return 4;
      }
      return 0;
    }), 0);
    EXPECT_EQ(Locals("ahs0").size(), static_cast<std::size_t>(kHeld));

    // Another user still may add; the first one, having given one back, may again.
    EXPECT_EQ(AsUser(kUserB, [&] {
      auto client = Connect();
      std::uint32_t context = 0, instance = 0;
      std::int32_t result = -1;
      return client && client->AddIPAddressSV(address(100), Addr("255.255.255.0"), ahs0, &context, &instance, &result) == 0 &&
                     result == 0
                 ? 0
                 : 1;
    }), 0);
    EXPECT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      if (!client) return 1;
      std::uint32_t context = 0, instance = 0;
      std::int32_t result = -1;
      // Refused adds leave nothing behind.
      for (int round = 0; round < 4 * static_cast<int>(service::Journal::kCompactAfter); ++round) {
        if (client->AddIPAddressSV(address(kHeld + 1), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0 ||
            result != service::CAHSAWorker::kErrorNotEnoughQuota) {
          return 2;
        }
      }
      return 0;
    }), 0);
    const auto held = testing::JournalAddresses();
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kHeld + 1));
    const std::uint32_t first_token = [&] {
      for (const auto& a : held) {
        if (a.uid == kUserA && a.local == address(1)) return a.token;
      }
      return 0u;
    }();
    ASSERT_NE(first_token, 0u);
    EXPECT_EQ(AsUser(kUserA, [&] {
      auto client = Connect();
      if (!client) return 1;
      std::int32_t result = -1;
      if (client->DeleteIPAddressSV(first_token, &result) != 0 || result != 0) return 2;
      // A place is free: adding and deleting in a loop leaves a journal of what is there.
      for (int round = 0; round < 3 * static_cast<int>(service::Journal::kCompactAfter); ++round) {
        std::uint32_t context = 0, instance = 0;
        if (client->AddIPAddressSV(address(1), Addr("255.255.255.0"), ahs0, &context, &instance, &result) != 0 || result != 0) {
          return 3;
        }
        if (client->DeleteIPAddressSV(context, &result) != 0 || result != 0) return 4;
      }
      return 0;
    }), 0);
    // The live records (the 16 addresses held) and at most as many ended ones, or a handful.
    EXPECT_LT(std::filesystem::file_size(service::Journal::DefaultFolder() / "journal"), 12u * 1024u);
    // Nothing of what is held was lost: B's address and A's other ones, with their tokens.
    const auto after = testing::JournalAddresses();
    EXPECT_EQ(after.size(), static_cast<std::size_t>(kHeld));
    for (const auto& a : held) {
      if (a.token == first_token) continue;
      EXPECT_NE(std::find(after.begin(), after.end(), a), after.end()) << a.token;
    }
    EXPECT_EQ(Locals("ahs0").size(), static_cast<std::size_t>(kHeld));
  });
}

TEST(AhsaNetworkTest, AStrangerRunsNothingAndRootAndListedUsersDo) {
  WithService([] {
    const auto try_disable = [] {
      auto client = Connect();
      if (!client) return 1;
      std::int32_t result = -1;
      const HRESULT hr = client->DeviceDisable(TextArray("ahs0"), &result);
      if (hr == proto::kRPC_E_DISCONNECTED) return 2;
      return hr == 0 && result == 1 ? 0 : 3;
    };
    EXPECT_EQ(AsUser(kStranger, try_disable), 2);
    bool up = false;
    ASSERT_TRUE(testing::IpLinkUp("ahs0", &up));
    EXPECT_TRUE(up);
    EXPECT_EQ(AsUser(kUserB, try_disable), 0);
    EXPECT_EQ(try_disable(), 0);  // root
  });
}
}  // namespace
}  // namespace airhop
