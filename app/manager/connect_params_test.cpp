// The hand-over to the engine with a recording binding: the targets' parameters, the tables of
// transfer parameters by projector types and movie quality, in order. No projector answers here:
// connect kind 4 leaves the requests out; the one case that sends them has scripted projectors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

#include "app/manager/projector_manager.h"
#include "app/manager/testing/answers.h"
#include "app/manager/testing/recording_engine.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "session/testing/fake_projector.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using platform::net::ParseIp;

const std::uint32_t kPc = testing::Host(1);
const std::uint32_t kMask = ParseIp("255.0.0.0");

class NoScreenSaver : public platform::ScreenSaver {
 public:
  bool IsActive() override { return active; }
  bool SetActive(bool on) override {
    active = on;
    return true;
  }
  bool active = false;
};

platform::DisplayDevice Screen(int width, int height, int bits, bool primary) {
  platform::DisplayDevice d;
  d.deviceId = "fake";
  d.stateFlags = platform::kDisplayDeviceAttachedToDesktop | (primary ? platform::kDisplayDevicePrimaryDevice : 0);
  d.current = {width, height, 0, 0, bits, 60};
  d.modes = {d.current};
  return d;
}

class ParamsTest : public ::testing::Test {
 protected:
  ParamsTest() {
    displays_.devices = {Screen(1024, 768, 32, true), Screen(800, 600, 32, false)};
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.haveTunables = true;
    o.displays = &displays_;
    o.engine = engine_;
    o.screenSaver = saver_;
    platform::net::TcpListener probe;
    probe.Listen(kPc, 0, 1);
    port_ = o.port = probe.LocalPort();  // nobody listens there
    manager_ = std::make_unique<CProjectorManager>(o);
  }
  // A complete record of this display type, selected.
  void Add(const char* name, std::uint32_t type, std::uint32_t state = kEngineStatePlaying, int display = 0) {
    CProjectorProp p;
    p.name = name;
    p.address = testing::Host(200 + manager_->GetProjectorCount());
    p.displayType = type;
    p.received = kReceivedClientInfo | kReceivedCapability;
    p.uniDirectional = 1;  // no listener to start
    p.pcAddress = kPc;
    p.pcMask = kMask;
    p.selected = 1;
    p.engineState = state;
    p.displayNumber = display;
    p.m_ccCapability.setClientIdentity(static_cast<std::uint8_t>(type), 0, "0100");
    manager_->AppendProjector(p);
  }
  std::vector<std::string> Params() const {
    std::vector<std::string> out;
    for (const std::string& c : engine_->calls()) {
      if (c.rfind("SetParam", 0) == 0) out.push_back(c.substr(9));
    }
    return out;
  }
  int Connect() {
    if (!manager_->ConnectPrepare(1, 0)) return 0;
    return manager_->Connect(4, 0);
  }

  testing::TempSysRoot root_;
  platform::FakeDisplaySource displays_;
  std::shared_ptr<testing::RecordingEngine> engine_ = std::make_shared<testing::RecordingEngine>();
  std::shared_ptr<NoScreenSaver> saver_ = std::make_shared<NoScreenSaver>();
  std::uint16_t port_ = 0;
  testing::RecordingWindow window_;  // where the sessions' events go, for the cases that open sessions
  std::unique_ptr<CProjectorManager> manager_;
};

TEST_F(ParamsTest, TablesByProjectorTypesAndQuality) {
  struct Case {
    std::vector<std::uint32_t> types;
    int quality;
    std::vector<std::string> expected;
  } cases[] = {
      {{4}, 0, {"1001 150", "1102 3", "1309 0"}},
      {{4, 9}, 4, {"1001 20", "1102 3", "1309 1"}},
      {{5}, 3, {"1001 13", "1102 0", "1309 0"}},
      {{5}, 4, {"1001 25", "1102 100", "1309 0"}},
      {{9}, 1, {"1001 35", "1102 0", "1309 1", "1306 4000", "1307 4000"}},
      {{5, 6}, 2, {"1001 25", "1102 0", "1309 1", "1306 4000", "1307 4000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types) + " quality " + std::to_string(c.quality));
    manager_->ClearProjectorList();
    for (std::uint32_t type : c.types) Add("PJ", type);
    manager_->SetTransferParam(1, c.quality, 0, 7, 1);
    engine_->Clear();
    ASSERT_EQ(Connect(), 1) << manager_->GetError();
    std::vector<std::string> expected = c.expected;
    for (const char* tail : {"1201 1", "1204 0", "2200 7", "1205 1"}) expected.push_back(tail);
    EXPECT_EQ(Params(), expected);
    manager_->Disconnect(0);
  }
}

TEST_F(ParamsTest, ProjectorsAreHandedOverInListOrderWithTheirStates) {
  Add("A", 9, kEngineStatePlaying, 1);
  Add("B", 9, kEngineStateStopped | kEngineStatePaused);
  Add("C", 4, kEngineStatePaused | kEngineStatePresentation);
  ASSERT_EQ(Connect(), 1) << manager_->GetError();
  std::vector<std::string> handover;
  for (const std::string& c : engine_->calls()) {
    if (c.rfind("SetParam", 0) != 0) handover.push_back(c);
  }
  EXPECT_EQ(handover, (std::vector<std::string>{"Load", "Init", "AddProjector 9", "AddProjector 9", "Stop 1",
                                                "AddProjector 4", "Pause 2", "PresentationMode 2", "Connect"}));
  const std::vector<testing::RecordingEngine::Added> added = engine_->added();
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].display, 1);
  EXPECT_EQ(added[0].pc, kPc);
  EXPECT_EQ(added[0].key.size(), 8u);
  EXPECT_EQ(added[0].key.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(added[1].key, added[0].key);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(manager_->GetProjector(i)->engineIndex, i);
    // The engine reads a set of its own, not the record's, which a later search may rebuild.
    EXPECT_NE(added[static_cast<std::size_t>(i)].capability, &manager_->GetProjector(i)->m_ccCapability);
  }
  manager_->ClearProjectorList();  // the records go; the engine's sets stay until it is released
  manager_->Disconnect(0);
  EXPECT_TRUE(engine_->setsKeptUntilRelease());
  const std::vector<std::string> calls = engine_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"Disconnect 0", "Release"}));
}

TEST_F(ParamsTest, TheKeyIsNewForEveryConnection) {
  Add("A", 9);
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    engine_->Clear();
    ASSERT_EQ(Connect(), 1);
    keys.push_back(engine_->added().at(0).key);
    manager_->Disconnect(0);
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
}

TEST_F(ParamsTest, EngineFailuresHaveTheirNumbers) {
  Add("A", 9);
  engine_->load_result = 0;
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(manager_->GetError(), 42);
  engine_->load_result = 1;
  engine_->init_result = 0;
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(manager_->GetError(), 53);
  engine_->init_result = 1;
  EXPECT_EQ(Connect(), 1);
  EXPECT_EQ(manager_->IsConnected(), 1);
}

TEST_F(ParamsTest, TheScreenSaverIsOffWhileConnected) {
  Add("A", 9);
  saver_->active = true;
  ASSERT_EQ(Connect(), 1);
  EXPECT_FALSE(saver_->active);
  manager_->Disconnect(0);
  EXPECT_TRUE(saver_->active);
  saver_->active = false;  // one that was off stays off
  ASSERT_EQ(Connect(), 1);
  manager_->Disconnect(0);
  EXPECT_FALSE(saver_->active);
}

TEST_F(ParamsTest, TheWalkEndsAtTheFirstIncompleteTarget) {
  Add("A", 9);
  Add("B", 9);
  Add("C", 9);
  CProjectorProp b = *manager_->GetProjector(1);
  b.received = kReceivedClientInfo;  // no capability yet
  manager_->ClearProjectorList();
  Add("A", 9);
  manager_->AppendProjector(b);
  Add("C", 9);
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(engine_->added().size(), 1u);  // C came after the walk ended
  EXPECT_EQ(manager_->GetProjector(2)->engineIndex, -1);
  manager_->Disconnect(0);
  // Nothing selected: error 9.
  manager_->ClearProjectorList();
  EXPECT_EQ(manager_->ConnectPrepare(1, 0), 0);
  EXPECT_EQ(manager_->GetError(), 9);
}

TEST_F(ParamsTest, AForeignSubnetNeedsFourFreeAddresses) {
  // Fast start, a projector of another subnet: the finder sweeps the PC's subnet for free addresses.
  struct Case {
    int free;  // how many of the probed host numbers nobody answers
    int prepared;
  } cases[] = {{0, 0}, {3, 0}, {5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    CProjectorManager::Options o;
    o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
    o.haveTunables = true;
    o.port = port_;
    o.displays = &displays_;
    o.engine = engine_;
    o.screenSaver = saver_;
    o.timings.finderStepMs = 1;
    o.timings.connectPassMs = 1;
    o.makeFinder = [free = c.free] {
      COVPing::Timings t;
      t.pauseMs = 0;
      // Host numbers 1 to `free` are free (own address .1 is skipped), the rest answer.
      return std::make_unique<COVPing>(
          [free](std::uint32_t ip, int) { return (ntohl(ip) & 0xFF) <= static_cast<std::uint32_t>(free) + 1 ? 0 : 1; }, t);
    };
    CProjectorManager m(o);
    m.SetConnectionMode(kModeFastStart);
    CProjectorProp p;
    p.name = "PJ";
    p.address = ParseIp("203.0.113.7");
    p.displayType = 9;
    p.received = kReceivedClientInfo | kReceivedCapability;
    p.uniDirectional = 1;
    p.pcAddress = kPc;
    p.pcMask = ParseIp("255.255.255.0");
    p.selected = 1;
    m.AppendProjector(p);
    EXPECT_EQ(m.ConnectPrepare(1, 0), c.prepared);
    if (!c.prepared) {
      EXPECT_EQ(m.GetError(), 23);
      continue;
    }
    // The request gives the projector the first free address; nobody answers it here.
    EXPECT_EQ(m.Connect(5, 0), 0);
    EXPECT_EQ(m.GetProjector(0)->address, testing::Host(2));
    EXPECT_EQ(m.GetError(), 79);
  }
}

// The descriptor of this process's TCP connection to `ip`:`port`, or -1.
int ConnectionTo(std::uint32_t ip, std::uint16_t port) {
  int found = -1;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
          peer.sin_addr.s_addr == ip && ntohs(peer.sin_port) == port) {
        found = fd;
      }
    }
    ::closedir(d);
  }
  return found;
}

TEST_F(ParamsTest, AConnectRequestThatCannotBeSentFailsWithTwentyFiveAtOnce) {
  // Two projectors, one connection each, made by the PC. The first takes its connection, whose
  // sending side then fails while nothing arrives on it; the second comes up only after that, so
  // the requests go out once both are up. Without an answer the second wait would last for ever.
  CProjectorManager::Options o;
  o.adapterSource = testing::StaticAdapters({testing::MakeAdapter("lo0", 1, {{kPc, kMask}})});
  o.haveTunables = true;
  o.port = port_;
  o.displays = &displays_;
  o.engine = engine_;
  o.screenSaver = saver_;
  o.timings.connectPassMs = 20;
  o.timings.firstWaitPasses = 1000000;
  o.timings.secondWaitPasses = 1000000;
  manager_ = std::make_unique<CProjectorManager>(o);
  manager_->SetNotifyWindow(window_.target());
  Add("A", 9);
  Add("B", 9);
  const std::uint32_t a = manager_->GetProjector(0)->address, b = manager_->GetProjector(1)->address;
  testing::FakeProjector first(a, port_);
  ASSERT_EQ(manager_->ConnectPrepare(1, 0), 1) << manager_->GetError();
  std::atomic<bool> done = false;
  int result = -1;
  std::thread connecting([&] {
    result = manager_->Connect(1, 0);
    done = true;
  });
  bool shut = first.Accept();
  int fd = -1;
  shut = shut && testing::WaitUntil([&] { return (fd = ConnectionTo(a, port_)) >= 0; });
  shut = shut && ::shutdown(fd, SHUT_WR) == 0;
  std::optional<testing::FakeProjector> second;
  if (shut) {
    second.emplace(b, port_);
    shut = second->Accept();
  }
  // The bound only limits a failure: the request that cannot go out ends the connect at once.
  const bool ended = shut && testing::WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
  if (!done) manager_->Stop();
  connecting.join();
  ASSERT_TRUE(shut) << "connect " << result << " error " << manager_->GetError();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(manager_->GetError(), 25);
  // The other projector's request went out all the same.
  const auto request = second->Read();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->GetCommandID(), static_cast<std::uint32_t>(e_cmd_reqconnect));
}

}  // namespace
}  // namespace airhop
