// Hostile peers against the sessions, the hub and its listener, on the loopback addresses of the
// test's private network. Each attack is bounded in count and time; each test states what the attack
// may make grow while it runs and that it returns to its start afterwards.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log/log_channels.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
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
using testing::FakeProjector;
using testing::MeasureProcess;
using testing::PeakMeter;
using testing::RecordingWindow;
using testing::WaitUntil;

const std::uint32_t kPc = testing::Host(1);
const std::uint32_t kPj = testing::Host(2);
const std::uint32_t kTarget = testing::Host(3);
const std::uint32_t kStranger = testing::Host(4);
const std::uint32_t kMask = ParseIp("255.0.0.0");
constexpr std::size_t kMiB = 1024 * 1024;

std::chrono::milliseconds Since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

class HostileHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(kPc);
    // The sessions' log channels open on first use and stay open: open them before any baseline.
    logs::RvcSearchConnect();
    logs::RvcPrjManag();
  }
  void TearDown() override { platform::net::UdpEndpoint::SetBindAddress(0); }

  void Listen(COVServer& hub) {
    ASSERT_EQ(hub.CreateListenerThread(), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.IsListening(); }));
  }

  testing::TempSysRoot root_;
  RecordingWindow window_;
  std::uint16_t port_ = testing::FreeTcpPort(kPc);
};

// A connection target that repeats e_cmd_connected while its session is held back: the session keeps
// at most the latest, and the one it keeps still does its work when the hub releases it.
TEST_F(HostileHubTest, RepeatedConnectedFromATargetIsNotHoarded) {
  COVServer hub(window_.target(), kPc, port_, nullptr);
  Listen(hub);
  hub.AddConnTarget(kTarget);
  hub.AddTargetCount();
  FakeProjector target(kTarget);
  ASSERT_TRUE(target.Connect(kPc, port_));
  ASSERT_TRUE(WaitUntil([&] { return hub.FromPJCount() == 1; }));
  auto session = hub.FromPJAt(0);

  // 100,000 header-only e_cmd_connected (2 MB on the wire), then a message the session handles at
  // once, so that its event says everything before it was read.
  std::vector<std::uint8_t> burst;
  const std::vector<std::uint8_t> one = target.HeaderOnly(e_cmd_connected).Serialize();
  for (int i = 0; i < 1000; ++i) burst.insert(burst.end(), one.begin(), one.end());
  PeakMeter meter;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(target.SendBytes(burst));
  const std::uint8_t mac[6] = {2, 0, 0x0A, 0xBC, 0, 1};
  ASSERT_TRUE(target.Send(target.Connected(mac, "Latest", kKeepAliveBiDirectional)));
  ASSERT_TRUE(target.Send(target.WithBlock(e_cmd_resendfullscrid, 77)));
  ASSERT_TRUE(window_.WaitForEvent(e_resendfullscrid, 1, 60s));
  const auto during = MeasureProcess();
  EXPECT_LT(during.heapBytes, meter.start().heapBytes + 16 * kMiB) << during.ToString();

  ASSERT_EQ(hub.CheckTCPSessions(), 1);
  hub.ProcRcvOvelAll();
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CONNECTED) != 0; }));
  EXPECT_EQ(session->GetName(), "Latest");
  EXPECT_EQ(session->GetKeepAliveMode(), kKeepAliveBiDirectional);

  target.Close();
  ASSERT_TRUE(WaitUntil([&] { return (session->GetStatus() & OVST_CLOSED) != 0; }));
  const auto peak = meter.Stop();
  const auto after = MeasureProcess();
  EXPECT_LT(peak.heapBytes, meter.start().heapBytes + 16 * kMiB) << peak.ToString();
  EXPECT_LT(after.heapBytes, meter.start().heapBytes + 1 * kMiB) << after.ToString();
  if (!testing::SanitizerAllocator()) {
    EXPECT_LT(peak.residentBytes, meter.start().residentBytes + 32 * kMiB) << peak.ToString();
  }
  hub.ClearThreadList();
}

// A file-descriptor limit in force for one scope: `spare` numbers stay free below it.
class FileLimit {
 public:
  explicit FileLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int fd = 0;
    for (int free = 0;; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0 && ++free > spare) break;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(fd);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;

 private:
  rlimit saved_{};
};

// At the file limit the listener can accept but not start a session, or cannot accept at all: it
// reports the failure a bounded number of times, crashes nowhere, and serves again once files are
// free.
TEST_F(HostileHubTest, ListenerAtTheFileLimitReportsAndRecovers) {
  COVServer hub(window_.target(), kPc, port_, nullptr);
  Listen(hub);
  hub.AddConnTarget(kTarget);
  auto accept_errors = [&] {
    std::size_t n = 0;
    for (const auto& p : window_.posted()) n += p.message == WM_OV_ACCEPT_ERROR ? 1 : 0;
    return n;
  };
  // A session before any limit, so that what opens once (logs, the sanitizers' own caches, which
  // need a descriptor of their own) is in place before files run out.
  {
    FakeProjector warm(kTarget);
    ASSERT_TRUE(warm.Connect(kPc, port_));
    ASSERT_TRUE(WaitUntil([&] { return hub.FromPJCount() == 1; }));
    hub.ClearThreadList();
  }
  // The target's sockets exist before the limit, so that every free number is the listener's.
  platform::net::TcpSocket early, late;
  ASSERT_TRUE(early.Create(kTarget));
  ASSERT_TRUE(late.Create(kTarget));
  auto connect = [&](platform::net::TcpSocket& s) {
    const int rc = s.StartConnect(kPc, port_);
    pollfd p{s.fd(), POLLOUT, 0};
    return rc == 0 || (rc == EINPROGRESS && ::poll(&p, 1, 3000) == 1 && s.FinishConnect() == 0);
  };
  {
    // One number free: the accept takes it and the session has none left for itself.
    FileLimit limit(1);
    ASSERT_TRUE(connect(early));
    ASSERT_TRUE(WaitUntil([&] { return accept_errors() >= 1; }, 10s));
  }
  const std::size_t before = accept_errors();
  COVServer second(window_.target(), kPc, testing::FreeTcpPort(kPc), nullptr);
  const auto began = Clock::now();
  {
    // None free: the waiting connection cannot even be accepted. The attack lasts 600 ms.
    FileLimit limit(0);
    ASSERT_TRUE(connect(late));  // completes in the kernel's backlog
    // Nor can a hub start a listener or a session: errors, not throws.
    EXPECT_EQ(second.CreateListenerThread(), 0);
    EXPECT_EQ(second.AddToPJThread(kTarget), -2);
    while (Since(began) < 600ms) std::this_thread::sleep_for(20ms);
  }
  const auto spell = Since(began);
  // At most one report per pause of the listener (100 ms; the spell may have run long).
  EXPECT_LE(accept_errors() - before, static_cast<std::size_t>(spell / 100ms) + 2);
  // Files are free again: the connection that waited is taken.
  ASSERT_TRUE(WaitUntil([&] { return hub.FromPJCount() == 1; }, 10s));
  EXPECT_EQ(hub.FromPJAt(0)->GetPJAddress(), kTarget);
  hub.ClearThreadList();
}

class HostilePeerTest : public HostileHubTest {
 protected:
  // Started once the hub listens on the port, so that nothing else takes the port meanwhile.
  void StartPeer() {
    peer_ = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "--projector", platform::net::FormatIp(kPj) + ",name=PJ1,platform=4", "--session-port", std::to_string(port_), "--stream-port",
        std::to_string(testing::FreeTcpPort(kPc))});
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
  }
  void TearDown() override {
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
    HostileHubTest::TearDown();
  }

  std::unique_ptr<testing::PeerProcess> peer_;
};

// Any host that opens connections to the listener and resets them, 100 a second:
// a real projector's session is still taken at once, the listener's count answers at once, and the
// attack leaves no threads or files behind.
TEST_F(HostilePeerTest, ConnectionFloodDoesNotKeepAProjectorWaiting) {
  COVServer hub(window_.target(), kPc, port_, nullptr);
  Listen(hub);
  StartPeer();
  if (IsSkipped()) return;
  hub.AddConnTarget(kPj);
  hub.AddTargetCount();
  PeakMeter meter;
  // Up to 16 connects pending at a time, 100 a second, for at most 4 s.
  testing::ConnectionFlood flood(kStranger, kPc, port_, 400, 100, 16, 4s);
  // The projector is asked once the attack has as many connects going as it keeps pending.
  ASSERT_TRUE(WaitUntil([&] { return flood.started() >= 16; }, 10s));
  COVSearchClient sender(nullptr, kPc, port_);
  COvelCommand request;
  testing::FillConnectRequest(&request, kPc, port_, kPj, kMask, kKeepAliveBiDirectional, 1000);
  const auto asked = Clock::now();
  ASSERT_EQ(sender.SendUDP(request, kPj, 0), 1);
  std::chrono::milliseconds slowest_count{0};
  const bool taken = WaitUntil(
      [&] {
        const auto t = Clock::now();
        hub.GetListenerClientCount();
        slowest_count = std::max(slowest_count, Since(t));
        return hub.FromPJCount() == 1;
      },
      40s);
  const auto waited = Since(asked);
  const bool still_attacking = flood.running();
  flood.Join();
  const auto peak = meter.Stop();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(still_attacking);
  // Served in milliseconds; starved it waits seconds to tens of seconds.
  EXPECT_LT(waited, 2s);
  EXPECT_LT(slowest_count, 1s);
  EXPECT_LE(peak.threads, meter.start().threads + 3) << peak.ToString();
  // The attacker's own pending sockets are in this process too.
  EXPECT_LE(peak.openFiles, meter.start().openFiles + 16 + 6) << peak.ToString();
  // Afterwards: the projector's session and nothing else.
  EXPECT_TRUE(WaitUntil([&] {
    const auto now = MeasureProcess();
    return now.threads <= meter.start().threads && now.openFiles <= meter.start().openFiles + 2;
  }, 5s)) << meter.start().ToString() << " at the start, now " << MeasureProcess().ToString() << "\n"
          << testing::DescribeOpenFiles();
  ASSERT_EQ(hub.CheckTCPSessions(), 1);
  hub.ProcRcvOvelAll();
  EXPECT_TRUE(WaitUntil([&] { return (hub.GetThread(0)->GetStatus() & OVST_CONNECTED) != 0; }));
  hub.ClearThreadList();
}

}  // namespace
}  // namespace airhop
