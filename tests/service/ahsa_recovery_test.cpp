// KVP_AHSA under the supervisor in a network namespace: what it changed survives its death as far as
// it should, what it was in the middle of is rolled back, and many clients of several users at once,
// some dying, some leaving mid-request, leave a journal that lists exactly what is still there.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "platform/ipc/server.h"
#include "platform/netlink/net_changes.h"
#include "service/client/iahsa.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/platform/ip_json.h"
#include "tests/platform/netns.h"
#include "tests/service/ahsa_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace proto = service::protocol;
using testing::AsUser;
using testing::Connect;
using testing::Ip;
using testing::kUserA;

std::uint32_t Addr(const std::string& text) { return ::inet_addr(text.c_str()); }

int Index(const char* name) {
  platform::LinkState link;
  return platform::FindLink(name, &link) ? -1 : link.index;
}

std::set<std::string> Locals(const char* device) {
  std::vector<testing::IpAddressView> addresses;
  std::set<std::string> locals;
  if (testing::IpAddresses(device, &addresses)) {
    for (const auto& a : addresses) locals.insert(a.local);
  }
  return locals;
}

std::size_t LiveEntries() {
  std::ifstream in(service::Journal::DefaultFolder() / "journal");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return service::ParseJournal(text).live.size();
}

// The link ahr0 (may be changed) with its peer up; parameters stored; the service under a supervisor.
template <typename Body>
void WithSupervisedService(service::Parameters parameters, Body body) {
  std::string why;
  const bool ran = testing::RunInNewNetns(
      [&] {
        testing::TempSysRoot root;
        ::chmod(root.path().c_str(), 0755);
        ASSERT_TRUE(Ip({"link", "add", "ahr0", "type", "veth", "peer", "name", "ahr0p"}));
        ASSERT_TRUE(Ip({"link", "set", "ahr0", "up"}));
        ASSERT_TRUE(Ip({"link", "set", "ahr0p", "up"}));
        ASSERT_TRUE(parameters.Store());
        testing::SupervisedService service;
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.Start());
        body(service, parameters);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

int AddAddress(const std::string& address, std::uint32_t* context = nullptr) {
  auto client = Connect();
  std::uint32_t c = 0, i = 0;
  std::int32_t result = -1;
  if (!client) return 50;
  const HRESULT hr = client->AddIPAddressSV(Addr(address), Addr("255.255.255.0"), Index("ahr0"), &c, &i, &result);
  if (hr == proto::kRPC_E_DISCONNECTED) return 51;
  if (context != nullptr) *context = c;
  return hr == 0 && result == 0 ? 0 : 52;
}

int DeleteAddress(std::uint32_t token) {
  auto client = Connect();
  std::int32_t result = -1;
  if (!client) return 1;
  const HRESULT hr = client->DeleteIPAddressSV(token, &result);
  if (hr != 0) return 2;
  return result == 0 ? 0 : 10 + (result % 100);
}

TEST(AhsaRecoveryTest, ATokenStillDeletesItsAddressAfterTheServiceWasKilled) {
  WithSupervisedService(testing::TestParameters({"ahr0"}), [](testing::SupervisedService& service, service::Parameters&) {
    ASSERT_EQ(AsUser(kUserA, [] { return AddAddress("192.0.2.90"); }), 0);
    const auto before = testing::JournalAddresses();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(service.Kill());
    ASSERT_TRUE(service.Start());
    const auto after = testing::JournalAddresses();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(Locals("ahr0"), std::set<std::string>{"192.0.2.90"});
    const std::uint32_t token = after[0].token;
    EXPECT_EQ(AsUser(kUserA, [&] { return DeleteAddress(token); }), 0);
    EXPECT_TRUE(Locals("ahr0").empty());
    EXPECT_TRUE(testing::JournalAddresses().empty());
  });
}

TEST(AhsaRecoveryTest, AChangeCutShortByTheServicesDeathIsRolledBack) {
  for (std::uint32_t phase : {1u, 2u}) {  // ended after the journal record; after the change itself
    SCOPED_TRACE(phase == 1 ? "before the change" : "after the change");
    service::Parameters parameters = testing::TestParameters({"ahr0"});
    parameters.abort_after_journal = phase;
    WithSupervisedService(parameters, [&](testing::SupervisedService& service, service::Parameters& stored) {
      EXPECT_EQ(AsUser(kUserA, [] { return AddAddress("192.0.2.91"); }), 51);  // the service died on it
      ASSERT_TRUE(service.WaitStopped());
      EXPECT_EQ(Locals("ahr0").size(), phase == 1 ? 0u : 1u);
      stored.abort_after_journal = 0;
      ASSERT_TRUE(stored.Store());
      ASSERT_TRUE(service.Start());
      EXPECT_TRUE(Locals("ahr0").empty());
      EXPECT_EQ(LiveEntries(), 0u);

      // The same for a fixed address: the adapter gets back what it had.
      ASSERT_TRUE(Ip({"addr", "add", "198.51.100.20/24", "dev", "ahr0"}));
      stored.abort_after_journal = phase;
      ASSERT_TRUE(stored.Store());
      ASSERT_TRUE(service.Kill() || service.WaitStopped());
      ASSERT_TRUE(service.Start());
      EXPECT_EQ(AsUser(kUserA, [] {
        auto client = Connect();
        std::int32_t result = -1;
        if (!client || client->GetPnPIDFromGUID(TextArray("ahr0"), &result) != 0 || result != 1) return 1;
        if (client->SetIP(Addr("169.254.7.7"), Addr("255.255.0.0"), 0, &result) != 0 || result != 1) return 2;
        return client->RefreshTcpip(&result) == proto::kRPC_E_DISCONNECTED ? 0 : 3;
      }), 0);
      ASSERT_TRUE(service.WaitStopped());
      stored.abort_after_journal = 0;
      ASSERT_TRUE(stored.Store());
      ASSERT_TRUE(service.Start());
      EXPECT_EQ(Locals("ahr0"), std::set<std::string>{"198.51.100.20"});
      EXPECT_EQ(LiveEntries(), 0u);
    });
  }
}

// Sends one request and closes without waiting for its answer.
void SendAndLeave(std::uint32_t method, const std::function<void(platform::ipc::MessageWriter&)>& fill) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, platform::ipc::SocketPath(proto::kSocketName).c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    platform::ipc::MessageWriter request(platform::ipc::Kind::kRequest, method, 1);
    fill(request);
    (void)!::send(fd, request.bytes().data(), request.bytes().size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

TEST(AhsaRecoveryTest, ManyClientsDyingOrLeavingMidRequestLeaveAJournalOfExactlyWhatIsThere) {
  service::Parameters parameters = testing::TestParameters({"ahr0"}, {"Slow"});
  WithSupervisedService(parameters, [](testing::SupervisedService& service, service::Parameters&) {
    // A service that takes a while to get ready: requests to start it keep the service busy.
    platform::ServiceConfig slow;
    slow.name = "Slow";
    slow.command = {"/bin/sh", "-c", "sleep 1; echo 1 >&3; exec sleep 600"};
    ASSERT_EQ(service.scm().Create(slow), 0u);

    const std::vector<uid_t> users = {testing::kUserA, testing::kUserB, testing::kUserC, testing::kUserD};
    std::vector<std::unique_ptr<testing::ChildProcess>> clients;
    std::vector<int> killed_ready;  // pipes of the clients to kill between add and delete
    for (std::size_t u = 0; u < users.size(); ++u) {
      for (int c = 0; c < 4; ++c) {
        const std::string first = "198.51.100." + std::to_string(10 + u * 20 + c * 2);
        const std::string second = "198.51.100." + std::to_string(11 + u * 20 + c * 2);
        int ready[2] = {-1, -1};
        if (c == 3) {
          ASSERT_EQ(::pipe(ready), 0);
          killed_ready.push_back(ready[0]);
        }
        clients.push_back(std::make_unique<testing::ChildProcess>([=]() -> int {
          if (::setgroups(0, nullptr) != 0 || ::setgid(users[u]) != 0 || ::setuid(users[u]) != 0) return 100;
          std::uint32_t token = 0;
          if (AddAddress(first, &token) != 0) return 1;
          if (c == 0) {  // leaves in the middle of a slow service start
            SendAndLeave(proto::kSCStartService, [](platform::ipc::MessageWriter& w) { w.Bytes(TextArray("Slow")).I32(1); });
          }
          if (c == 1) {  // leaves in the middle of an add: the service adds it all the same
            SendAndLeave(proto::kAddIPAddressSV, [&](platform::ipc::MessageWriter& w) {
              w.U32(Addr(second)).U32(Addr("255.255.255.0")).I32(Index("ahr0"));
            });
            return 0;
          }
          if (AddAddress(second) != 0) return 2;
          if (c == 3) {
            (void)!::write(ready[1], "k", 1);
            ::pause();  // killed here, its first address still added
          }
          return DeleteAddress(token);
        }));
        if (ready[1] >= 0) ::close(ready[1]);
      }
    }
    for (int fd : killed_ready) {
      char k = 0;
      EXPECT_EQ(::read(fd, &k, 1), 1);
      ::close(fd);
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (i % 4 == 3) {
        clients[i]->Kill();
        EXPECT_EQ(clients[i]->Wait(), -SIGKILL);
      } else {
        EXPECT_EQ(clients[i]->Wait(), 0) << "client " << i;
      }
    }

    ASSERT_TRUE(service.Kill());
    ASSERT_TRUE(service.Start());
    auto root = Connect();
    ASSERT_NE(root, nullptr);
    std::int32_t result = -1;
    EXPECT_EQ(root->SCIsServiceActiveWIN32(TextArray("KVP_AHSA"), &result), 0);  // it answers
    EXPECT_EQ(result, 1);

    // Exactly the addresses still on the adapter, each with a token that deletes it, as its owner.
    const auto listed = testing::JournalAddresses();
    std::set<std::string> journal;
    for (const auto& a : listed) {
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &a.local, text, sizeof text);
      journal.insert(text);
    }
    EXPECT_EQ(journal, Locals("ahr0"));
    EXPECT_EQ(journal.size(), 4u * (1 + 2 + 1 + 2));  // per user: one kept, two left mid-add, one kept, two killed
    for (const auto& a : listed) {
      EXPECT_EQ(AsUser(a.uid, [&] { return DeleteAddress(a.token); }), 0);
    }
    EXPECT_TRUE(Locals("ahr0").empty());
    EXPECT_TRUE(testing::JournalAddresses().empty());
  });
}

}  // namespace
}  // namespace airhop
