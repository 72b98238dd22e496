// The session protocol against the projector peer on loopback: each projector on its own address
// of the test's private network, so the tests run beside any other program under ctest -j.
// The peer checks every message it gets and exits with 3 on a protocol violation, so every test
// ends by stopping it and expecting 0.
#include <chrono>
#include <cstdio>
#include <utility>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/input/key_injector.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/session_defs.h"
#include "session/search/ov_search_client.h"
#include "session/server/ov_server.h"
#include "session/testing/fake_projector.h"
#include "tests/session/peer_process.h"
#include "tests/session/scenario.h"
#include "tests/support/private_network.h"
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
using testing::Host;
using testing::WaitUntil;

// The PC is host 1, and each projector gets a host of its own, so the peer serves the two
// projectors on separate addresses.
const std::uint32_t kPc = Host(1);
const std::uint32_t kPj1 = Host(2);
const std::uint32_t kPj2 = Host(3);
const std::uint32_t kMask = ParseIp("255.0.0.0");

// Listens on port 0 so the system picks an unused port on the PC's address, and returns that
// number for the peer to use.
std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called on the class, so it sets what later endpoints bind to; each test sets it to 0 before
    // anything opens a socket.
    platform::net::UdpEndpoint::SetBindAddress(0);
    // PJ1 reports platform 4 and PJ2 platform 9, which the search test reads back as display
    // types; the session port is port_, which the hub and search client also use.
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "--projector", FormatIp(kPj1) + ",name=PJ1,platform=4", "--projector", FormatIp(kPj2) + ",name=PJ2,platform=9",
        "--session-port", std::to_string(port_), "--stream-port", std::to_string(FreePort())});
    // A skip here still runs TearDown, which stops the peer and reports its standard error.
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
  }
  void TearDown() override {
    if (peer_ != nullptr) {
      EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
    }
  }

  SessionTimings Timings() {
    SessionTimings t;
    // The peer's keep-alives come every second: four of them missed is a silence even on a busy
    // machine.
    t.keepAliveTimeoutMs = 4000;
    return t;
  }

  testing::TempSysRoot root_;
  // Set when the fixture is constructed, before SetUp hands it to the peer.
  std::uint16_t port_ = FreePort();
  std::unique_ptr<PeerProcess> peer_;
  RecordingWindow window_;
};

TEST_F(PeerTest, SearchFindsTheProjectorsByBroadcastUnicastAndTcp) {
  COVSearchClient search(nullptr, kPc, port_);
  search.SetSrvAddr(kPc, kMask, 0);
  search.SetKeyword("", 0, 0, 0);
  search.StartReceiveUDP();
  // The receive thread must be ready before the search goes out, or answers could arrive before
  // anything listens.
  ASSERT_TRUE(WaitUntil([&] { return search.IsReceiveReady() == 1; }));

  ASSERT_EQ(search.SendSearchCommand(0), 1);
  // A broadcast search (address 0): both projectors must be counted before their entries are read.
  ASSERT_TRUE(WaitUntil([&] { return search.GetClientCountEX(0xF, nullptr, nullptr, nullptr, nullptr) == 2; }));
  // Being listed is not enough: both entries must also reach source 3 before their fields are
  // checked.
  ASSERT_TRUE(WaitUntil([&] {
    OVCLIENTINFO a, b;
    return search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj1).data(), &a) == 1 &&
           search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj2).data(), &b) == 1 && a.source == 3 && b.source == 3;
  }));
  OVCLIENTINFO e;
  ASSERT_EQ(search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj2).data(), &e), 1);
  EXPECT_STREQ(e.name, "PJ2");
  EXPECT_EQ(e.projectorAddress, kPj2);
  EXPECT_EQ(e.displayType, 9u);
  EXPECT_EQ(e.capability.view.clientIdentifier.imtype, 9);
  EXPECT_EQ(e.capability.view.panelResolution.panel_width, 1024);
  EXPECT_GT(e.capability.view.encodings.count, 0);
  EXPECT_EQ(e.viaTcp, 0u);
  int small = 0, both = 0;
  search.GetClientCountEX(0xF, &small, nullptr, nullptr, &both);
  EXPECT_EQ(small, 1);  // display type 4
  EXPECT_EQ(both, 1);   // display type 9 with its capability body
  // The peer logged the search either as an easy-search command or as a broadcast.
  ASSERT_TRUE(peer_->WaitForEvent("search", [](const std::string& l) { return l.find("e_cmd_easysearch") != std::string::npos || l.find("\"broadcast\": true") != std::string::npos; }).has_value());

  search.ClearClientList();
  // A search sent to PJ1's address alone; after the first answer, 200 ms more without a second
  // shows that PJ2 did not answer it.
  ASSERT_EQ(search.SendSearchCommand(kPj1), 1);
  ASSERT_TRUE(WaitUntil([&] { return search.GetClientCount() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(search.GetClientCount(), 1);
  ASSERT_EQ(search.GetClientInfo(0, &e), 1);
  EXPECT_EQ(e.projectorAddress, kPj1);

  search.ClearClientList();
  // The same search over TCP to PJ2: its entry records viaTcp 1 and the PC's address.
  ASSERT_EQ(search.SendTCP(kPj2), 1);
  ASSERT_TRUE(WaitUntil([&] {
    OVCLIENTINFO t;
    return search.GetClientInfo(0, &t) == 1 && t.source == 3;
  }));
  ASSERT_EQ(search.GetClientInfo(0, &e), 1);
  EXPECT_EQ(e.viaTcp, 1u);
  EXPECT_EQ(e.pcAddress, kPc);
  EXPECT_STREQ(e.name, "PJ2");
  search.StopReceiveUDP();
}

TEST_F(PeerTest, UniDirectionalSessionsReportTheSilentProjector) {
  auto keys = std::make_shared<platform::RecordingKeyInjector>();
  // The hub connects out to each projector, one session thread each, and sends each a connect
  // request with uni-directional keep-alives at 1000 ms.
  COVServer hub(window_.target(), kPc, port_, keys, Timings());
  for (std::uint32_t pj : {kPj1, kPj2}) {
    hub.AddConnTarget(pj);
    hub.AddTargetCount();
    ASSERT_EQ(hub.AddToPJThread(pj), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return hub.CheckTCPSessions() == 1; }));
  for (std::uint32_t pj : {kPj1, kPj2}) {
    // One template serves both projectors: it is refilled and stocked under each address in turn,
    // so each fill must be stocked before the next fill clears it.
    testing::FillConnectRequest(&hub.ReqConnectTemplate(), kPc, port_, pj, kMask, kKeepAliveUniDirectional, 1000);
    ASSERT_EQ(hub.StockReqConnect(pj), 1);
  }
  hub.SendReqConnect();
  ASSERT_TRUE(WaitUntil([&] {
    return (hub.GetThread(0)->GetStatus() & OVST_CONNECTED) && (hub.GetThread(1)->GetStatus() & OVST_CONNECTED);
  }));

  // The peer saw the request of each projector with the fields the PC filled.
  for (auto [pj, pj_name] : {std::pair{kPj1, "PJ1"}, std::pair{kPj2, "PJ2"}}) {
    const std::string name = pj_name;
    auto line = peer_->WaitForEvent("reqconnect", [&](const std::string& l) { return JsonString(l, "projector") == name; });
    ASSERT_TRUE(line.has_value()) << name;
    EXPECT_EQ(JsonString(*line, "via"), "tcp");
    EXPECT_EQ(JsonField(*line, "keepalive_mode"), "2");
    // The 1000 ms interval the PC filled shows up here in seconds.
    EXPECT_EQ(JsonField(*line, "keepalive_interval_s"), "1");
    EXPECT_EQ(JsonField(*line, "use_encryption"), "2");
    EXPECT_EQ(JsonField(*line, "session_key_digits"), "true");
    EXPECT_EQ(JsonField(*line, "framebuffer_width"), "1024");
    EXPECT_EQ(JsonField(*line, "framebuffer_height"), "768");
    EXPECT_EQ(JsonField(*line, "bits_per_pixel"), "32");
    EXPECT_EQ(JsonString(*line, "subnet_mask"), "255.0.0.0");
    const UniqueInfo mac = testing::PeerMac(pj);
    // Six two-digit groups and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    EXPECT_NE(line->find(std::string("\"unique_info\": \"") + text + "\", \"address\": \"" + FormatIp(pj) + "\""),
              std::string::npos) << *line;
    EXPECT_EQ(line->find("20261214"), std::string::npos);  // the peer never logs the key either
  }
  // Thread order need not follow target order, so PJ2's session is picked by its address.
  auto session2 = hub.GetThread(0)->GetPJAddress() == kPj2 ? hub.GetThread(0) : hub.GetThread(1);
  EXPECT_EQ(session2->GetName(), "PJ2");
  EXPECT_EQ(session2->GetKeepAliveMode(), kKeepAliveUniDirectional);

  // From here the keep-alive watch runs with the 4000 ms time-out from Timings.
  hub.SetStatusAll(OVST_ACTIVE | OVST_KA_WATCH, true);
  // The PC's keep-alives reach the projector on the session.
  ASSERT_TRUE(peer_->WaitForEvent("keepalive", nullptr, 20s).has_value());
  // rfind("ok", 0) == 0 checks that the answer starts with "ok"; from now on the peer keeps PJ2
  // silent.
  EXPECT_EQ(peer_->Control("silent PJ2 on").rfind("ok", 0), 0u);
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr, 1));
  // Every network error posted names PJ2, so PJ1, which kept talking, was never reported.
  for (const auto& p : window_.posted()) {
    if (p.wparam == e_networkerr) EXPECT_EQ(static_cast<std::uint32_t>(p.lparam), kPj2);
  }

  // Events the projector raises on its session.
  EXPECT_EQ(peer_->Control("event PJ1 servercontrol 1").rfind("ok", 0), 0u);
  ASSERT_TRUE(window_.WaitForEvent(e_servercontrolstop));
  for (const auto& p : window_.posted()) {
    if (p.wparam == e_servercontrolstop) EXPECT_EQ(UnpackUniqueInfo(p.lparam), testing::PeerMac(kPj1));
  }
  // Key code 281 sent by the projector reaches the injector as one PageDown.
  EXPECT_EQ(peer_->Control("event PJ1 sendkey 281").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return keys->keys().size() == 1; }));
  EXPECT_EQ(keys->keys()[0], platform::InjectedKey::kPageDown);
  // A disconclient event with arguments 3 and 1 posts the old-version disconnect to the window.
  EXPECT_EQ(peer_->Control("event PJ1 disconclient 3 1").rfind("ok", 0), 0u);
  ASSERT_TRUE(window_.WaitForEvent(e_disconclientOldVer));
  // Ends the sessions while the peer is still up; TearDown stops the peer only after the test
  // body.
  hub.ClearThreadList();
}

TEST_F(PeerTest, BiDirectionalSessionComesBackToTheListener) {
  // No key injector here: this hub listens, and PJ1 connects back to it after a connect request
  // sent by datagram.
  COVServer hub(window_.target(), kPc, port_, nullptr, Timings());
  ASSERT_EQ(hub.CreateListenerThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return hub.IsListening(); }));
  hub.AddConnTarget(kPj1);
  hub.AddTargetCount();
  ASSERT_EQ(hub.StartServerThread(), 1);

  COVSearchClient search(nullptr, kPc, port_);
  COvelCommand request;
  testing::FillConnectRequest(&request, kPc, port_, kPj1, kMask, kKeepAliveBiDirectional, 1000);
  // The request asks for bi-directional keep-alives and goes to PJ1 by UDP instead of over a
  // session the PC opened.
  ASSERT_EQ(search.SendUDP(request, kPj1, 0), 1);

  ASSERT_TRUE(WaitUntil([&] { return hub.CheckTCPSessions() == 1; }));
  ASSERT_EQ(hub.GetThreadCount(), 1);
  auto session = hub.GetThread(0);
  // The one session came in to the listener rather than being opened toward the projector.
  EXPECT_FALSE(session->IsToPJ());
  EXPECT_EQ(session->GetPJAddress(), kPj1);
  hub.ProcRcvOvelAll();
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session->GetKeepAliveMode(), kKeepAliveBiDirectional);
  session->SetKeepAliveInterval(1000);
  hub.SetStatusAll(OVST_ACTIVE | OVST_KA_WATCH, true);

  // The projector's keep-alives come by datagram to the hub and hold the watch off, for longer than
  // the watch.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);
  auto udp_keepalive = peer_->WaitForEvent("keepalive", [](const std::string& l) { return JsonString(l, "via") == "udp"; });
  EXPECT_TRUE(udp_keepalive.has_value());  // and the PC's reach the projector the same way
  EXPECT_EQ(peer_->Control("silent PJ1 on").rfind("ok", 0), 0u);
  ASSERT_TRUE(window_.WaitForEvent(e_networkerr, 1));
  // The hub's datagram receiver is stopped before its sessions are cleared.
  hub.StopReceiveUDP();
  hub.ClearThreadList();
}

}  // namespace
}  // namespace airhop
