// Search, connect and stream through the manager with the real engine library: an Xvfb of the test's
// own, the projector peer on hosts 111 and 112 of the test's own network, the session port a free
// one. Once the screen is still, each projector's picture must equal it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "session/testing/fake_projector.h"
#include "tests/engine/e2e_support.h"
#include "tests/session/peer_process.h"
#include "tests/support/private_network.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/wait_still.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using testing::JsonString;
using testing::PeerProcess;

const testing::PrivateNetwork& kNet = testing::PrivateNetwork::Get();
const std::uint32_t kPc = kNet.Pc();
const std::uint32_t kMask = ParseIp("255.0.0.0");
const char* const kNames[] = {"PJ1", "PJ2"};
const std::string kAddresses[] = {kNet.HostText(111), kNet.HostText(112)};

std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(0);
    if (!x_.ok()) GTEST_SKIP() << "no Xvfb";
    ::setenv("DISPLAY", x_.display().c_str(), 1);  // the engine captures the screen of $DISPLAY
    ::setenv(testing::kSessionBusVariable, testing::NoSessionBus(root_.path()).c_str(), 1);
    painter_ = std::make_unique<e2e::Painter>(x_.display(), 0);
    ASSERT_TRUE(painter_->ok());
    painter_->Draw(3);
    snapshots_ = root_.path() / "snapshots";
    std::vector<std::string> args = {"--session-port", std::to_string(port_), "--snapshot-dir", snapshots_.string(),
                                     "--vok", (testing::BinDir() / "Vok.so").string()};
    for (int i = 0; i < 2; ++i) {
      args.push_back("--projector");
      args.push_back(kAddresses[i] + ",name=" + kNames[i] + ",platform=9,audio=none,pause_resume=0");
    }
    peer_ = std::make_unique<PeerProcess>(args);
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.port = port_;
    o.haveTunables = true;
    o.engineFolder = testing::BinDir();
    // The peer decodes every picture in Python, beside its sessions: on a busy machine (and beside a
    // sanitized engine) it may answer a keep-alive seconds late. Here the silence time-out only bounds
    // a failure; the session tests judge the time-out itself.
    o.sessionTimings.keepAliveTimeoutMs = 60000;
    manager_ = std::make_unique<CProjectorManager>(o);
    manager_->SetNotifyWindow(window_.target());
  }
  void TearDown() override {
    manager_.reset();
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  }

  std::size_t Count(const std::string& event, const std::string& projector, const std::string& also = "") const {
    std::size_t n = 0;
    for (const std::string& line : peer_->Events()) {
      if (line.find("\"event\": \"" + event + "\"") == std::string::npos) continue;
      if (JsonString(line, "projector") != projector) continue;
      if (!also.empty() && line.find(also) == std::string::npos) continue;
      ++n;
    }
    return n;
  }
  bool WaitCount(const std::string& event, const std::string& projector, std::size_t count,
                 const std::string& also = "", std::chrono::milliseconds limit = 20s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(event, projector, also) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits until the projector received no frame for a while after at least one: longer than the
  // time after which the photo-like areas sent as JPEG are sent again without loss (4 s).
  bool WaitStill(const std::string& projector) const {
    return testing::WaitStill([&] { return Count("frame", projector); }, 5000ms, 60s);
  }

  testing::TempSysRoot root_;
  e2e::XvfbServer x_{{{1024, 768}}};
  std::unique_ptr<e2e::Painter> painter_;
  std::filesystem::path snapshots_;
  std::uint16_t port_ = FreePort();
  std::unique_ptr<PeerProcess> peer_;
  testing::RecordingWindow window_;
  std::unique_ptr<CProjectorManager> manager_;
};

TEST_F(StreamTest, OneAndThenTwoProjectorsShowTheScreen) {
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    std::vector<std::size_t> sessions(2), closed(2);
    for (int i = 0; i < 2; ++i) {
      sessions[i] = Count("session", kNames[i]);
      closed[i] = Count("stream_closed", kNames[i]);
    }
    manager_->ClearProjectorList();
    for (int i = 0; i < count; ++i) manager_->AddSearchProjector(kNames[i], kAddresses[i].c_str());
    ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
    for (int i = 0; i < count; ++i) ASSERT_EQ(manager_->SelectProjector(i), 1);
    ASSERT_EQ(manager_->ConnectPrepare(1, 0), 1) << manager_->GetError();
    ASSERT_EQ(manager_->Connect(1, 1), 1) << manager_->GetError();
    EXPECT_EQ(manager_->IsConnected(), 1);

    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(WaitStill(kNames[i])) << kNames[i];
      const std::string png = (snapshots_ / (std::string(kNames[i]) + "-" + std::to_string(count) + ".png")).string();
      ASSERT_EQ(peer_->Control("snapshot " + std::string(kNames[i]) + " " + png).rfind("ok", 0), 0u);
      const std::filesystem::path ppm = root_.path() / "screen.ppm";
      ASSERT_TRUE(painter_->Grab(ppm));
      const e2e::Comparison c = e2e::Compare(ppm, png);
      EXPECT_TRUE(c.equal) << kNames[i] << ": " << c.text;
      // Keep-alives flow both ways and the session stays up.
      EXPECT_TRUE(WaitCount("keepalive", kNames[i], 2, "\"session\": true")) << kNames[i];
    }
    EXPECT_EQ(manager_->GetPictureStatus(), 2);
    EXPECT_EQ(window_.CountEvent(e_networkerr), 0u);

    manager_->Disconnect(0);
    EXPECT_EQ(manager_->IsConnected(), 0);
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(WaitCount("stream_closed", kNames[i], closed[i] + 1)) << kNames[i];
      EXPECT_TRUE(WaitCount("reqrestart", kNames[i], 1)) << kNames[i];
      EXPECT_GT(Count("session", kNames[i]), sessions[i]);
      EXPECT_TRUE(WaitCount("tcp_closed", kNames[i], sessions[i] + 1, "\"session\": true")) << kNames[i];
    }
    // The projector that was not a target saw no session.
    if (count == 1) EXPECT_EQ(Count("session", kNames[1]), sessions[1]);
  }
}

}  // namespace
}  // namespace airhop
