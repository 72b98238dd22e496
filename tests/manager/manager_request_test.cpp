// What the connect sequence asks of each projector, as the projector peer sees it: the connect
// requests of one or two targets on loopback, the displays those of an Xvfb of the test's own. The
// engine is left out (connect kind 5); the peer checks every field it gets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "app/manager/testing/recording_engine.h"
#include "common/log/log_channels.h"
#include "app/settings/product_keys.h"
#include "platform/display/display_source.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"
#include "platform/registry/registry_key.h"
#include "session/message/ovel_types.h"
#include "session/testing/fake_projector.h"
#include "tests/support/xvfb.h"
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

const testing::PrivateNetwork& kNet = testing::PrivateNetwork::Get();
const std::uint32_t kPc = kNet.Pc();
const std::uint32_t kMask = ParseIp("255.0.0.0");
const std::uint32_t kGateway = kNet.Host(254);

std::uint16_t FreePort() {
  platform::net::TcpListener probe;
  probe.Listen(kPc, 0, 1);
  return probe.LocalPort();
}

// The projectors (hosts 101 on), each with what one case needs.
const std::map<std::string, std::string> kProjectors = {
    {"A", kNet.HostText(101) + ",name=A,platform=9"},  // AES, pause and resume, RAW 22050 Hz 8 bits mono, sends sound
    {"B", kNet.HostText(102) + ",name=B,platform=9,aes=0,pause_resume=0,audio=44100:16:2,rect_header_bits=48,"
                               "keyword=KW-B,use_keyword=1"},
    {"C", kNet.HostText(103) + ",name=C,platform=9,rect_header_bits=32"},  // rectangles without header only
    {"D", kNet.HostText(104) + ",name=D,platform=3"},                      // an older platform, display type 3
    {"E", kNet.HostText(105) + ",name=E,platform=9,panel=0x0,framebuffers=8:0x0"},  // takes the display's size
    {"F", kNet.HostText(107) + ",name=F,platform=9,panel=0x0,framebuffers=8:0x0"},  // so does this one
    {"U", kNet.HostText(106) + ",name=U,platform=9,extra=1"},                       // one TCP connection
};

// Records like its base, but its connect returns only once the test lets it: an engine slow to start.
class SlowStartingEngine : public testing::RecordingEngine {
 public:
  int Connect() override {
    std::unique_lock hold(gate_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
    return 1;
  }
  bool WaitEntered() {
    std::unique_lock hold(gate_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [this] { return entered_; });
  }
  void LetConnectReturn() {
    std::lock_guard hold(gate_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex gate_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::UdpEndpoint::SetBindAddress(0);
    if (!xvfb_.ok()) GTEST_SKIP() << "no Xvfb: " << xvfb_.error();
    std::vector<std::string> args = {"--session-port", std::to_string(port_), "--stream-port",
                                     std::to_string(FreePort())};
    for (const auto& [name, spec] : kProjectors) {
      args.push_back("--projector");
      args.push_back(spec);
    }
    peer_ = std::make_unique<PeerProcess>(args);
    if (!peer_->WaitReady()) GTEST_SKIP() << "the projector peer did not start: " << peer_->Errors();
    displays_ = platform::MakeX11DisplaySource(xvfb_.display().c_str());
    CProjectorManager::Options o = Options(port_);
    o.tunables.nKeepAliveInterval = 2000;
    manager_ = std::make_unique<CProjectorManager>(o);
    manager_->SetNotifyWindow(window_.target());
    for (const auto& [name, spec] : kProjectors) {
      manager_->AddSearchProjector(name.c_str(), spec.substr(0, spec.find(',')).c_str());
    }
    ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
    found_ = manager_->CopyProjectors();
    for (const CProjectorProp& p : found_) ASSERT_TRUE(p.IsComplete()) << p.name;
  }
  void TearDown() override {
    manager_.reset();
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  }

  // A manager on the PC's loopback adapter, asking projectors at `port`, with tunables and the
  // test's X displays.
  CProjectorManager::Options Options(std::uint16_t port) const {
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}}, kGateway)});
    o.port = port;
    o.haveTunables = true;
    o.displays = displays_.get();
    // The projector peer is a separate process: on a busy machine its session may take longer than
    // the connect sequence's ten seconds. No case here waits for that limit, so it only bounds a
    // failure.
    o.timings.firstWaitPasses = 600;
    return o;
  }

  void SetEncryption(std::uint32_t on) {
    CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).WriteDword(regvalue::kEncryption, on);
  }

  const CProjectorProp& Found(const std::string& name) const {
    for (const CProjectorProp& p : found_) {
      if (p.name == name) return p;
    }
    return found_.front();
  }

  struct Target {
    std::string name;
    int display = 0;
    const char* keyword = "";
  };
  // Connects these targets without the engine; the peer's last request for each target, by name.
  int Connect(const std::vector<Target>& targets, int interruptionForbidden = 0) {
    manager_->ClearProjectorList();
    for (const Target& t : targets) {
      for (CProjectorProp p : found_) {
        if (p.name != t.name) continue;
        p.selected = 1;
        p.displayNumber = t.display;
        std::strcpy(p.keyword, t.keyword);
        manager_->AppendProjector(p);
      }
    }
    manager_->SetInterruptionForbidden(interruptionForbidden);
    manager_->SetError(0);
    requests_before_ = Requests().size();
    int result = manager_->ConnectPrepare(1, 0);
    if (result) result = manager_->Connect(5, 0);
    if (result) manager_->Disconnect(0);
    return result;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const std::string& line : peer_->Events()) {
      if (line.find("\"event\": \"reqconnect\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::map<std::string, std::string> LastRequests() const {
    std::map<std::string, std::string> out;
    const std::vector<std::string> all = Requests();
    for (std::size_t i = requests_before_; i < all.size(); ++i) out[JsonString(all[i], "projector")] = all[i];
    return out;
  }

  testing::TempSysRoot root_;
  testing::Xvfb xvfb_{{"800x600x24", "640x480x16", "320x240x8"}};
  std::unique_ptr<platform::DisplaySource> displays_;
  std::uint16_t port_ = FreePort();
  std::unique_ptr<PeerProcess> peer_;
  testing::RecordingWindow window_;
  std::unique_ptr<CProjectorManager> manager_;
  std::vector<CProjectorProp> found_;
  std::size_t requests_before_ = 0;
};

TEST_F(RequestTest, OneTargetGetsEverythingItDeclares) {
  SetEncryption(0);
  ASSERT_EQ(Connect({{"A"}}), 1) << manager_->GetError();
  const std::string r = LastRequests()["A"];
  ASSERT_FALSE(r.empty());
  // The PC side's gateway: the adapter's when the answer came by datagram, none when it came over a
  // search connection (whichever answered last).
  const std::uint32_t gateway = Found("A").pcGateway;
  EXPECT_TRUE(gateway == kGateway || gateway == 0) << platform::net::FormatIp(gateway);
  const std::map<std::string, std::string> expected = {
      {"command", "\"e_cmd_reqconnect\""}, {"via", "\"udp\""},          {"use_encryption", "0"},
      {"session_key_digits", "true"},      {"subnet_mask", "\"255.0.0.0\""}, {"gateway", "\"" + platform::net::FormatIp(Found("A").pcGateway) + "\""},
      {"keepalive_mode", "1"},             {"keepalive_interval_s", "2"},    {"option_pause_resume", "true"},
      {"option_audio", "true"},            {"option_without_header", "false"}, {"framebuffer_width", "1024"},
      {"framebuffer_height", "768"},       {"bits_per_pixel", "32"},         {"sound_encoding", "1"},
      {"sound_format", "12"},              {"keyword_matches", "true"}};
  for (const auto& [field, value] : expected) EXPECT_EQ(JsonField(r, field), value) << field << " in " << r;
  const UniqueInfo mac = testing::PeerMac(kNet.Host(101));
  char unique[18];
  std::snprintf(unique, sizeof unique, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  EXPECT_NE(r.find(std::string("\"unique_info\": \"") + unique + "\", \"address\": \"" + kNet.HostText(101) + "\""),
            std::string::npos)
      << r;
}

TEST_F(RequestTest, EncryptionAndSoundFollowEveryTarget) {
  SetEncryption(1);
  ASSERT_EQ(Connect({{"A"}}), 1) << manager_->GetError();
  const std::string alone = LastRequests()["A"];
  EXPECT_EQ(JsonField(alone, "use_encryption"), "2");
  // B has no AES: the whole connection uses DES; two targets never take the sound.
  ASSERT_EQ(Connect({{"A"}, {"B", 0, "KW-B"}}), 1) << manager_->GetError();
  std::map<std::string, std::string> both = LastRequests();
  for (const char* name : {"A", "B"}) {
    EXPECT_EQ(JsonField(both[name], "use_encryption"), "1") << name;
    EXPECT_EQ(JsonField(both[name], "option_audio"), "false") << name;
    EXPECT_EQ(JsonField(both[name], "keyword_matches"), "true") << name;
  }
  EXPECT_EQ(JsonField(both["B"], "option_pause_resume"), "false");
  EXPECT_EQ(JsonField(both["B"], "sound_format"), "27");  // 44100 Hz, 16 bits, stereo
  // A new key for every connection.
  const std::string first = JsonString(alone, "session_key_fingerprint");
  EXPECT_FALSE(first.empty());
  EXPECT_NE(JsonString(both["A"], "session_key_fingerprint"), first);
  EXPECT_EQ(JsonString(both["A"], "session_key_fingerprint"), JsonString(both["B"], "session_key_fingerprint"));
}

TEST_F(RequestTest, PictureFormatOfTheTargetsDisplay) {
  SetEncryption(0);
  struct Case {
    int display;
    const char *width, *height, *bits, *red_max, *green_max, *red_shift, *blue_shift;
  } cases[] = {{0, "800", "600", "32", "255", "255", "0", "16"}, {1, "640", "480", "16", "31", "63", "11", "0"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Connect({{"E", c.display}}), 1) << manager_->GetError();
    const std::string r = LastRequests()["E"];
    EXPECT_EQ(JsonField(r, "framebuffer_width"), c.width) << r;
    EXPECT_EQ(JsonField(r, "framebuffer_height"), c.height);
    EXPECT_EQ(JsonField(r, "bits_per_pixel"), c.bits);
    EXPECT_EQ(JsonField(r, "depth"), c.bits);
    EXPECT_EQ(JsonField(r, "red_max"), c.red_max);
    EXPECT_EQ(JsonField(r, "green_max"), c.green_max);
    EXPECT_EQ(JsonField(r, "red_shift"), c.red_shift);
    EXPECT_EQ(JsonField(r, "blue_shift"), c.blue_shift);
  }
  // Two targets on two displays: each request has its own display's picture.
  ASSERT_EQ(Connect({{"E", 0}, {"F", 1}}), 1) << manager_->GetError();
  std::map<std::string, std::string> two = LastRequests();
  EXPECT_EQ(JsonField(two["E"], "framebuffer_width"), "800");
  EXPECT_EQ(JsonField(two["E"], "bits_per_pixel"), "32");
  EXPECT_EQ(JsonField(two["F"], "framebuffer_width"), "640");
  EXPECT_EQ(JsonField(two["F"], "bits_per_pixel"), "16");
  // An 8-bit display cannot be sent.
  EXPECT_EQ(Connect({{"A", 2}}), 0);
  EXPECT_EQ(manager_->GetError(), 55);
  EXPECT_TRUE(LastRequests().empty());
}

TEST_F(RequestTest, RectangleFormOfEachDisplay) {
  SetEncryption(0);
  ASSERT_EQ(Connect({{"C"}}), 1);
  EXPECT_EQ(JsonField(LastRequests()["C"], "option_without_header"), "true");
  // B takes both forms, so with A it goes with header.
  ASSERT_EQ(Connect({{"A"}, {"B", 0, "KW-B"}}), 1);
  EXPECT_EQ(JsonField(LastRequests()["B"], "option_without_header"), "false");
  // A takes only the header form, C only the other: no form for their display, and no request.
  EXPECT_EQ(Connect({{"A"}, {"C"}}), 0);
  EXPECT_TRUE(LastRequests().empty());
  // On two displays each keeps its own.
  ASSERT_EQ(Connect({{"A", 0}, {"C", 1}}), 1) << manager_->GetError();
  std::map<std::string, std::string> r = LastRequests();
  EXPECT_EQ(JsonField(r["A"], "option_without_header"), "false");
  EXPECT_EQ(JsonField(r["C"], "option_without_header"), "true");
}

TEST_F(RequestTest, NotBreakOnlyForNewerProjectorsWhenInterruptionIsForbidden) {
  SetEncryption(0);
  ASSERT_EQ(Connect({{"A"}, {"D"}}, 1), 1) << manager_->GetError();
  std::map<std::string, std::string> r = LastRequests();
  EXPECT_EQ(JsonString(r["A"], "command"), "e_cmd_notbreak");
  EXPECT_EQ(JsonString(r["D"], "command"), "e_cmd_reqconnect");
  ASSERT_EQ(Connect({{"A"}}, 0), 1);
  EXPECT_EQ(JsonString(LastRequests()["A"], "command"), "e_cmd_reqconnect");
}

TEST_F(RequestTest, UniDirectionalTargetsAreAskedOnTheirConnection) {
  SetEncryption(0);
  ASSERT_EQ(Connect({{"U"}}), 1) << manager_->GetError();
  const std::string r = LastRequests()["U"];
  EXPECT_EQ(JsonString(r, "via"), "tcp");
  EXPECT_EQ(JsonField(r, "keepalive_mode"), "2");
}

TEST_F(RequestTest, AWrongKeywordIsRefused) {
  SetEncryption(0);
  EXPECT_EQ(Connect({{"B", 0, "wrong"}}), 0);
  EXPECT_EQ(manager_->GetError(), 26);
  const CProjectorProp* b = manager_->GetProjector(0);
  EXPECT_EQ(b->useKeyword, 1);
  EXPECT_EQ(b->keywordRefused, 1);
  EXPECT_EQ(JsonField(LastRequests()["B"], "keyword_matches"), "false");
}

TEST_F(RequestTest, NoLogHoldsTheSessionKeyOrTheKeyword) {
  CLogChannel* const channels[] = {
      &logs::RvcGlobal(),  &logs::WvInfo(),      &logs::WvReceive(),       &logs::RvcFunction(), &logs::RvcPerformance(),
      &logs::RvcPerformance2(), &logs::RvcEncode(), &logs::RvcRect(),     &logs::RvcWorkflow(), &logs::RvcSocket(),
      &logs::RvcPrjManag(), &logs::RvcAutoMode(), &logs::RvcSendCtrl(),   &logs::RvcSearchConnect(), &logs::RvcAudio(),
      &logs::RvcAudioP(),  &logs::RvcAudioT()};
  for (CLogChannel* c : channels) c->Enable(true);
  SetEncryption(1);
  // The whole sequence, the hand-over included: the engine here records the key it is given.
  auto engine = std::make_shared<testing::RecordingEngine>();
  CProjectorManager::Options o = Options(port_);
  o.engine = engine;
  manager_ = std::make_unique<CProjectorManager>(o);
  manager_->SetNotifyWindow(window_.target());
  manager_->AddSearchProjector("B", kNet.HostText(102).c_str());
  ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
  ASSERT_EQ(manager_->SelectProjector(0), 1);
  ASSERT_EQ(manager_->SetKeyword(0, "KW-B"), 1);
  ASSERT_EQ(manager_->ConnectPrepare(1, 0), 1) << manager_->GetError();
  ASSERT_EQ(manager_->Connect(1, 1), 1) << manager_->GetError();
  manager_->Disconnect(0);
  ASSERT_EQ(engine->added().size(), 1u);
  const std::string key = engine->added()[0].key;
  ASSERT_EQ(key.size(), 8u);

  std::string everything;
  for (CLogChannel* c : channels) {
    for (const char* line = nullptr; c->ReadLine(&line);) everything += std::string(line) + "\n";
  }
  EXPECT_NE(everything.find("ConnectPrepare Start"), std::string::npos);  // the rings were written
  EXPECT_EQ(everything.find("KW-B"), std::string::npos);
  EXPECT_EQ(everything.find(key), std::string::npos);
}

TEST_F(RequestTest, TheProjectorsKeepAlivesHoldTheSessionWhileTheEngineStarts) {
  // The silence watch begins once the projector answered; the engine's start comes after that and
  // may take longer than the watch allows. Keep-alives that come meanwhile must count. The projector
  // here is one of its own that sends its keep-alives ten times a second.
  const std::uint16_t port = FreePort();
  PeerProcess k({"--session-port", std::to_string(port), "--stream-port", std::to_string(FreePort()), "--projector",
                 kNet.HostText(108) + ",name=K,platform=9,keepalive_ms=100"});
  ASSERT_TRUE(k.WaitReady()) << k.Errors();
  auto engine = std::make_shared<SlowStartingEngine>();
  CProjectorManager::Options o = Options(port);
  o.tunables.nKeepAliveInterval = 1000;
  o.sessionTimings.keepAliveTimeoutMs = 2000;
  o.engine = engine;
  manager_ = std::make_unique<CProjectorManager>(o);
  manager_->SetNotifyWindow(window_.target());
  manager_->AddSearchProjector("K", kNet.HostText(108).c_str());
  ASSERT_EQ(manager_->ManualModeRefresh(0), 1);
  ASSERT_EQ(manager_->SelectProjector(0), 1);
  ASSERT_EQ(manager_->ConnectPrepare(1, 0), 1) << manager_->GetError();
  int connected = -1;
  std::thread connecting([&] { connected = manager_->Connect(1, 1); });
  const bool entered = engine->WaitEntered();
  // The PC's own keep-alives, a second apart, show its session thread checking the silence: the
  // step that sent the fourth one after the engine was entered checked at least three seconds into
  // the watch, and posted any time-out before it sent the next.
  const auto pcKeepAlives = [&k] {
    std::size_t n = 0;
    for (const std::string& line : k.Events()) {
      if (line.find("\"event\": \"keepalive\"") != std::string::npos && JsonString(line, "projector") == "K") ++n;
    }
    return n;
  };
  const std::size_t before = pcKeepAlives();
  const bool watched = entered && testing::WaitUntil([&] { return pcKeepAlives() >= before + 5; }, 60s);
  const std::size_t timeOuts = window_.CountEvent(e_networkerr);
  engine->LetConnectReturn();
  connecting.join();
  ASSERT_TRUE(entered) << "the engine was never asked to connect: " << manager_->GetError();
  ASSERT_TRUE(watched) << "the PC sent no keep-alives";
  EXPECT_EQ(timeOuts, 0u);
  EXPECT_EQ(connected, 1) << manager_->GetError();
  manager_->Disconnect(0);
  EXPECT_EQ(k.Stop(), 0) << k.Errors();
}

}  // namespace
}  // namespace airhop
