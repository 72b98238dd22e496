// Connects that fail: each with its error number, nothing left open afterwards (threads and
// descriptors back to their count, the projector's connections closed, the engine released), and a
// retry right away connects. Projectors on hosts 121 and 122 of the test's own network, an Xvfb of
// the test's own, the real engine library.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "engine/rvpc/pcon.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "platform/window/window_channel.h"
#include "session/testing/fake_projector.h"
#include "tests/support/xvfb.h"
#include "tests/session/peer_process.h"
#include "tests/support/private_network.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using testing::JsonString;
using testing::PeerProcess;

const testing::PrivateNetwork& kNet = testing::PrivateNetwork::Get();
const std::uint32_t kPc = kNet.Pc();
const std::uint32_t kMask = ParseIp("255.0.0.0");

std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

std::size_t Entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Threads and descriptors of this process.
struct Resources {
  std::size_t threads = Entries("/proc/self/task");
  std::size_t fds = Entries("/proc/self/fd");
  bool operator==(const Resources&) const = default;
};

class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(0);
    if (!xvfb_.ok()) GTEST_SKIP() << "no Xvfb: " << xvfb_.error();
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv(testing::kSessionBusVariable, testing::NoSessionBus(root_.path()).c_str(), 1);
    StartPeer();
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.port = port_;
    o.haveTunables = true;
    o.engineFolder = testing::BinDir();
    // The waits for answers, shortened: a failure shows within seconds.
    o.timings.connectPassMs = 50;
    Make(o);
  }
  void TearDown() override {
    manager_.reset();
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  }
  void StartPeer() {
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "--projector", kNet.HostText(121) + ",name=BI,platform=9,audio=none,pause_resume=0", "--projector",
        kNet.HostText(122) + ",name=UNI,platform=9,audio=none,extra=1,pause_resume=0", "--session-port",
        std::to_string(port_)});
    ASSERT_TRUE(peer_->WaitReady()) << peer_->Errors();
  }
  void Make(const CProjectorManager::Options& o) {
    manager_ = std::make_unique<CProjectorManager>(o);
    manager_->SetNotifyWindow(window_.target());
  }
  // Searches the named projector and selects it.
  void Find(const char* name, const std::string& address) {
    manager_->ClearProjectorList();
    manager_->AddSearchProjector(name, address.c_str());
    ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
    ASSERT_TRUE(manager_->GetProjector(0)->IsComplete()) << name;
    manager_->SelectProjector(0);
    manager_->Stop();
  }
  int Connect(int severalPasses = 1) {
    manager_->SetError(0);
    if (!manager_->ConnectPrepare(1, 0)) return 0;
    return manager_->Connect(1, severalPasses);
  }
  std::size_t Count(const std::string& event, const std::string& projector, const std::string& also = "") const {
    std::size_t n = 0;
    for (const std::string& line : peer_->Events()) {
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos && JsonString(line, "projector") == projector &&
          (also.empty() || line.find(also) != std::string::npos)) {
        ++n;
      }
    }
    return n;
  }
  // The projector's TCP connections still open: those the PC opened and those it opened back to the
  // PC for a session, less those that closed.
  long OpenConnections(const std::string& projector) const {
    return static_cast<long>(Count("tcp_accepted", projector) + Count("session", projector, "\"via\": \"udp\"")) -
           static_cast<long>(Count("tcp_closed", projector));
  }
  // Nothing left open: this process's threads and descriptors, the projector's connections, the
  // engine's window.
  void ExpectNothingOpen(const Resources& before, const std::string& projector) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    Resources now;
    while (!(now == before) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      now = Resources();
    }
    EXPECT_EQ(now.threads, before.threads);
    EXPECT_EQ(now.fds, before.fds);
    while (OpenConnections(projector) > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(OpenConnections(projector), 0);
    EXPECT_FALSE(std::filesystem::exists(platform::WindowSocketPath(PCON_WINDOW_NAME)));
  }
  // A retry connects and streams; then everything goes again.
  void ExpectRetryConnects(const std::string& projector) {
    ASSERT_EQ(Connect(), 1) << manager_->GetError();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (Count("frame", projector) == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_GT(Count("frame", projector), 0u);
    manager_->Disconnect(0);
  }

  testing::TempSysRoot root_;
  testing::Xvfb xvfb_{{"640x480x24"}};
  std::uint16_t port_ = FreePort();
  std::unique_ptr<PeerProcess> peer_;
  testing::RecordingWindow window_;
  std::unique_ptr<CProjectorManager> manager_;
};

TEST_F(FailureTest, ASilentProjectorOpensNoSession) {
  Find("BI", kNet.HostText(121));
  const Resources before;
  ASSERT_EQ(peer_->Control("silent BI on").rfind("ok", 0), 0u);
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(manager_->GetError(), 79);
  ExpectNothingOpen(before, "BI");
  ASSERT_EQ(peer_->Control("silent BI off").rfind("ok", 0), 0u);
  ExpectRetryConnects("BI");
}

TEST_F(FailureTest, AProjectorGoneOnceItsSessionIsUp) {
  Find("UNI", kNet.HostText(122));
  const Resources before;
  // The projector takes the connection but not the request, and is gone before it answers.
  ASSERT_EQ(peer_->Control("silent UNI on").rfind("ok", 0), 0u);
  int result = -1;
  const std::size_t accepted = Count("tcp_accepted", "UNI");
  // One pass: a further pass would find no projector at all.
  std::thread connecting([&] { result = Connect(0); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (Count("tcp_accepted", "UNI") == accepted && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GT(Count("tcp_accepted", "UNI"), accepted);
  EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  connecting.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(manager_->GetError(), 25);
  StartPeer();
  ExpectNothingOpen(before, "UNI");
  ExpectRetryConnects("UNI");
}

TEST_F(FailureTest, NoEngineLibrary) {
  CProjectorManager::Options o;
  o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
  o.port = port_;
  o.haveTunables = true;
  o.engineFolder = root_.path();  // no KVP_RVPC.so there
  Make(o);
  Find("BI", kNet.HostText(121));
  const Resources before;
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(manager_->GetError(), 42);
  ExpectNothingOpen(before, "BI");
}

TEST_F(FailureTest, TheEngineWindowIsTaken) {
  Find("BI", kNet.HostText(121));
  // The engine, once loaded, stays loaded with what it keeps open for its whole life.
  ExpectRetryConnects("BI");
  const Resources before;
  {
    // Another engine of this user runs: its window has the name.
    platform::WindowEndpoint other;
    ASSERT_TRUE(other.Create(PCON_WINDOW_NAME, [](const platform::WindowMessage&, bool*) { return std::int64_t{0}; }));
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(manager_->GetError(), 53);
  }
  ExpectNothingOpen(before, "BI");
  ExpectRetryConnects("BI");
}

}  // namespace
}  // namespace airhop
