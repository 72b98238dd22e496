// KVP_AH's fast start end to end: the key carries the fast-start entry of a projector on its own
// wireless network, which the PC is not on. The WLAN simulation, the supervisor and the privileged
// service run in a network namespace of the test's own; the PC's adapter is on the office network
// with its own address; KVP_AH runs there as a desktop user who is not root, on an Xvfb of the
// test's own. What happened is seen independently: the simulation's bridges, ip, the peer's events.
// Needs root; skips, saying why, where namespaces cannot be made or the service is not built.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "outside/firewall/firewall_fixture.h"
#include "platform/core/sysroot.h"
#include "tests/engine/e2e_support.h"
#include "tests/network/fast_start_world.h"
#include "tests/platform/netns.h"
#include "tests/session/peer_process.h"
#include "app/language/app_messages.h"
#include "app/language/language_table.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/qt_suppressions.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/window_probe.h"
#include "tests/support/xvfb.h"

// Last: its macros would shadow names above.
#include <X11/keysym.h>

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FastStartWorld;
using testing::WaitUntil;

// The thread checker's options of the run with the program's suppressions added.
std::string TsanOptions(const fs::path& suppressions) {
  const char* inherited = std::getenv("TSAN_OPTIONS");
  return (inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string()) +
         "suppressions=" + suppressions.string();
}


// The desktop user's side of the world: the key and its drive-map line, the firewall as the
// installer leaves it, an X server with a picture on it and the user's own folders.
class Desktop {
 public:
  // `entries`: the key's fast-start file.
  explicit Desktop(const std::string& entries) {
    const fs::path root = platform::SysRoot::Root();
    key_ = root / "media/KEY";
    fs::create_directories(key_ / "System");
    std::ofstream(key_ / "System/_FSTSTAT.dat", std::ios::binary) << entries;
    WriteDrives(true);
    if (!outside::FirewallModel::Store(outside::fixture::OpenProgram(fs::canonical(testing::BinDir() / "KVP_AH").string()))) {
      error_ = "the firewall state could not be stored";
      return;
    }
    // The machine-wide object folders as the suite's group owns them; the desktop user's own group
    // stands in for that group here (the test adds no group to the machine).
    for (const fs::path& shared :
         {platform::SysRoot::LocksDir(), platform::SysRoot::SocketsDir(), platform::SysRoot::SharedMemoryRoot()}) {
      fs::create_directories(shared);
      if (::chown(shared.c_str(), 0, FastStartWorld::kUser) != 0 || ::chmod(shared.c_str(), 03771) != 0) {
        error_ = "the shared folders could not be given to the desktop user's group";
        return;
      }
    }
    home_ = root / "home/user";
    for (const char* sub : {"", "/.config", "/run"}) {
      fs::create_directories(home_.string() + sub);
      ::chown((home_.string() + sub).c_str(), FastStartWorld::kUser, FastStartWorld::kUser);
    }
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root / "lsan.supp") << testing::kQtLeakSuppressions;
    std::ofstream(root / "tsan.supp") << testing::kQtThreadSuppressions;
    server_ = std::make_unique<testing::Xvfb>(std::vector<std::string>{"1024x768x24"});
    if (!server_->ok()) {
      error_ = "no Xvfb: " + server_->error();
      return;
    }
    painter_ = std::make_unique<e2e::Painter>(server_->display(), 0);
    if (!painter_->ok()) {
      error_ = "no painter";
      return;
    }
    painter_->Draw(7);
  }

  const std::string& error() const { return error_; }
  const std::string& display() const { return server_->display(); }

  void WriteDrives(bool withKey) {
    const fs::path drives = platform::SysRoot::Root() / "run/airhop/drives";
    fs::create_directories(drives.parent_path());
    const fs::path temporary = drives.string() + ".new";
    {
      std::ofstream out(temporary);
      out << "C: " << platform::SysRoot::Root().string() << " fixed\n";
      if (withKey) out << "E: " << key_.string() << " removable\n";
    }
    ::chmod(temporary.c_str(), 0644);
    fs::rename(temporary, drives);
  }

  // KVP_AH as the desktop user, started by hand; its main log channel is followed.
  bool Start(e2e::Process& program) {
    const fs::path root = platform::SysRoot::Root();
    if (!AsUser(log_, {(testing::BinDir() / "airhop_logviewer").string(), "RVCPRJMANAGLOG", "on", "follow"}, {})) {
      return false;
    }
    return AsUser(program, {(testing::BinDir() / "KVP_AH").string()}, root / "kvp_ah.stderr");
  }

  // What the program logged and wrote to its standard error.
  std::string Errors() {
    std::string text = "log:\n";
    while (auto line = log_.ReadLine(100ms)) text += *line + "\n";
    std::ifstream in(platform::SysRoot::Root() / "kvp_ah.stderr");
    return text + "stderr:\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  bool AsUser(e2e::Process& process, std::vector<std::string> argv, const fs::path& stderrFile) const {
    const fs::path root = platform::SysRoot::Root();
    const std::string user = std::to_string(FastStartWorld::kUser);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"});
    return process.Start(argv,
                         {{"AIRHOP_SYSROOT", root.string()},
                          {"DISPLAY", server_->display()},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {testing::kSessionBusVariable, testing::NoSessionBus(root)},
                          {"HOME", home_.string()},
                          {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                          {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                          {"LSAN_OPTIONS", "suppressions=" + (root / "lsan.supp").string()},
                          {"TSAN_OPTIONS", TsanOptions(root / "tsan.supp")}},
                         stderrFile);
  }

  fs::path key_, home_;
  e2e::Process log_;
  std::unique_ptr<testing::Xvfb> server_;
  std::unique_ptr<e2e::Painter> painter_;
  std::string error_;
};

std::string FastEntry() {
  return "[FastStart]\r\nSSID=" + FastStartWorld::ProjectorSsid() + "\r\nIP=\r\nPJNAME=" +
         FastStartWorld::kProjectorName + "\r\nMAC=" + FastStartWorld::kProjectorMac + "\r\n";
}

std::size_t Count(const FastStartWorld& world, const std::string& event) {
  const auto events = world.PeerEvents();
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& line) {
    return line.find("\"event\": \"" + event + "\"") != std::string::npos;
  }));
}

bool SessionClosed(const FastStartWorld& world) {
  const auto events = world.PeerEvents();
  return std::any_of(events.begin(), events.end(), [](const std::string& line) {
    return line.find("\"event\": \"tcp_closed\"") != std::string::npos &&
           testing::JsonField(line, "session") == "true";
  });
}

// Runs `body` in a fresh simulated world on Windows 7 with the projector streaming-ready.
void InWorld(const std::function<void(FastStartWorld&)>& body) {
  FastStartWorld::Setup setup;
  setup.peerSettings = ",platform=9,audio=none,pause_resume=0,status=1";
  setup.peerArgs = {"--vok", (testing::BinDir() / "Vok.so").string()};
  testing::InFastStartWorld("7", setup, body);
}

// How the run ends: the key's removal, or the end of the desktop session.
enum class Ending { kKeyRemoved, kSigterm };

class KvpAhFastStart : public ::testing::TestWithParam<Ending> {};

TEST_P(KvpAhFastStart, JoinsTheProjectorsNetworkStreamsAndRestoresTheOfficeAtTheEnd) {
  InWorld([](FastStartWorld& world) {
    Desktop desktop(FastEntry());
    ASSERT_EQ(desktop.error(), "");
    const auto before = world.PlainAddresses();
    const std::string services = world.ServiceStates();
    e2e::Process program;
    ASSERT_TRUE(desktop.Start(program));
    ASSERT_TRUE(WaitUntil([&] { return Count(world, "frame") >= 2; }, 90000))
        << desktop.Errors() << world.wlan().AllLogs();
    EXPECT_EQ(world.AdapterNetwork(), "pj");
    const auto during = world.PlainAddresses();
    EXPECT_TRUE(std::any_of(during.begin(), during.end(),
                            [](const std::string& a) { return a.rfind("169.254.56.", 0) == 0; }))
        << "a free address on the projector's network";

    if (GetParam() == Ending::kKeyRemoved) {
      desktop.WriteDrives(false);
    } else {
      program.Signal(SIGTERM);
    }
    const std::optional<int> status = program.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "KVP_AH did not end";
    EXPECT_EQ(*status, 0) << desktop.Errors();
    EXPECT_TRUE(SessionClosed(world));
    EXPECT_TRUE(WaitUntil([&] { return world.AdapterNetwork() == "office"; }, 30000)) << world.AdapterNetwork();
    EXPECT_EQ(world.PlainAddresses(), before);
    EXPECT_EQ(world.DefaultGateway(), "198.51.100.1");
    EXPECT_EQ(world.ServiceStates(), services);
  });
}

INSTANTIATE_TEST_SUITE_P(KvpAh, KvpAhFastStart, ::testing::Values(Ending::kKeyRemoved, Ending::kSigterm),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::kKeyRemoved ? "KeyRemoved" : "EndOfDesktopSession";
                         });

// The projector's network refuses the first switch: the progress dialog shows failure 62, the user
// presses Reconnect once the network takes associations again, and the retry streams. The take-over
// (with the save of the user's wireless settings) happened once for the whole run, so the end still
// puts the office back.
TEST(KvpAhFastStartRetry, AFailedFirstSwitchAndAGoodRetryTakeTheAdapterOverOnce) {
  if (const std::string why = testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  InWorld([](FastStartWorld& world) {
    Desktop desktop(FastEntry());
    ASSERT_EQ(desktop.error(), "");
    testing::WindowProbe probe(desktop.display());
    ASSERT_TRUE(probe.ok());
    const auto before = world.PlainAddresses();
    ASSERT_EQ(world.wlan().Event("reject pj"), "");
    e2e::Process program;
    ASSERT_TRUE(desktop.Start(program));
    CLanguageTable texts;
    texts.LoadDefaultTable();
    std::string seen;
    const platform::DesktopWindowId dialog =
        probe.WaitForText(texts.Text(78) + AppMessages::kVersionSuffix, texts.Text(62), 120s, &seen);
    ASSERT_NE(dialog, 0u) << "read: " << seen << "\n" << desktop.Errors();
    EXPECT_EQ(Count(world, "frame"), 0u);

    ASSERT_EQ(world.wlan().Event("normal pj"), "");
    ASSERT_TRUE(probe.PressKey(dialog, XK_space));  // Reconnect has the focus in a failure
    ASSERT_TRUE(WaitUntil([&] { return Count(world, "frame") >= 2; }, 90000)) << desktop.Errors();
    EXPECT_EQ(world.AdapterNetwork(), "pj");

    desktop.WriteDrives(false);
    const std::optional<int> status = program.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "KVP_AH did not end";
    EXPECT_EQ(*status, 0) << desktop.Errors();
    EXPECT_TRUE(WaitUntil([&] { return world.AdapterNetwork() == "office"; }, 30000)) << world.AdapterNetwork();
    EXPECT_EQ(world.PlainAddresses(), before);
    const std::string logs = world.wlan().AllLogs();
    std::size_t saves = 0;
    for (std::size_t at = 0; (at = logs.find("GetProfile adapter=wlan0", at)) != std::string::npos; ++at) ++saves;
    EXPECT_EQ(saves, 1u) << "the user's settings are saved once, before the first switch";
  });
}

// A key with a manual-start entry only: the run searches the network the PC is on, finds nothing
// and ends; the wireless LAN the user joined is left as it was, as this run never changed it.
TEST(KvpAhManualStart, ARunThatNeverChangedTheNetworkLeavesTheUsersAssociationAlone) {
  InWorld([](FastStartWorld& world) {
    Desktop desktop("[ManualStart]\r\nSSID=\r\nIP=198.51.100.1\r\nPJNAME=PJ-OFFICE\r\nMAC=\r\n");
    ASSERT_EQ(desktop.error(), "");
    const auto before = world.PlainAddresses();
    const std::string services = world.ServiceStates();
    e2e::Process program;
    ASSERT_TRUE(desktop.Start(program));
    const std::optional<int> status = program.Wait(120s);
    ASSERT_TRUE(status.has_value()) << "KVP_AH did not end";
    EXPECT_EQ(*status, 0) << desktop.Errors();
    EXPECT_EQ(world.AdapterNetwork(), "office");
    EXPECT_EQ(world.PlainAddresses(), before);
    EXPECT_EQ(world.ServiceStates(), services);
    const std::string logs = world.wlan().AllLogs();
    EXPECT_EQ(logs.find("Disconnect adapter"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("left office"), std::string::npos) << logs;
  });
}

}  // namespace
}  // namespace airhop
