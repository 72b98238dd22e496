// The manager's searches against the projector peer on loopback: each projector on an address of the
// test's own network, the session port a free one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "session/testing/fake_projector.h"
#include "tests/session/peer_process.h"
#include "tests/session/scenario.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using testing::JsonString;
using testing::PeerProcess;

// Every address in these tests comes from this one shared network: kPc is the PC's side, and kPj1
// and kPj2 are the first two projectors the peer is started with.
const testing::PrivateNetwork& kNet = testing::PrivateNetwork::Get();
const std::uint32_t kPc = kNet.Pc();
// The subnet mask of the single adapter that SetUp gives the manager.
const std::uint32_t kMask = ParseIp("255.0.0.0");
const std::uint32_t kPj1 = kNet.Host(91);
const std::uint32_t kPj2 = kNet.Host(92);

// Binding to port 0 makes the kernel pick a port; the probe closes on return, so the port was free
// at the moment of the probe.
std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

class ManagerSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(0);
    // Three projectors with different traits, which the tests rely on: PJ1 with platform 4, PJ2
    // with platform 9 and extra=1, and PJ3 silent. The session port is port_, which the manager is
    // given below, and the stream port is a second free port.
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "--projector", kNet.HostText(91) + ",name=PJ1,platform=4,status=1", "--projector",
        kNet.HostText(92) + ",name=PJ2,platform=9,status=1,extra=1", "--projector",
        kNet.HostText(93) + ",name=PJ3,silent=true", "--session-port", std::to_string(port_),
        "--stream-port", std::to_string(FreePort())});
    // The manager is built only after the peer is ready, because its searches go to the peer's
    // session port.
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
    CProjectorManager::Options o;
    // The manager sees exactly one adapter, named lo0 with index 1, carrying the PC's address and
    // kMask.
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.port = port_;
    o.haveTunables = true;
    manager_ = std::make_unique<CProjectorManager>(o);
    // Every notification the manager posts is recorded by window_, and the first test inspects
    // these records.
    manager_->SetNotifyWindow(window_.target());
  }
  void TearDown() override {
    // The manager is destroyed before the peer is stopped, and the peer's exit code must be 0.
    manager_.reset();
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  }
  // Counts the peer's event lines with event "search" whose via field equals via. The event is
  // matched as a substring, so it depends on the peer writing "\"event\": \"search\"" with exactly
  // that spacing.
  std::size_t SearchesVia(const std::string& via) const {
    std::size_t n = 0;
    for (const std::string& line : peer_->Events()) {
      if (line.find("\"event\": \"search\"") != std::string::npos && JsonString(line, "via") == via) ++n;
    }
    return n;
  }

  testing::TempSysRoot root_;
  // Initialized when the fixture is constructed, before SetUp, so the peer and the manager share
  // the same port.
  std::uint16_t port_ = FreePort();
  std::unique_ptr<PeerProcess> peer_;
  testing::RecordingWindow window_;
  std::unique_ptr<CProjectorManager> manager_;
};

TEST_F(ManagerSearchTest, ManualRefreshBuildsTheList) {
  // Typed with a leading zero, as users do.
  const std::string typed = kNet.HostText(91);
  // Rewrites the last part of the address with a leading zero: a host text ending in ".91" becomes
  // one ending in ".091". The address check below expects this still to resolve to kPj1.
  manager_->AddSearchProjector("PJ1", (typed.substr(0, typed.rfind('.') + 1) + "091").c_str());
  manager_->AddSearchProjector("", kNet.HostText(92).c_str());
  ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
  const std::vector<CProjectorProp> list = manager_->CopyProjectors();
  // The test relies on the list keeping the order in which the projectors were added.
  ASSERT_EQ(list.size(), 2u);
  const CProjectorProp& a = list[0];
  EXPECT_EQ(a.name, "PJ1");
  EXPECT_EQ(a.address, kPj1);
  const UniqueInfo mac1 = testing::PeerMac(kPj1);
  // The first 6 bytes of uniqueInfo must equal the MAC address the peer uses for PJ1's host.
  EXPECT_EQ(std::memcmp(a.uniqueInfo, mac1.data(), 6), 0);
  EXPECT_EQ(a.displayType, 4u);
  EXPECT_EQ(a.status, 1u);
  EXPECT_EQ(a.pcAddress, kPc);
  EXPECT_EQ(a.m_ccCapability.getPlatform(), 4);  // the platform's own default set
  const CProjectorProp& b = list[1];
  EXPECT_EQ(b.name, "PJ2");  // matched by its address alone
  EXPECT_EQ(b.address, kPj2);
  EXPECT_EQ(b.displayType, 9u);
  // PJ2 must have both its client info and its capability block recorded, and no other flag.
  EXPECT_EQ(b.received, kReceivedClientInfo | kReceivedCapability);
  EXPECT_EQ(b.uniDirectional, 1);
  EXPECT_EQ(b.m_ccCapability.getPlatform(), 9);  // from the block it sent
  EXPECT_EQ(b.m_ccCapability.getPanelWidth(), 1024);
  // The search asks by UDP and by TCP at once; whichever answers first completes the list.
  EXPECT_GT(SearchesVia("udp") + SearchesVia("tcp"), 0u);
  // Any posted message of kind kMsgProjectorListChanged is enough.
  bool notified = false;
  for (const auto& p : window_.posted()) notified = notified || p.message == kMsgProjectorListChanged;
  EXPECT_TRUE(notified);
}

TEST_F(ManagerSearchTest, SearchBeforeConnectionAsksByTcpFirst) {
  // Both calls return 1 on success; the adapter is selected before the projector is appended and
  // searched.
  ASSERT_EQ(manager_->EnumNetworkAdapterInto(), 1);
  ASSERT_EQ(manager_->SelectAdapter(0), 1);
  CProjectorProp seen;  // a projector known from its network, not yet asked
  seen.name = "PJ2";
  seen.address = kPj2;
  seen.displayType = 9;
  seen.status = kStatusSeenOnNetwork;
  seen.known = 1;
  seen.uniDirectional = 1;
  std::strcpy(seen.ssid, "NET-A");
  ASSERT_EQ(manager_->AppendProjector(seen), 1);
  int same = -1;
  // same must be set to 1 for this projector.
  ASSERT_EQ(manager_->SearchBeforeConnection(&same), 1);
  EXPECT_EQ(same, 1);
  const CProjectorProp* p = manager_->GetProjector(0);
  // After the search the entry is complete and keeps the ssid and known values it was appended
  // with, while its status is replaced by the 1 the peer reports.
  EXPECT_TRUE(p->IsComplete());
  EXPECT_STREQ(p->ssid, "NET-A");
  EXPECT_EQ(p->known, 1);
  EXPECT_EQ(p->status, 1u);
  EXPECT_GT(SearchesVia("tcp"), 0u);
  EXPECT_EQ(SearchesVia("udp"), 0u);  // the TCP pass was enough
}

TEST_F(ManagerSearchTest, TheGuiThreadReadsTheListAndCancelsWhileTheSearchRuns) {
  manager_->AddSearchProjector("PJ1", kNet.HostText(91).c_str());
  manager_->AddSearchProjector("PJ2", kNet.HostText(92).c_str());
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  // The progress dialog's thread: redraws from copies as the list changes.
  std::thread gui([&] {
    while (!done) {
      for (const CProjectorProp& p : manager_->CopyProjectors()) seen = std::max<int>(seen, static_cast<int>(p.received));
      std::this_thread::yield();
    }
  });
  // This first refresh searches PJ1 and PJ2 while the gui thread keeps copying the list.
  ASSERT_EQ(manager_->ManualModeRefresh(1), 1);
  EXPECT_TRUE(testing::WaitUntil([&] { return seen == static_cast<int>(kReceivedClientInfo | kReceivedCapability); }));
  // Cancel from another thread once the search of a silent projector runs.
  manager_->ClearProjectorList();
  manager_->AddSearchProjector("PJ3", kNet.HostText(93).c_str());
  std::thread cancel([&] {
    // The peer logs an "ignored" event when it drops PJ3's search, which shows the search is in
    // progress. If this never happens within 20 s, Stop is never called and the IsCancelled check
    // fails.
    if (peer_->WaitForEvent("ignored", [](const std::string& l) { return JsonString(l, "projector") == "PJ3"; }, 20s)) {
      manager_->Stop();
    }
  });
  // Blocks until Stop from the cancel thread ends the search, and still returns 1.
  ASSERT_EQ(manager_->ManualModeRefresh(1), 1);
  EXPECT_TRUE(manager_->IsCancelled());
  // done is set only after the cancelled search, so the gui thread reads copies for the whole of
  // both refreshes. Both threads are joined before TearDown destroys the manager.
  done = true;
  cancel.join();
  gui.join();
}

}  // namespace
}  // namespace airhop
