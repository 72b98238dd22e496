/*
 * Builds and runs the world KVP_AH is tested in. Build must come first: it builds the projector
 * LAN, then the key folder and its fast-start file, the drive map, the firewall state for the
 * program, the sanitizer suppression files and a private runtime folder, and so sets key_,
 * program_ and runtime_. Run and RunProgram start a program inside the PC's namespace with an
 * environment aimed at the test root, the LAN's X server and those suppressions. A later
 * WriteDrives(false) takes the key away, and SessionClosed reads the peer's events to see the
 * session end.
 */
#include "tests/app/kvp_ah_world.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "outside/firewall/firewall_fixture.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/qt_suppressions.h"

namespace airhop::testing {

namespace fs = std::filesystem;

KvpAhWorld::KvpAhWorld() = default;

KvpAhWorld::~KvpAhWorld() = default;

std::string KvpAhWorld::Build(const ProjectorLan::Options& options) {
  // A failed LAN leaves the rest unbuilt; its message is returned unchanged.
  if (std::string failed = projectors_.Build(options); !failed.empty()) return failed;

  key_ = root_.path() / "media/KEY";
  // The folder by which the service knows a volume for the key.
  fs::create_directories(key_ / "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5");
  // The text names options.projectors projectors, the same count the peer serves, so every
  // projector the program reads from the key exists on the LAN.
  std::ofstream(key_ / "System/_FSTSTAT.dat", std::ios::binary) << ProjectorLan::FastStartText(options.projectors);
  // Written only after the key folder exists, so the map never names a missing folder.
  WriteDrives(true);
  // The firewall lets the program through, as the installer leaves it.
  if (!UseProgramFolder(fs::canonical(BinDir()))) return "the firewall state could not be stored";
  // Under the sanitizers, what Qt's libraries do on their own is left out; everything else is still
  // reported.
  std::ofstream(root_.path() / "lsan.supp") << kQtLeakSuppressions;
  std::ofstream(root_.path() / "tsan.supp") << kQtThreadSuppressions;
  runtime_ = root_.path() / "xdg-runtime";
  fs::create_directories(runtime_);
  // replace sets exactly read, write and search for the owner, whatever the umask left.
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
  // The map is written to a sibling ".new" file and renamed over the old one, so a reader sees
  // either the old map or the whole new one, never half a file.
  const fs::path temporary = drives.string() + ".new";
  {
    std::ofstream out(temporary);
    out << "C: " << root_.path().string() << " fixed\n";
    // Without this line the map holds only the C: line, which the test uses as the key being
    // pulled.
    if (withKey) out << "E: " << key_.string() << " removable\n";
  }
  ::chmod(temporary.c_str(), 0644);
  fs::rename(temporary, drives);
}

bool KvpAhWorld::Run(e2e::Process& process, const std::vector<std::string>& args, const fs::path& stderrFile) const {
  return RunProgram(process, program_, args, stderrFile);
}

bool KvpAhWorld::RunProgram(e2e::Process& process, const fs::path& program, const std::vector<std::string>& args,
                            const fs::path& stderrFile) const {
  // The program runs through "ip netns exec" in the LAN's "pc" namespace; the caller's arguments
  // follow its path.
  std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", projectors_.lan().Name("pc"), program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = {{"AIRHOP_SYSROOT", root_.path().string()},
                                             {"DISPLAY", projectors_.display()},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {kSessionBusVariable, NoSessionBus(root_.path())},
                                             {"XDG_RUNTIME_DIR", runtime_.string()},
                                             {"LSAN_OPTIONS", SanitizerOptions("LSAN_OPTIONS", "lsan.supp")},
                                             {"TSAN_OPTIONS", SanitizerOptions("TSAN_OPTIONS", "tsan.supp")}};
  // Variables from SetEnvironment replace base entries of the same name, DISPLAY and
  // XDG_RUNTIME_DIR included.
  for (const auto& [name, value] : environment_) env[name] = value;
  return process.Start(argv, env, stderrFile);
}

std::string KvpAhWorld::SanitizerOptions(const char* variable, const char* suppressions) const {
  const char* inherited = std::getenv(variable);
  // With an inherited "halt_on_error=1" the result is
  // "halt_on_error=1:suppressions=<root>/lsan.supp"; when the variable is unset or empty it is
  // only "suppressions=<root>/lsan.supp".
  return (inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : std::string()) +
         "suppressions=" + (root_.path() / suppressions).string();
}

bool KvpAhWorld::SessionClosed(const std::string& projector, std::chrono::milliseconds limit) {
  // Only a "tcp_closed" event for this projector whose "session" field reads true counts; other
  // closed connections are ignored.
  return peer()
      .WaitForEvent(
          "tcp_closed",
          [&](const std::string& l) { return JsonString(l, "projector") == projector && JsonField(l, "session") == "true"; },
          limit)
      .has_value();
}

}  // namespace airhop::testing
