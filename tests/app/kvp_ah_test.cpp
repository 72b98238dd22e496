// KVP_AH as a presenter starts it: a key (a folder with its fast-start file, named E: by the drive
// map) naming two projectors, the projector peer answering for both on a network namespace of its
// own, KVP_AH with the real manager, engine and periphery in the PC's namespace on an Xvfb of the
// test's own.
// The key's removal and the end of the desktop session each end the session and the program.
// Needs root; skips, saying why, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ah/instance_mutexes.h"
#include "outside/firewall/firewall_fixture.h"
#include "platform/sync/named_mutex.h"
#include "tests/engine/e2e_support.h"
#include "tests/session/peer_process.h"
#include "tests/support/netns_lan.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

// Last: its macros would shadow names above.
#include <X11/Xlib.h>

namespace airhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::JsonField;
using testing::JsonString;
using testing::PeerProcess;

std::string ManualEntry(const std::string& name, const std::string& address) {
  return "[ManualStart]\r\nSSID=\r\nIP=" + address + "\r\nPJNAME=" + name + "\r\nMAC=\r\n";
}

class KvpAhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::NetnsLan::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string failed = lan_.Build({{"pc", "192.0.2.1/24"}, {"pj", "192.0.2.2/24"}});
    if (!failed.empty()) GTEST_SKIP() << failed;
    ASSERT_TRUE(lan_.AddAddress("pj", "192.0.2.3/24"));
    // The program reaches the X server from its namespace through the socket file; a server that
    // took display 0 (another test's, in a namespace of its own) is not used.
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      auto server = std::make_unique<testing::Xvfb>(std::vector<std::string>{"1024x768x24"});
      if (!server->ok()) GTEST_SKIP() << "no Xvfb: " << server->error();
      bool reachable = false;
      ASSERT_TRUE(lan_.RunIn("pc", [&] {
        if (Display* d = XOpenDisplay(server->display().c_str())) {
          reachable = true;
          XCloseDisplay(d);
        }
      }));
      if (reachable && server->display() != ":0") display_ = server->display();
      servers_.push_back(std::move(server));
    }
    ASSERT_FALSE(display_.empty()) << "no X server reachable from the namespaces";
    painter_ = std::make_unique<e2e::Painter>(display_, 0);
    ASSERT_TRUE(painter_->ok());
    painter_->Draw(5);

    peer_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"--projector", "192.0.2.2/24,name=PJ1,platform=9,audio=none,pause_resume=0,status=1",
                                 "--projector", "192.0.2.3/24,name=PJ2,platform=9,audio=none,pause_resume=0,status=1",
                                 "--vok", (testing::BinDir() / "Vok.so").string()},
        lan_.Name("pj"));
    ASSERT_TRUE(peer_->WaitReady()) << peer_->Errors();

    key_ = root_.path() / "media/KEY";
    fs::create_directories(key_ / "System");
    std::ofstream(key_ / "System/_FSTSTAT.dat", std::ios::binary)
        << ManualEntry("PJ1", "192.0.2.2") << ManualEntry("PJ2", "192.0.2.3");
    WriteDrives(true);
    // The firewall lets the program through, as the installer leaves it (its question is not this
    // test's concern).
    ASSERT_TRUE(outside::FirewallModel::Store(
        outside::fixture::OpenProgram(fs::canonical(testing::BinDir() / "KVP_AH").string())));
    // Under the leak checker: the desktop bus and fontconfig libraries that Qt loads keep caches of
    // their own for the life of the process; everything else is still reported.
    suppressions_ = root_.path() / "lsan.supp";
    std::ofstream(suppressions_) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    runtime_ = root_.path() / "xdg-runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    if (program_.pid() > 0 && !program_.Wait(0ms).has_value()) program_.Signal(SIGKILL);
    if (peer_ != nullptr) EXPECT_EQ(peer_->Stop(), 0) << peer_->Errors();
  }

  // The drive map the platform reads, with or without the key's line.
  void WriteDrives(bool withKey) {
    const fs::path drives = root_.path() / "run/airhop/drives";
    fs::create_directories(drives.parent_path());
    const fs::path temporary = drives.string() + ".new";
    {
      std::ofstream out(temporary);
      out << "C: " << root_.path().string() << " fixed\n";
      if (withKey) out << "E: " << key_.string() << " removable\n";
    }
    ::chmod(temporary.c_str(), 0644);
    fs::rename(temporary, drives);
  }

  // KVP_AH in the PC's namespace with the test's system root and X server.
  bool Run(e2e::Process& process, const std::vector<std::string>& args, const fs::path& stderrFile = {}) const {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", lan_.Name("pc"),
                                     (testing::BinDir() / "KVP_AH").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return process.Start(argv,
                         {{"AIRHOP_SYSROOT", root_.path().string()},
                          {"DISPLAY", display_},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"XDG_RUNTIME_DIR", runtime_.string()},
                          {"LSAN_OPTIONS", "suppressions=" + suppressions_.string()}},
                         stderrFile);
  }
  void StartProgram(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(Run(program_, args, root_.path() / "kvp_ah.stderr"));
  }
  std::string ProgramErrors() const {
    std::ifstream in(root_.path() / "kvp_ah.stderr");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::size_t Count(const std::string& event, const std::string& projector) const {
    std::size_t n = 0;
    for (const std::string& line : peer_->Events()) {
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos && JsonString(line, "projector") == projector) {
        ++n;
      }
    }
    return n;
  }
  bool WaitFrames(const std::string& projector, std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (Count("frame", projector) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool SessionClosed(const std::string& projector) const {
    return peer_
        ->WaitForEvent("tcp_closed",
                       [&](const std::string& l) {
                         return JsonString(l, "projector") == projector && JsonField(l, "session") == "true";
                       })
        .has_value();
  }

  testing::TempSysRoot root_;
  testing::NetnsLan lan_;
  std::vector<std::unique_ptr<testing::Xvfb>> servers_;
  std::string display_;
  std::unique_ptr<e2e::Painter> painter_;
  std::unique_ptr<PeerProcess> peer_;
  fs::path key_;
  fs::path runtime_;
  fs::path suppressions_;
  e2e::Process program_;
};

TEST_F(KvpAhTest, StartedByHandItStreamsUntilTheKeyIsRemoved) {
  StartProgram();
  // The first entry's projector answers by its address: it is the one connected.
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kConnectionMutex));
  EXPECT_EQ(Count("session", "PJ2"), 0u);
  // A second run by hand sees the first one's connection and ends without a word.
  e2e::Process second;
  ASSERT_TRUE(Run(second, {}));
  EXPECT_EQ(second.Wait(30s), std::optional<int>(0));
  EXPECT_EQ(Count("session", "PJ1"), 1u);

  WriteDrives(false);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end after the key was removed";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(SessionClosed("PJ1"));
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

TEST_F(KvpAhTest, TheEndOfTheDesktopSessionEndsTheSessionAndTheProgram) {
  // As the service starts it on the key's arrival: this run holds the instance mutex too.
  StartProgram({"/DEV_ARRVAL", "/DRIVE", "E:"});
  ASSERT_TRUE(WaitFrames("PJ1", 2)) << ProgramErrors();
  EXPECT_TRUE(platform::NamedMutex::Exists(kOwnInstanceMutex));

  program_.Signal(SIGTERM);
  const std::optional<int> status = program_.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "KVP_AH did not end on SIGTERM";
  EXPECT_EQ(*status, 0) << ProgramErrors();
  EXPECT_TRUE(SessionClosed("PJ1"));
  EXPECT_FALSE(platform::NamedMutex::Exists(kOwnInstanceMutex));
  EXPECT_FALSE(platform::NamedMutex::Exists(kConnectionMutex));
}

}  // namespace
}  // namespace airhop
