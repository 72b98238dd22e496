// Hostile peers against the projector search and the process's shared UDP endpoint, on the loopback
// addresses of the test's private network. Each attack is bounded in count and time; each test
// states what the attack may make grow while it runs and that it returns to its start afterwards.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log/log_channels.h"
#include "platform/core/event.h"
#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "session/client/session_defs.h"
#include "session/search/ov_search_client.h"
#include "session/server/ov_server.h"
#include "session/testing/fake_projector.h"
#include "tests/session/hostile_peers.h"
#include "tests/session/peer_process.h"
#include "tests/session/scenario.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::net::ParseIp;
using testing::Attack;
using testing::DatagramSender;
using testing::MeasureProcess;
using testing::PeakMeter;
using testing::RecordingWindow;
using testing::WaitUntil;

const std::uint32_t kPc = testing::Host(1);
const std::uint32_t kPj1 = testing::Host(2);
const std::uint32_t kPj2 = testing::Host(3);
const std::uint32_t kAttacker = testing::Host(4);
const std::uint32_t kOtherPc = testing::Host(5);
const std::uint32_t kMask = ParseIp("255.0.0.0");
constexpr std::size_t kMiB = 1024 * 1024;

std::chrono::milliseconds Since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

// What a hostile projector sends: client information of ever new projectors, and break-into
// information naming ever new addresses, both addressed to the PC.
std::vector<std::uint8_t> FakeClientInfo(std::size_t i) {
  COvelCommand m(kPc, kOvelPort);
  m.SetCommandID(e_cmd_clientinfo);
  const std::uint8_t unique[6] = {0x0A, 0xBC, static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                                  static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
  m.AddRecord(unique, "", 0);
  std::memcpy(m.GetCommand()->bytes + 4, "fake", 4);
  m.GetCommand()->bytes[38] = 4;
  return m.Serialize();
}

std::vector<std::uint8_t> FakeBreakInto(std::size_t i, std::uint32_t from) {
  std::uint32_t addresses[8];
  for (std::uint32_t k = 0; k < 8; ++k) addresses[k] = htonl(0x0A000000u + static_cast<std::uint32_t>(i) * 8 + k);
  COvelCommand m(from, kOvelPort);
  m.SetBreakIntoInfo(from, 8, addresses);
  return m.Serialize();
}

std::vector<std::uint8_t> Garbage(std::size_t i) {
  switch (i % 3) {
    case 0:
      return std::vector<std::uint8_t>(7, 0xEE);  // shorter than a header
    case 1:
      return std::vector<std::uint8_t>(40, 0x55);  // no magic
    default: {
      COvelCommand bare(kPc, kOvelPort);  // client information without its block
      bare.SetCommandID(e_cmd_clientinfo);
      return bare.Serialize();
    }
  }
}

class HostileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(kPc);
    // The sessions' log channels open on first use and stay open: open them before any baseline.
    logs::RvcSearchConnect();
    logs::RvcPrjManag();
  }

  // Started once the test holds the port, so that nothing else takes it meanwhile.
  void StartPeer() {
    peer_ = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "--projector", platform::net::FormatIp(kPj1) + ",name=PJ1,platform=4", "--projector",
        platform::net::FormatIp(kPj2) + ",name=PJ2,platform=4",
        "--session-port", std::to_string(port_), "--stream-port", std::to_string(testing::FreeTcpPort(kPc))});
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
  }
  void TearDown() override {
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
    platform::net::UdpEndpoint::SetBindAddress(0);
  }

  static bool Listed(const COVSearchClient& search, std::uint32_t pj, std::uint32_t source = 1) {
    OVCLIENTINFO e;
    return search.GetClientInfoByUniqueInfo(testing::PeerMac(pj).data(), &e) == 1 && (e.source & source) == source;
  }

  testing::TempSysRoot root_;
  RecordingWindow window_;
  std::uint16_t port_ = testing::FreeTcpPort(kPc);
  std::unique_ptr<testing::PeerProcess> peer_;
};

struct Flood {
  const char* name;
  std::size_t count;
  double perSecond;  // 0: unpaced
  bool askDuring;    // the real projector is asked while the attack runs, else right after it
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

class DatagramFloodTest : public HostileSearchTest, public ::testing::WithParamInterface<Flood> {};

// A hostile projector floods the search with made-up projectors and made-up break-into addresses:
// paced, with a real projector asked while it runs, or in one burst, with the real projector asked
// right after it. The endpoint the search shares with the hub stays responsive: a real
// projector's keep-alives keep its session alive and another real projector's answer is listed at
// once; the lists stay bounded, and another PC's announcement still counts.
TEST_P(DatagramFloodTest, SharedEndpointStaysResponsiveAndListsBounded) {
  SessionTimings timings;
  timings.keepAliveTimeoutMs = 4000;  // the projector's keep-alives come every second
  COVServer hub(window_.target(), kPc, port_, nullptr, timings);
  ASSERT_EQ(hub.CreateListenerThread(), 1);
  ASSERT_TRUE(WaitUntil([&] { return hub.IsListening(); }));
  StartPeer();
  if (IsSkipped()) return;
  hub.AddConnTarget(kPj1);
  hub.AddTargetCount();
  ASSERT_EQ(hub.StartServerThread(), 1);
  COVSearchClient search(nullptr, kPc, port_);
  search.SetSrvAddr(kPc, kMask, 0);
  search.StartReceiveUDP();
  ASSERT_TRUE(WaitUntil([&] { return search.IsReceiveReady() == 1; }));

  COvelCommand request;
  testing::FillConnectRequest(&request, kPc, port_, kPj1, kMask, kKeepAliveBiDirectional, 1000);
  ASSERT_EQ(search.SendUDP(request, kPj1, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return hub.CheckTCPSessions() == 1; }, 5s));
  hub.ProcRcvOvelAll();
  auto session = hub.GetThread(0);
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  session->SetKeepAliveInterval(1000);
  hub.SetStatusAll(OVST_ACTIVE | OVST_KA_WATCH, true);

  PeakMeter meter;
  DatagramSender attacker(kAttacker);
  Attack flood(GetParam().count, GetParam().perSecond, 6s, [&](std::size_t i) {
    attacker.SendTo(kPc, port_, i % 2 == 0 ? FakeClientInfo(i) : FakeBreakInto(i, kAttacker));
  });
  // How long the hub went without the projector's keep-alive, sampled while the test waits.
  std::uint64_t longest_silence = 0;
  auto watch = [&] {
    const std::uint64_t now = platform::Clock::System().NowMs();
    const std::uint64_t last = session->GetLastReceiveMs();
    if (now > last) longest_silence = std::max(longest_silence, now - last);
  };
  ASSERT_TRUE(WaitUntil([&] { return watch(), flood.made() >= 2000 && (GetParam().askDuring || !flood.running()); }, 10s));
  // Asked again every half second, as the projector manager repeats its searches: a loaded machine
  // may let the socket's buffer overflow and drop an answer with the attacker's datagrams.
  const auto asked = Clock::now();
  auto last_ask = asked - 1s;
  const bool listed = WaitUntil([&] {
    watch();
    if (Clock::now() - last_ask >= 500ms) {
      search.SendSearchCommand(kPj2);
      last_ask = Clock::now();
    }
    return Listed(search, kPj2);
  }, 30s);
  const auto waited = Since(asked);
  ASSERT_TRUE(WaitUntil([&] { return watch(), !flood.running(); }, 30s));
  flood.Join();
  // Until a keep-alive that the projector sent after the attack has been taken.
  const std::uint64_t ended = platform::Clock::System().NowMs();
  EXPECT_TRUE(WaitUntil([&] { return watch(), session->GetLastReceiveMs() > ended; }, 30s));
  const std::uint64_t next_keep_alive = session->GetLastReceiveMs() - ended;
  const auto peak = meter.Stop();

  EXPECT_TRUE(listed);
  // Served in milliseconds; starved it waits seconds (or its answer is lost).
  EXPECT_LT(waited, 2s);
  // The projector's keep-alives come every second. An unpaced burst may overrun the socket's buffer,
  // and the kernel then drops keep-alives with the rest, so the silence, and the receive watch's
  // report of it, count only for the paced attack: on a slow machine the burst outlasts the watch's
  // 4 s. After either, the next keep-alive is taken as it comes.
  if (GetParam().askDuring) {
    EXPECT_LT(longest_silence, 3000u);
    EXPECT_EQ(window_.CountEvent(e_networkerr), 0u) << "the projector's keep-alives were held up";
  }
  EXPECT_LT(next_keep_alive, 3000u);
  // The hostile projector holds a bounded part of the list; the real ones are there.
  EXPECT_LE(search.GetClientCount(), static_cast<int>(COVSearchClient::kMaxEntriesPerSource) + 2);
  EXPECT_TRUE(Listed(search, kPj2));
  EXPECT_LT(peak.heapBytes, meter.start().heapBytes + 8 * kMiB) << peak.ToString();
  EXPECT_LT(MeasureProcess().heapBytes, meter.start().heapBytes + 4 * kMiB);
  // Another PC that shows on PJ2 still gets through, and marks its entry.
  DatagramSender other_pc(kOtherPc);
  std::uint32_t shown[1] = {kPj2};
  COvelCommand announce(kOtherPc, kOvelPort);
  announce.SetBreakIntoInfo(kOtherPc, 1, shown);
  ASSERT_TRUE(other_pc.SendTo(kPc, port_, announce.Serialize()));
  ASSERT_TRUE(WaitUntil([&] { return search.IsBreakIntoIP(kPj2) == 1; }));
  OVCLIENTINFO e;
  ASSERT_EQ(search.GetClientInfoByUniqueInfo(testing::PeerMac(kPj2).data(), &e), 1);
  EXPECT_EQ(e.notInterrupt, 1u);

  search.StopReceiveUDP();
  hub.StopReceiveUDP();
  hub.ClearThreadList();
}

INSTANTIATE_TEST_SUITE_P(Shapes, DatagramFloodTest, ::testing::Values(Flood{"Paced", 12000, 2000, true}, Flood{"Burst", 60000, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Garbage datagrams are reported to the search's window a few times, not once each; a bad answer
// after the attack is reported again.
TEST_F(HostileSearchTest, GarbageDatagramsArePostedAFewTimesNotEachTime) {
  COVSearchClient search(window_.target(), kPc, port_);
  search.SetSrvAddr(kPc, kMask, 0);
  search.StartReceiveUDP();
  ASSERT_TRUE(WaitUntil([&] { return search.IsReceiveReady() == 1; }));
  auto posts = [&] { return window_.posted().size(); };

  DatagramSender attacker(kAttacker);
  const auto began = Clock::now();
  {
    Attack flood(6000, 3000, 4s, [&](std::size_t i) { attacker.SendTo(kPc, port_, Garbage(i)); });
  }
  // A good answer from the same sender comes after the garbage, so once it is listed all was read
  // (sent again until it is: a loaded machine may let the socket's buffer overflow).
  ASSERT_TRUE(WaitUntil([&] {
    attacker.SendTo(kPc, port_, FakeClientInfo(1));
    std::this_thread::sleep_for(20ms);
    return search.GetClientCount() == 1;
  }, 10s));
  const auto spell = Since(began);
  const std::size_t during = posts();
  EXPECT_GE(during, 1u);
  // At most one notice a second.
  EXPECT_LE(during, static_cast<std::size_t>(spell / 1s) + 1);
  for (const auto& p : window_.posted()) {
    EXPECT_EQ(p.message, WM_OV_SOCKET_MESSAGE);
    EXPECT_EQ(p.lparam, kSearchNoticeBadAnswer);
  }
  // Afterwards the next bad answer is reported again.
  EXPECT_TRUE(WaitUntil([&] {
    attacker.SendTo(kPc, port_, Garbage(0));
    std::this_thread::sleep_for(20ms);
    return posts() > during;
  }, 5s));
  search.StopReceiveUDP();
}

// Search after search over TCP to one projector: the search holds one connection thread at a time,
// not one per search, and none after it ended them.
TEST_F(HostileSearchTest, RepeatedTcpSearchesHoldNoThreadsOrFiles) {
  StartPeer();
  if (IsSkipped()) return;
  COVSearchClient search(nullptr, kPc, port_);
  search.SetSrvAddr(kPc, kMask, 0);
  PeakMeter meter;
  for (int i = 0; i < 100; ++i) {
    search.ClearClientList();
    ASSERT_EQ(search.SendTCP(kPj1), 1);
    ASSERT_TRUE(WaitUntil([&] { return Listed(search, kPj1, kSourceClientInfo | kSourceCapability); }, 10s)) << i;
  }
  const auto peak = meter.Stop();
  EXPECT_LE(peak.openFiles, meter.start().openFiles + 6) << peak.ToString();
  EXPECT_LE(peak.threads, meter.start().threads + 3) << peak.ToString();
  EXPECT_LT(peak.virtualBytes, meter.start().virtualBytes + 128 * kMiB) << peak.ToString();
  search.DeleteSearchTCPThread();
  const auto after = MeasureProcess();
  EXPECT_LE(after.openFiles, meter.start().openFiles) << after.ToString() << testing::DescribeOpenFiles();
  EXPECT_LT(after.threads, meter.start().threads) << after.ToString();  // the meter's own is gone too
}

// At the file limit a TCP search is refused with an error, never a crash; the searches that did
// start end with the search's order to end them.
TEST_F(HostileSearchTest, TcpSearchAtTheFileLimitIsRefused) {
  COVSearchClient search(nullptr, kPc, port_);
  search.SetSrvAddr(kPc, kMask, 0);
  // One search before the limit, so that what opens once is in place before files run out.
  ASSERT_EQ(search.SendTCP(testing::Host(9)), 1);
  search.DeleteSearchTCPThread();
  const auto start = MeasureProcess();
  int refused = 0;
  {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(start.openFiles + 12);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Nobody listens on these addresses: each search keeps retrying until it is ended.
    for (int i = 0; i < 40; ++i) refused += search.SendTCP(testing::Host(10 + i)) == 0 ? 1 : 0;
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 40);
  search.DeleteSearchTCPThread();
  EXPECT_LE(MeasureProcess().openFiles, start.openFiles);
  EXPECT_EQ(search.GetWaitingTcpThreadCount(), 0);
}

}  // namespace
}  // namespace airhop
