// The session protocol between network namespaces that the test makes itself: the PC and two
// projectors (the projector peer) on one bridge, with documentation addresses. Needs root (or
// CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2; skips, saying why, where namespaces cannot be made.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input/key_injector.h"
#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/session_defs.h"
#include "session/ping/ov_ping.h"
#include "session/search/ov_search_client.h"
#include "session/server/ov_server.h"
#include "session/testing/fake_projector.h"
#include "tests/session/peer_process.h"
#include "tests/session/scenario.h"
#include "tests/support/netns_lan.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::FormatIp;
using platform::net::ParseIp;
using testing::JsonField;
using testing::JsonString;
using testing::PeerProcess;
using testing::RecordingWindow;
using testing::WaitUntil;

// The addresses fall in the /24 given to each namespace in SetUp, and kMask is that prefix.
const std::uint32_t kPc = ParseIp("192.0.2.1");
const std::uint32_t kPj1 = ParseIp("192.0.2.3");
const std::uint32_t kPj2 = ParseIp("192.0.2.5");
const std::uint32_t kMask = ParseIp("255.255.255.0");
const std::uint32_t kGateway = ParseIp("192.0.2.254");  // nobody: the PC needs no route out

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unavailable gives the reason namespaces cannot be made here, and is empty when they can.
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Build returns what failed, empty on success; a failure skips the test rather than failing
    // it.
    std::string failed = lan_.Build({{"pc", "192.0.2.1/24"}, {"p1", "192.0.2.3/24"}, {"p2", "192.0.2.5/24"}});
    if (!failed.empty()) GTEST_SKIP() << failed;
    platform::net::UdpEndpoint::SetBindAddress(0);
    // Each peer runs inside its own namespace; PJ1 reports platform 4 and PJ2 platform 8, the
    // display types the search test expects.
    pj1_ = std::make_unique<PeerProcess>(std::vector<std::string>{"--projector", "192.0.2.3/24,name=PJ1,platform=4"},
                                         lan_.Name("p1"));
    pj2_ = std::make_unique<PeerProcess>(std::vector<std::string>{"--projector", "192.0.2.5/24,name=PJ2,platform=8"},
                                         lan_.Name("p2"));
    // Once the namespaces exist, a peer that does not get ready is a failure, not a skip.
    ASSERT_TRUE(pj1_->WaitReady()) << pj1_->Errors();
    ASSERT_TRUE(pj2_->WaitReady()) << pj2_->Errors();
  }
  void TearDown() override {
    // SetUp may have skipped before making either peer, so each is checked for null.
    for (auto* peer : {pj1_.get(), pj2_.get()}) {
      if (peer != nullptr) EXPECT_EQ(peer->Stop(), 0) << peer->Errors();
    }
  }

  testing::TempSysRoot root_;
  // Declared before the peers, so the peers are destroyed before the namespaces they run in.
  testing::NetnsLan lan_;
  std::unique_ptr<PeerProcess> pj1_, pj2_;
  RecordingWindow window_;
};

TEST_F(NetnsTest, BroadcastSearchFindsBothProjectorsWithTheirCapabilities) {
  // An ASSERT inside the lambda only leaves the lambda; the outer ASSERT checks what RunIn
  // returns.
  ASSERT_TRUE(lan_.RunIn("pc", [&] {
    COVSearchClient search(nullptr, kPc, kOvelPort);
    search.SetSrvAddr(kPc, kMask, kGateway);
    search.StartReceiveUDP();
    ASSERT_TRUE(WaitUntil([&] { return search.IsReceiveReady() == 1; }));
    ASSERT_EQ(search.SendSearchCommand(0), 1);
    ASSERT_TRUE(WaitUntil([&] {
      OVCLIENTINFO a, b;
      return search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj1).data(), &a) == 1 &&
             search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj2).data(), &b) == 1 && a.source == 3 && b.source == 3;
    }));
    // Each expected type is the platform= value given to that peer.
    for (auto [ip, name, type] : {std::tuple{kPj1, "PJ1", 4u}, std::tuple{kPj2, "PJ2", 8u}}) {
      OVCLIENTINFO e;
      ASSERT_EQ(search.GetClientInfoByUniqueInfo(testing::PeerMac(ip).data(), &e), 1);
      EXPECT_EQ(e.projectorAddress, ip);
      EXPECT_STREQ(e.name, name);
      EXPECT_EQ(e.displayType, type);
      EXPECT_EQ(e.capability.view.clientIdentifier.imtype, type);
      EXPECT_EQ(e.capability.view.clientIdentifier.subtype, 1);
      EXPECT_EQ(e.capability.view.panelResolution.panel_width, 1024);
      EXPECT_GT(e.capability.view.encodings.count, 0);
      EXPECT_EQ(e.capability.view.projectorFunction.subtype, 8);
      EXPECT_EQ(e.pcAddress, kPc);
      EXPECT_EQ(e.subnetMask, kMask);
    }
    search.StopReceiveUDP();
  }));
  // Back outside the PC's namespace: each peer logged the search as a UDP broadcast.
  for (auto* peer : {pj1_.get(), pj2_.get()}) {
    auto line = peer->WaitForEvent("search", nullptr);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(JsonField(*line, "broadcast"), "true") << *line;
    EXPECT_EQ(JsonString(*line, "via"), "udp");
  }
}

TEST_F(NetnsTest, SessionsOpenAndASilentProjectorIsReportedInTime) {
  SessionTimings timings;
  // The peers send a keep-alive every second: four of them missed is a silence even on a busy
  // machine.
  timings.keepAliveTimeoutMs = 4000;
  ASSERT_TRUE(lan_.RunIn("pc", [&] {
    COVServer hub(window_.target(), kPc, kOvelPort, std::make_shared<platform::RecordingKeyInjector>(), timings);
    // Each projector gets a target, a count and a session thread toward it; 0 from AddToPJThread
    // is success.
    for (std::uint32_t pj : {kPj1, kPj2}) {
      hub.AddConnTarget(pj);
      hub.AddTargetCount();
      ASSERT_EQ(hub.AddToPJThread(pj), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return hub.CheckTCPSessions() == 1; }));
    for (std::uint32_t pj : {kPj1, kPj2}) {
      // The one template is refilled and then stocked for each projector before the next fill.
      testing::FillConnectRequest(&hub.ReqConnectTemplate(), kPc, kOvelPort, pj, kMask, kKeepAliveUniDirectional, 1000);
      ASSERT_EQ(hub.StockReqConnect(pj), 1);
    }
    hub.SendReqConnect();
    ASSERT_TRUE(WaitUntil([&] {
      return (hub.GetThread(0)->GetStatus() & OVST_CONNECTED) && (hub.GetThread(1)->GetStatus() & OVST_CONNECTED);
    }));
    hub.SetStatusAll(OVST_ACTIVE | OVST_KA_WATCH, true);

    std::this_thread::sleep_for(5s);  // longer than the time-out: both projectors keep talking
    EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);
    // Taken just before PJ2 falls silent, so the measured delay covers only the watch's reaction.
    const auto silenced = std::chrono::steady_clock::now();
    ASSERT_EQ(pj2_->Control("silent PJ2 on").rfind("ok", 0), 0u);
    ASSERT_TRUE(window_.WaitForEvent(e_networkerr, 1));
    // With the 4000 ms time-out the report must come within 5500 ms; the 1500 ms over it leaves
    // room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - silenced, std::chrono::milliseconds(timings.keepAliveTimeoutMs + 1500));
    // Only PJ2 is named by any network error; PJ1 kept sending.
    for (const auto& p : window_.posted()) {
      if (p.wparam == e_networkerr) EXPECT_EQ(static_cast<std::uint32_t>(p.lparam), kPj2);
    }
    hub.ClearThreadList();
  }));
  // The requests each peer received, checked after the PC's work is done; the pc field is kPc as
  // the peer saw it.
  for (auto [peer, ip] : {std::pair{pj1_.get(), kPj1}, std::pair{pj2_.get(), kPj2}}) {
    auto line = peer->WaitForEvent("reqconnect", nullptr);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(JsonString(*line, "via"), "tcp");
    EXPECT_EQ(JsonString(*line, "pc"), "192.0.2.1");
    EXPECT_EQ(JsonField(*line, "keepalive_mode"), "2");
    EXPECT_EQ(JsonField(*line, "keepalive_interval_s"), "1");
    EXPECT_EQ(JsonField(*line, "use_encryption"), "2");
    EXPECT_EQ(JsonString(*line, "subnet_mask"), "255.255.255.0");
    // Each request's record holds that projector's own address.
    EXPECT_NE(line->find("\"address\": \"" + FormatIp(ip) + "\""), std::string::npos) << *line;
  }
}

TEST_F(NetnsTest, FreeAddressFinderSkipsTakenAddresses) {
  std::vector<std::string> found;
  ASSERT_TRUE(lan_.RunIn("pc", [&] {
    COVPing ping;
    ASSERT_EQ(ping.Init(kPc, kMask, kGateway), 1);
    // Init starts a sweep that runs on its own; the test waits until IsRunning turns false before
    // reading results.
    ASSERT_TRUE(WaitUntil([&] { return !ping.IsRunning(); }));
    // Index 5 must give 0, as the expected list has five addresses; a zero is left out of found.
    for (int i = 0; i < 6; ++i) {
      if (std::uint32_t ip = ping.GetIPAddress(i)) found.push_back(FormatIp(ip));
    }
  }));
  // .1 is the PC, .3 and .5 are the projectors; the sweep ends with its fifth free address.
  EXPECT_EQ(found, (std::vector<std::string>{"192.0.2.2", "192.0.2.4", "192.0.2.6", "192.0.2.7", "192.0.2.8"}));
}

}  // namespace
}  // namespace airhop
