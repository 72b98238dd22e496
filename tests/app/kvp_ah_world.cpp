#include "tests/app/kvp_ah_world.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "outside/firewall/firewall_fixture.h"
#include "tests/support/qt_suppressions.h"

// Last: its macros would shadow names above.
#include <X11/Xlib.h>

namespace airhop::testing {

namespace fs = std::filesystem;

namespace {

std::string ManualEntry(const std::string& name, const std::string& address) {
  return "[ManualStart]\r\nSSID=\r\nIP=" + address + "\r\nPJNAME=" + name + "\r\nMAC=\r\n";
}

}  // namespace

KvpAhWorld::KvpAhWorld() = default;

KvpAhWorld::~KvpAhWorld() = default;

std::string KvpAhWorld::Build() {
  if (std::string failed = lan_.Build({{"pc", "192.0.2.1/24"}, {"pj", "192.0.2.2/24"}}); !failed.empty()) return failed;
  if (!lan_.AddAddress("pj", "192.0.2.3/24")) return "no second projector address";
  // The program reaches the X server from its namespace through the socket file; a server that
  // took display 0 (another test's, in a namespace of its own) is not used.
  for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
    auto server = std::make_unique<Xvfb>(std::vector<std::string>{"1024x768x24"});
    if (!server->ok()) return "no Xvfb: " + server->error();
    bool reachable = false;
    if (!lan_.RunIn("pc", [&] {
          if (Display* d = XOpenDisplay(server->display().c_str())) {
            reachable = true;
            XCloseDisplay(d);
          }
        })) {
      return "the PC's namespace cannot be entered";
    }
    if (reachable && server->display() != ":0") display_ = server->display();
    servers_.push_back(std::move(server));
  }
  if (display_.empty()) return "no X server reachable from the namespaces";
  painter_ = std::make_unique<e2e::Painter>(display_, 0);
  if (!painter_->ok()) return "no painter";
  painter_->Draw(5);

  peer_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{"--projector", "192.0.2.2/24,name=PJ1,platform=9,audio=none,pause_resume=0,status=1",
                               "--projector", "192.0.2.3/24,name=PJ2,platform=9,audio=none,pause_resume=0,status=1",
                               "--vok", (BinDir() / "Vok.so").string()},
      lan_.Name("pj"));
  if (!peer_->WaitReady()) return "the projector peer did not start: " + peer_->Errors();

  key_ = root_.path() / "media/KEY";
  // The folder by which the service knows a volume for the key.
  fs::create_directories(key_ / "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5");
  std::ofstream(key_ / "System/_FSTSTAT.dat", std::ios::binary)
      << ManualEntry("PJ1", "192.0.2.2") << ManualEntry("PJ2", "192.0.2.3");
  WriteDrives(true);
  // The firewall lets the program through, as the installer leaves it.
  if (!UseProgramFolder(fs::canonical(BinDir()))) return "the firewall state could not be stored";
  // Under the sanitizers, what Qt's libraries do on their own is left out; everything else is still
  // reported.
  std::ofstream(root_.path() / "lsan.supp") << kQtLeakSuppressions;
  std::ofstream(root_.path() / "tsan.supp") << kQtThreadSuppressions;
  runtime_ = root_.path() / "xdg-runtime";
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  return "";
}

bool KvpAhWorld::UseProgramFolder(const fs::path& folder) {
  program_ = folder / "KVP_AH";
  return outside::FirewallModel::Store(outside::fixture::OpenProgram(program_.string()));
}

void KvpAhWorld::WriteDrives(bool withKey) {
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

bool KvpAhWorld::Run(e2e::Process& process, const std::vector<std::string>& args, const fs::path& stderrFile) const {
  std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", lan_.Name("pc"), program_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return process.Start(argv,
                       {{"AIRHOP_SYSROOT", root_.path().string()},
                        {"DISPLAY", display_},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"XDG_RUNTIME_DIR", runtime_.string()},
                        {"LSAN_OPTIONS", SanitizerOptions("LSAN_OPTIONS", "lsan.supp")},
                        {"TSAN_OPTIONS", SanitizerOptions("TSAN_OPTIONS", "tsan.supp")}},
                       stderrFile);
}

std::string KvpAhWorld::SanitizerOptions(const char* variable, const char* suppressions) const {
  const char* inherited = std::getenv(variable);
  return (inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string()) +
         "suppressions=" + (root_.path() / suppressions).string();
}

std::size_t KvpAhWorld::Count(const std::string& event, const std::string& projector) const {
  std::size_t n = 0;
  for (const std::string& line : peer_->Events()) {
    if (line.find("\"event\": \"" + event + "\"") != std::string::npos && JsonString(line, "projector") == projector) {
      ++n;
    }
  }
  return n;
}

bool KvpAhWorld::WaitFrames(const std::string& projector, std::size_t count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Count("frame", projector) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace airhop::testing
