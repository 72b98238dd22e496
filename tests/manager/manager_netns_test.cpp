// Two PCs and projectors on one bridge, in network namespaces the test makes itself: the fast start
// by broadcast, a projector on a foreign subnet, and a projector that another PC is showing on (that
// PC is the manager driver, in its own process and system root). The engine is the real library;
// the screen an Xvfb of the test's own. Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <fstream>
#include <iterator>

#include "app/manager/projector_manager.h"
#include "app/settings/product_keys.h"
#include "platform/net/ipv4.h"
#include "platform/net/udp_endpoint.h"
#include "platform/registry/registry_key.h"
#include "session/testing/fake_projector.h"
#include "tests/engine/e2e_support.h"
#include "tests/support/xvfb.h"
#include "tests/session/peer_process.h"
#include "tests/support/netns_lan.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/temp_sysroot.h"

// Last: its macros would shadow names above.
#include <X11/Xlib.h>

namespace airhop {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIp;
using testing::JsonField;
using testing::JsonString;
using testing::PeerProcess;

const std::uint32_t kPj1 = ParseIp("192.0.2.3");

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string failed = lan_.Build({{"pc1", "192.0.2.1/24"},
                                           {"pc2", "192.0.2.2/24"},
                                           {"p1", "192.0.2.3/24"},
                                           {"p2", "192.0.2.5/24"},
                                           {"p3", "203.0.113.7/24"}});
    if (!failed.empty()) GTEST_SKIP() << failed;
    // The projector of the foreign subnet reaches the PCs' subnet on its link.
    ASSERT_EQ(testing::RunIp({"-n", lan_.Name("p3"), "route", "add", "192.0.2.0/24", "dev", "eth0"}), 0);
    // The PCs reach the X server from their namespaces through its socket file in /tmp/.X11-unix.
    // An X server started in a network namespace of its own (other tests) takes display 0 and makes
    // that file anew, and a leftover file can keep a new server from making its own: display 0 and
    // an unreachable server are kept running (so that the next one takes another number) and not used.
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      auto server = std::make_unique<testing::Xvfb>(std::vector<std::string>{"800x600x24"});
      if (!server->ok()) GTEST_SKIP() << "no Xvfb: " << server->error();
      bool reachable = false;
      ASSERT_TRUE(lan_.RunIn("pc1", [&] {
        if (Display* d = XOpenDisplay(server->display().c_str())) {
          reachable = true;
          XCloseDisplay(d);
        }
      }));
      if (reachable && server->display() != ":0") display_ = server->display();
      servers_.push_back(std::move(server));
    }
    ASSERT_FALSE(display_.empty()) << "no X server reachable from the namespaces";
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv(testing::kSessionBusVariable, testing::NoSessionBus(root_.path()).c_str(), 1);
    platform::net::UdpEndpoint::SetBindAddress(0);
    const std::vector<std::pair<const char*, std::string>> peers = {
        {"p1", "192.0.2.3/24,name=PJ1,platform=9,audio=none,pause_resume=0"},
        {"p2", "192.0.2.5/24,name=PJ2,platform=9,audio=none,pause_resume=0"},
        {"p3", "203.0.113.7/24,name=PJ3,platform=9,audio=none,pause_resume=0"}};
    for (const auto& [host, spec] : peers) {
      std::vector<std::string> args = {"--projector", spec, "--vok", (testing::BinDir() / "Vok.so").string()};
      if (std::string(host) == "p3") args.insert(args.end(), {"--allow-net", "192.0.2.0/24"});
      peers_.push_back(std::make_unique<PeerProcess>(args, lan_.Name(host)));
      ASSERT_TRUE(peers_.back()->WaitReady()) << peers_.back()->Errors();
    }
  }
  void TearDown() override {
    for (auto& peer : peers_) EXPECT_EQ(peer->Stop(), 0) << peer->Errors();
  }

  CProjectorManager::Options Options() const {
    CProjectorManager::Options o;
    o.haveTunables = true;
    o.engineFolder = testing::BinDir();
    o.timings.connectPassMs = 50;  // a refused connect shows within seconds
    return o;
  }
  // The index of the adapter of this namespace (its eth0).
  static int Eth0(CProjectorManager& m) {
    for (int i = 0; i < m.EnumNetworkAdapterInto(); ++i) {
      if (std::string(m.GetAdapter(i)->szName) == "eth0") return i;
    }
    return -1;
  }
  std::size_t Count(PeerProcess& peer, const std::string& event, const std::string& also = "") const {
    std::size_t n = 0;
    for (const std::string& line : peer.Events()) {
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos &&
          (also.empty() || line.find(also) != std::string::npos)) {
        ++n;
      }
    }
    return n;
  }
  bool WaitCount(PeerProcess& peer, const std::string& event, std::size_t count, const std::string& also = "") const {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(peer, event, also) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  testing::TempSysRoot root_;
  testing::NetnsLan lan_;
  std::vector<std::unique_ptr<testing::Xvfb>> servers_;
  std::string display_;
  std::vector<std::unique_ptr<PeerProcess>> peers_;
  testing::RecordingWindow window_;
};

TEST_F(NetnsTest, FastStartFindsByBroadcastConnectsAndStreams) {
  ASSERT_TRUE(lan_.RunIn("pc1", [&] {
    CProjectorManager m(Options());
    m.SetNotifyWindow(window_.target());
    m.SetConnectionMode(kModeFastStart);
    ASSERT_EQ(m.SelectAdapter(Eth0(m)), 1);
    ASSERT_EQ(m.AddFixedESSID("NET-A"), 1);
    m.ClearProjectorList();
    m.AddSearchProjector("PJ1", "");
    ASSERT_EQ(m.SearchFixedESSID(), 1);
    m.Stop();
    ASSERT_GE(m.GetProjectorCount(), 2);  // PJ1, and the others that answered the broadcast
    const CProjectorProp* pj1 = m.GetProjector(0);
    EXPECT_EQ(pj1->address, kPj1);
    EXPECT_STREQ(pj1->ssid, "NET-A");
    EXPECT_EQ(pj1->signalLevel, -50);
    ASSERT_EQ(m.SelectProjector(0), 1);
    ASSERT_EQ(m.ConnectPrepare(1, 0), 1) << m.GetError();
    ASSERT_EQ(m.Connect(1, 1), 1) << m.GetError();
    EXPECT_TRUE(WaitCount(*peers_[0], "frame", 3));
    m.Disconnect(0);
  }));
  auto search = peers_[0]->WaitForEvent("search", nullptr);
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(JsonField(*search, "broadcast"), "true");
  // The request went out by broadcast: the other projectors saw none addressed to them.
  auto request = peers_[0]->WaitForEvent("reqconnect", nullptr);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(JsonString(*request, "pc"), "192.0.2.1");
  EXPECT_EQ(Count(*peers_[1], "reqconnect"), 0u);
  EXPECT_EQ(Count(*peers_[1], "session"), 0u);
}

TEST_F(NetnsTest, AProjectorOnAForeignSubnetIsGivenAFreeAddress) {
  ASSERT_TRUE(lan_.RunIn("pc1", [&] {
    CProjectorManager m(Options());
    m.SetNotifyWindow(window_.target());
    m.SetConnectionMode(kModeFastStart);
    ASSERT_EQ(m.SelectAdapter(Eth0(m)), 1);
    ASSERT_EQ(m.AddFixedESSID("NET-A"), 1);
    m.ClearProjectorList();
    m.AddSearchProjector("PJ3", "");
    ASSERT_EQ(m.SearchFixedESSID(), 1);
    m.Stop();
    ASSERT_EQ(m.GetProjector(0)->address, ParseIp("203.0.113.7"));
    ASSERT_EQ(m.SelectProjector(0), 1);
    ASSERT_EQ(m.ConnectPrepare(1, 0), 1) << m.GetError();
    // Its session follows only once the projector takes the address it was given.
    EXPECT_EQ(m.Connect(5, 0), 0);
    m.Disconnect(0);
  }));
  auto request = peers_[2]->WaitForEvent("reqconnect", nullptr, 10s);
  ASSERT_TRUE(request.has_value());
  // A free address of the PC's subnet: not the PCs' (.1, .2), not the projectors' (.3, .5).
  const std::string given = request->substr(request->find("\"address\": \"") + 12, 11);
  EXPECT_EQ(given.rfind("192.0.2.", 0), 0u) << *request;
  for (const char* taken : {"192.0.2.1\"", "192.0.2.2\"", "192.0.2.3\"", "192.0.2.5\""}) {
    EXPECT_EQ(request->find(std::string("\"address\": \"") + taken), std::string::npos) << *request;
  }
}

TEST_F(NetnsTest, AProjectorAnotherPcShowsOn) {
  // The other PC shows on PJ1 and forbids interruption.
  const std::filesystem::path other_root = root_.path() / "pc2-root";
  std::filesystem::create_directories(other_root);
  e2e::Process other;
  ASSERT_TRUE(other.Start({"/usr/sbin/ip", "netns", "exec", lan_.Name("pc2"), (testing::BinDir().parent_path() / "tests" / "manager_driver").string(),
                           "--engine-folder", testing::BinDir().string(), "--projector", "PJ1,address=192.0.2.3",
                           "--interruption-forbidden", "1", "--seconds", "0", "--stdin"},
                          {{"AIRHOP_SYSROOT", other_root.string()},
                           {"DISPLAY", display_},
                           {testing::kSessionBusVariable, testing::NoSessionBus(other_root)}},
                          root_.path() / "driver.stderr"));
  auto said = [&] {
    std::string text;
    for (const std::string& line : other.Lines()) text += line + "\n";
    std::ifstream err(root_.path() / "driver.stderr");
    return text + std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(other.WaitFor("connect 1", 60s).has_value()) << said();
  ASSERT_TRUE(WaitCount(*peers_[0], "frame", 2));
  ASSERT_TRUE(peers_[0]->WaitForEvent("reqconnect", [](const std::string& l) {
    return JsonString(l, "pc") == "192.0.2.2" && JsonString(l, "command") == "e_cmd_notbreak";
  }).has_value());

  ASSERT_TRUE(lan_.RunIn("pc1", [&] {
    CProjectorManager m(Options());
    m.SetNotifyWindow(window_.target());
    m.EnumNetworkAdapterInto();
    m.AddSearchProjector("PJ1", "192.0.2.3");
    // Two answers make the status: the projector's own (used by another PC) and the other PC's list
    // of projectors not to interrupt. A search that saw the first waits for the second until the
    // answers settle; a machine so busy that the other PC answers later still needs another search:
    // searched again until a search heard both, within a bound for a failure.
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      ASSERT_EQ(m.ManualModeRefresh(0), 1);
    } while (m.GetProjector(0)->status != kStatusNotToInterrupt && std::chrono::steady_clock::now() < end);
    m.Stop();
    // Used by another PC (2) that announced it shows there: not to be interrupted.
    EXPECT_EQ(m.GetProjector(0)->status, kStatusNotToInterrupt);
    ASSERT_EQ(m.SelectProjector(0), 1);

    m.SetInterruptionForbidden(1);
    ASSERT_EQ(m.ConnectPrepare(1, 0), 1) << m.GetError();
    EXPECT_EQ(m.Connect(1, 1), 0);
    EXPECT_EQ(m.GetError(), 79);
    m.Disconnect(0);
    EXPECT_TRUE(peers_[0]->WaitForEvent("busy", [](const std::string& l) { return JsonString(l, "pc") == "192.0.2.1"; })
                    .has_value());
    // The other PC keeps streaming: a change of the screen reaches the projector.
    const std::size_t frames = Count(*peers_[0], "frame");
    e2e::Painter painter(display_, 0);
    ASSERT_TRUE(painter.ok());
    painter.Draw(5);
    EXPECT_TRUE(WaitCount(*peers_[0], "frame", frames + 1));
    EXPECT_FALSE(other.Wait(0ms).has_value());

    // Allowed to interrupt, ours takes the projector over.
    m.SetInterruptionForbidden(0);
    ASSERT_EQ(m.ConnectPrepare(1, 0), 1) << m.GetError();
    ASSERT_EQ(m.Connect(1, 1), 1) << m.GetError();
    m.Disconnect(0);
  }));
  EXPECT_TRUE(other.WaitFor("notify 2 ", 20s).has_value());  // e_interrupt
  EXPECT_TRUE(other.Wait(30s).has_value());
  EXPECT_TRUE(peers_[0]->WaitForEvent("sent", [](const std::string& l) {
    return JsonString(l, "command") == "e_cmd_interrupt" && JsonString(l, "pc") == "192.0.2.2";
  }).has_value());
}

}  // namespace
}  // namespace airhop
