#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "session/server/ov_server.h"
#include "session/testing/fake_projector.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using platform::net::UniqueFd;
using testing::FakeProjector;
using testing::RecordingWindow;
using testing::Host;
using testing::WaitUntil;

const std::uint32_t kPc = Host(1);

std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

SessionTimings Fast() {
  SessionTimings t;
  t.keepAliveTimeoutMs = 200;
  t.restartCheckStepMs = 5;
  t.restartCheckSteps = 40;
  return t;
}

// A projector's UDP socket on its own loopback address.
struct ProjectorUdp {
  ProjectorUdp(std::uint32_t ip, std::uint16_t port) : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in sa = platform::net::MakeSockAddr(ip, port);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }
  void SendTo(std::uint32_t ip, std::uint16_t port, COvelCommand m) {
    auto bytes = m.Serialize();
    sockaddr_in sa = platform::net::MakeSockAddr(ip, port);
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  std::optional<COvelCommand> Read(std::chrono::milliseconds timeout) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::uint8_t buf[2048];
    ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
    if (n < 20) return std::nullopt;
    OVELHEADER h;
    std::memcpy(&h, buf, 20);
    COvelCommand m;
    m.Recv(h, buf + 20, static_cast<std::size_t>(n) - 20);
    return m;
  }
  UniqueFd fd;
  bool bound = false;
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::net::UdpEndpoint::SetBindAddress(kPc); }
  void TearDown() override {
    hub_.reset();
    platform::net::UdpEndpoint::SetBindAddress(0);
  }

  void MakeHub(SessionTimings timings = Fast()) {
    hub_ = std::make_unique<COVServer>(window_.target(), kPc, port_, std::make_shared<platform::RecordingKeyInjector>(),
                                       timings);
  }

  void Listen() {
    ASSERT_EQ(hub_->CreateListenerThread(), 1);
    EXPECT_EQ(hub_->CreateListenerThread(), 0);
    ASSERT_TRUE(WaitUntil([&] { return hub_->IsListening(); }));
  }

  // A projector that opens a session to the PC; returns once the hub took it (or dropped it).
  std::unique_ptr<FakeProjector> ConnectFrom(std::uint32_t ip) {
    auto projector = std::make_unique<FakeProjector>(ip);
    EXPECT_TRUE(projector->Connect(kPc, port_));
    return projector;
  }

  testing::TempSysRoot root_;
  RecordingWindow window_;
  std::uint16_t port_ = FreePort();
  std::unique_ptr<COVServer> hub_;
};

TEST_F(HubTest, ToPJSessionsWinWhenBothSetsAreUp) {
  MakeHub();
  Listen();
  FakeProjector a(Host(21), port_), b(Host(22), port_);
  hub_->AddConnTarget(a.ip());
  hub_->AddConnTarget(b.ip());
  hub_->AddTargetCount();
  hub_->AddTargetCount();
  ASSERT_EQ(hub_->AddToPJThread(a.ip()), 0);
  ASSERT_EQ(hub_->AddToPJThread(b.ip()), 0);
  ASSERT_TRUE(a.Accept());
  ASSERT_TRUE(b.Accept());
  auto from = ConnectFrom(Host(21));
  ASSERT_TRUE(WaitUntil([&] { return hub_->FromPJCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return hub_->CheckTCPSessions() == 1; }));
  ASSERT_EQ(hub_->GetThreadCount(), 2);
  EXPECT_TRUE(hub_->GetThread(0)->IsToPJ());
  EXPECT_TRUE(hub_->GetThread(1)->IsToPJ());
  EXPECT_EQ(hub_->GetThread(2), nullptr);
}

TEST_F(HubTest, FromPJSessionsWinWhenOnlyTheyAreComplete) {
  MakeHub();
  Listen();
  FakeProjector a(Host(23), port_);
  hub_->AddConnTarget(Host(23));
  hub_->AddConnTarget(Host(24));
  hub_->AddTargetCount();
  hub_->AddTargetCount();
  ASSERT_EQ(hub_->AddToPJThread(a.ip()), 0);
  ASSERT_EQ(hub_->AddToPJThread(Host(24)), 0);  // nobody listens there
  ASSERT_TRUE(a.Accept());
  auto p1 = ConnectFrom(Host(23));
  auto p2 = ConnectFrom(Host(24));
  ASSERT_TRUE(WaitUntil([&] { return hub_->FromPJCount() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return hub_->CheckTCPSessions() == 1; }));
  ASSERT_EQ(hub_->GetThreadCount(), 2);
  EXPECT_FALSE(hub_->GetThread(0)->IsToPJ());

  // Held-back connect answers are released to the active sessions.
  const std::uint8_t unique[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(p2->Send(p2->Connected(unique, "Second", kKeepAliveUniDirectional)));
  std::this_thread::sleep_for(30ms);
  auto session = hub_->GetThread(1)->GetPJAddress() == Host(24) ? hub_->GetThread(1) : hub_->GetThread(0);
  EXPECT_EQ(session->GetStatus() & OVST_CONNECTED, 0u);
  EXPECT_EQ(hub_->ProcRcvOvelAll(), 1);
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session->GetName(), "Second");
}

TEST_F(HubTest, OnlyConnectionTargetsMayOpenSessions) {
  MakeHub();
  Listen();
  hub_->AddConnTarget(Host(25));
  auto stranger = ConnectFrom(Host(26));
  auto target = ConnectFrom(Host(25));
  ASSERT_TRUE(WaitUntil([&] { return hub_->FromPJCount() == 1; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(hub_->FromPJCount(), 1u);
  EXPECT_EQ(hub_->FromPJAt(0)->GetPJAddress(), Host(25));
  // The stranger's connection was ended.
  EXPECT_FALSE(stranger->Read(500ms).has_value());
}

TEST_F(HubTest, SecondSessionOfOneProjector) {
  MakeHub();
  Listen();
  const std::uint32_t ip = Host(27);
  hub_->AddConnTarget(ip);
  hub_->AddTargetCount();
  auto first = ConnectFrom(ip);
  ASSERT_TRUE(WaitUntil([&] { return hub_->FromPJCount() == 1; }));
  auto older = hub_->FromPJAt(0);
  // Before the connection runs, the newer session replaces the older one.
  auto second = ConnectFrom(ip);
  ASSERT_TRUE(WaitUntil([&] { return hub_->FromPJAt(0) != older; }));
  EXPECT_EQ(hub_->FromPJCount(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !older->IsRunning(); }));  // ended once out of the list
  auto newer = hub_->FromPJAt(0);
  // Once it runs, a further session of the same projector is dropped.
  ASSERT_TRUE(WaitUntil([&] { return hub_->CheckTCPSessions() == 1; }));
  auto third = ConnectFrom(ip);
  EXPECT_FALSE(third->Read(500ms).has_value());  // closed by the hub
  EXPECT_EQ(hub_->FromPJCount(), 1u);
  EXPECT_EQ(hub_->FromPJAt(0), newer);
  EXPECT_TRUE(newer->IsRunning());
}

TEST_F(HubTest, KeepAliveDatagramsCountOnlyFromTheProjectorItself) {
  // Keep-alives every 30 ms against a watch of 1.5 s: far apart enough that a busy machine's pauses
  // do not make a silence of them.
  SessionTimings timings = Fast();
  timings.keepAliveTimeoutMs = 1500;
  MakeHub(timings);
  FakeProjector a(Host(28), port_);
  hub_->AddTargetCount();
  ASSERT_EQ(hub_->AddToPJThread(a.ip()), 0);
  ASSERT_TRUE(a.Accept());
  ASSERT_TRUE(WaitUntil([&] { return hub_->CheckTCPSessions() == 1; }));
  const std::uint8_t unique[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(a.Send(a.Connected(unique, "PJ", kKeepAliveBiDirectional)));
  ASSERT_TRUE(WaitUntil([&] { return (hub_->GetThread(0)->GetStatus() & OVST_CONNECTED) != 0; }));
  ASSERT_EQ(hub_->StartServerThread(), 1);
  hub_->SetStatusAll(OVST_ACTIVE | OVST_KA_WATCH, true);

  ProjectorUdp real(a.ip(), port_);
  ProjectorUdp forger(Host(29), port_);
  ASSERT_TRUE(real.bound && forger.bound);
  // The projector's own keep-alives hold the watch off, for longer than the watch.
  for (const auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    real.SendTo(kPc, port_, a.HeaderOnly(e_cmd_keepalive));
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);
  // Another host that writes the projector's address into its keep-alives does not: the silence is
  // reported while it goes on sending.
  for (const auto end = std::chrono::steady_clock::now() + 20s;
       window_.CountEvent(e_networkerr) == 0 && std::chrono::steady_clock::now() < end;) {
    forger.SendTo(kPc, port_, a.HeaderOnly(e_cmd_keepalive));  // header names host 28
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_GE(window_.CountEvent(e_networkerr), 1u);
  hub_->StopReceiveUDP();
  EXPECT_FALSE(hub_->IsServerRunning());
}

TEST_F(HubTest, OtherPCsSearchesAreAnsweredWithTheProjectorsShown) {
  MakeHub();
  ASSERT_EQ(hub_->StartServerThread(), 1);
  std::uint32_t shown[10];
  for (int i = 0; i < 10; ++i) shown[i] = ParseIp(("192.0.2." + std::to_string(i + 1)).c_str());
  EXPECT_EQ(hub_->SetBreakIntoInfo(10, shown), 8);
  // The search made while the answer flag is off comes from a PC of its own: on a busy machine the
  // hub may take it only after the flag is on, and its late answer must not pass for the answer to
  // the next PC's search.
  ProjectorUdp quiet_pc(Host(31), port_);
  COvelCommand early(Host(31), port_);
  early.SetCommandID(e_cmd_easysearch);
  quiet_pc.SendTo(kPc, port_, early);
  EXPECT_FALSE(quiet_pc.Read(150ms).has_value());  // the answer flag is off

  ProjectorUdp other_pc(Host(30), port_);
  COvelCommand search(Host(30), port_);
  search.SetCommandID(e_cmd_easysearch);
  hub_->SetAnswerSearch(true);
  other_pc.SendTo(kPc, port_, search);
  auto answer = other_pc.Read(20s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->GetCommandID(), static_cast<std::uint32_t>(e_cmd_breakintoinfo));
  EXPECT_EQ(BlockU32(answer->GetCommandBlock(), 4), 8u);
  EXPECT_EQ(BlockU32(answer->GetCommandBlock(), 8), kPc);
  EXPECT_EQ(BlockU32(answer->GetCommandBlock(), 12 + 4 * 7), shown[7]);

  COvelCommand own(kPc, port_);  // a search that names this PC
  own.SetCommandID(e_cmd_easysearch);
  other_pc.SendTo(kPc, port_, own);
  EXPECT_FALSE(other_pc.Read(150ms).has_value());
}

TEST_F(HubTest, ServerThreadReportsAtOnceWhenItsPortIsTaken) {
  UniqueFd blocker(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = platform::net::MakeSockAddr(kPc, port_);
  ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  MakeHub();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hub_->StartServerThread(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // not the start wait's 200 s
  EXPECT_FALSE(hub_->IsServerRunning());
}

TEST_F(HubTest, ConnectRequestsAndRestart) {
  MakeHub();
  FakeProjector a(Host(31), port_);
  hub_->AddTargetCount();
  ASSERT_EQ(hub_->AddToPJThread(a.ip()), 0);
  ASSERT_TRUE(a.Accept());
  ASSERT_TRUE(WaitUntil([&] { return hub_->CheckTCPSessions() == 1; }));
  const std::uint8_t unique[6] = {7, 7, 7, 7, 7, 7};
  COvelCommand& request = hub_->ReqConnectTemplate();
  request.AddRecord(unique, "kw", Host(31));
  request.SetReqConnect(true, "13572468", ParseIp("255.0.0.0"), 0, true, 2000, 1, kKeepAliveUniDirectional);
  EXPECT_EQ(hub_->StockReqConnect(Host(99)), 0);
  ASSERT_EQ(hub_->StockReqConnect(a.ip()), 1);
  EXPECT_EQ(hub_->SendReqConnect(), 0);
  auto got = a.Read();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->GetCommandID(), static_cast<std::uint32_t>(e_cmd_reqconnect));
  EXPECT_EQ(got->GetCommandBlock().bytes[4], 2);
  EXPECT_EQ(got->GetCommandBlock().bytes[22], 2);
  EXPECT_EQ(std::memcmp(got->GetCommandBlock().bytes + 5, "13572468", 8), 0);

  ASSERT_TRUE(a.Send(a.Connected(unique, "PJ", kKeepAliveUniDirectional)));
  ASSERT_TRUE(WaitUntil([&] { return (hub_->GetThread(0)->GetStatus() & OVST_CONNECTED) != 0; }));
  // The projector answers the restart request; the hub sees every active session done.
  std::thread responder([&] {
    for (int i = 0; i < 50; ++i) {
      auto m = a.Read(5s);
      if (!m.has_value()) return;
      if (m->GetCommandID() == e_cmd_reqrestart) {
        a.Send(a.HeaderOnly(e_cmd_finishrestart));
        return;
      }
    }
  });
  EXPECT_EQ(hub_->RestartClients(), 0);
  responder.join();
  EXPECT_NE(hub_->GetThread(0)->GetStatus() & OVST_CLOSED, 0u);
  // The request goes out once per session: a second restart is never finished and is given up.
  EXPECT_EQ(hub_->RestartClients(), -9);

  hub_->ClearThreadList();
  EXPECT_EQ(hub_->GetThreadCount(), 0);
  EXPECT_EQ(hub_->ToPJCount(), 0u);
}

}  // namespace
}  // namespace airhop
