// The key's way onto a PC, through the real programs of the built medium: the key launcher, run by
// the desktop user from the key's folder, unpacks the installer and starts it with "/autorun"; the
// installer copies itself and its copy asks pkexec (the test's stand-in) for root; the elevated copy
// installs in a fresh root. And the way off again: the uninstaller, started as an administrator
// starts it, leaves the root as it was apart from what stays on purpose.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "app/language/own_texts.h"
#include "app/settings/product_keys.h"
#include "outside/firewall/firewall_model.h"
#include "outside/firewall/tr_ahfw7.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "platform/services/scm_client.h"
#include "setup/engine/install_paths.h"
#include "setup/installer/installer_app.h"
#include "setup/launcher/key_launcher.h"
#include "setup/uninstaller/uninstaller_app.h"
#include "tests/setup_chain/chain_fixture.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pkexec_stand_in.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/tree_snapshot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using airhop::testing::InstallFixture;
using airhop::testing::PkexecStandIn;
using namespace chain_testing;

TEST_F(ChainTest, InstallsOnAFreshSystemLeavesTheSameVersionAloneReplacesAnOlderOneAndUpdates) {
  // Nothing installed: the launcher starts the installer, whose copy raises itself through pkexec
  // with its own argument vector and installs.
  Launch first = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(first.chain_ended);
  EXPECT_EQ(first.exit_code, kLauncherStarted) << first.errors;
  const std::vector<std::vector<std::string>> elevated = {
      {"/usr/bin/env", SetupCopy().string(), "/DRIVE", "E:", "/adminrun"}};
  EXPECT_EQ(ElevatorCalls(), elevated) << first.errors;
  EXPECT_NE(first.dialogs.find("welcome\nlicence"), std::string::npos) << first.dialogs << first.errors;
  EXPECT_EQ(first.dialogs.find("old-version"), std::string::npos) << first.dialogs;
  EXPECT_NE(first.dialogs.find("progress 0 2 20 78 97 100 100"), std::string::npos) << first.dialogs;
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  struct stat st {};
  ASSERT_EQ(::stat((InstallPaths::InstallDir() / kMainProgram).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EndMainProgram();

  // The same version: the installer started by the launcher ends at once; no elevation, no dialog,
  // nothing changed.
  const auto installed = airhop::testing::SnapshotTree(InstallPaths::InstallDir());
  Launch same = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(same.chain_ended);
  EXPECT_EQ(same.exit_code, kLauncherStarted) << same.errors;
  EXPECT_EQ(ElevatorCalls().size(), 1u);
  EXPECT_EQ(same.dialogs, "");
  EXPECT_EQ(airhop::testing::SnapshotTree(InstallPaths::InstallDir()), installed);

  // An older version installed: the old-version dialog, the old one removed and the new installed.
  SetInstalledVersion(kThisVersion - 1);
  std::ofstream(InstallPaths::InstallDir() / kMainProgram, std::ios::trunc) << "the old main program";
  Launch older = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(older.chain_ended);
  EXPECT_EQ(older.exit_code, kLauncherStarted) << older.errors;
  EXPECT_EQ(ElevatorCalls().size(), 2u);
  EXPECT_NE(older.dialogs.find("old-version\nlicence"), std::string::npos) << older.dialogs << older.errors;
  EXPECT_EQ(older.dialogs.find("welcome"), std::string::npos) << older.dialogs;
  // Mode 2: the old version's removal runs to 50 before the install.
  EXPECT_NE(older.dialogs.find("progress 0 1 42 46 50 "), std::string::npos) << older.dialogs;
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  EXPECT_NE(Read(InstallPaths::InstallDir() / kMainProgram), "the old main program");
  EndMainProgram();

  // The main program's update offer starts the launcher with "/update": every stage passes it on,
  // the same version is installed again, and no old-version dialog asks first.
  std::ofstream(InstallPaths::InstallDir() / kMainProgram, std::ios::trunc) << "replaced by the update";
  Launch update = RunLauncher({"/update"}, "ok");
  ASSERT_TRUE(update.chain_ended);
  EXPECT_EQ(update.exit_code, kLauncherStarted) << update.errors;
  const std::vector<std::string> updating = {"/usr/bin/env", SetupCopy().string(), "/DRIVE", "E:", "/update", "/adminrun"};
  ASSERT_EQ(ElevatorCalls().size(), 3u);
  EXPECT_EQ(ElevatorCalls()[2], updating);
  EXPECT_EQ(update.dialogs.rfind("licence", 0), 0u) << update.dialogs << update.errors;
  EXPECT_NE(update.dialogs.find("progress 0 1 42 46 50 "), std::string::npos) << update.dialogs;
  EXPECT_NE(Read(InstallPaths::InstallDir() / kMainProgram), "replaced by the update");
  EndMainProgram();
}

// The key as users make it: the build's FAT image, mounted as a desktop mounts a FAT stick (the
// desktop user's, execute bits for .exe names only). The launcher starts from it by its name there,
// where a launcher of any other name cannot start at all, and installs; the update offer's start of
// the same file installs again.
TEST_F(ChainTest, TheLauncherStartsFromTheKeyImageMountedAsADesktopMountsFat) {
  ASSERT_TRUE(fixture_->MountKeyImage()) << fixture_->error();
  const fs::path launcher = fixture_->KeyAppFolder() / "KVP_AHSet.exe";
  struct stat st {};
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((fixture_->KeyAppFolder() / "Data.cab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((fixture_->KeyRoot() / "KVP_AHRV.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The launcher under its plain name, as the key carried it before: the mount will not run it.
  // (Written, not copied: the mount, as vfat, refuses a copy's execute bits on that name.)
  std::ofstream(fixture_->KeyRoot() / "KVP_AHSet", std::ios::binary) << Read(launcher);
  const Launch plain = Run(fixture_->KeyRoot() / "KVP_AHSet", {}, "ok,ok", kUser);
  EXPECT_EQ(plain.exit_code, 91);  // its execve failed
  EXPECT_TRUE(ElevatorCalls().empty());
  fs::remove(fixture_->KeyRoot() / "KVP_AHSet");

  Launch first = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(first.chain_ended);
  EXPECT_EQ(first.exit_code, kLauncherStarted) << first.errors;
  const std::vector<std::vector<std::string>> elevated = {
      {"/usr/bin/env", SetupCopy().string(), "/DRIVE", "E:", "/adminrun"}};
  EXPECT_EQ(ElevatorCalls(), elevated) << first.errors;
  EXPECT_NE(first.dialogs.find("progress 0 2 20 78 97 100 100"), std::string::npos) << first.dialogs << first.errors;
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  // The user's session began before the install made the group: the copy in it says so, last.
  EXPECT_NE(first.dialogs.find("takes effect when you log in again"), std::string::npos) << first.dialogs;
  EndMainProgram();

  Launch update = RunLauncher({"/update"}, "ok");
  ASSERT_TRUE(update.chain_ended);
  EXPECT_EQ(update.exit_code, kLauncherStarted) << update.errors;
  ASSERT_EQ(ElevatorCalls().size(), 2u);
  EXPECT_EQ(ElevatorCalls()[1].back(), "/adminrun");
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  EndMainProgram();
}

// A key the launcher must not trust starts nothing: no installer, no elevation, nothing installed.
TEST_F(ChainTest, ABrokenKeyStartsNothing) {
  const fs::path key = fixture_->KeyAppFolder();
  const fs::path built = InstallFixture::BuiltMedia() / "key" / fs::relative(key, fixture_->KeyRoot());
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"a flipped byte in the cabinet",
       [&] {
         std::fstream cab(key / "Data.cab", std::ios::in | std::ios::out | std::ios::binary);
         cab.seekg(static_cast<std::streamoff>(fs::file_size(key / "Data.cab") / 2));
         const char c = static_cast<char>(cab.get());
         cab.seekp(static_cast<std::streamoff>(fs::file_size(key / "Data.cab") / 2));
         cab.put(static_cast<char>(c ^ 0x5a));
       }},
      {"a truncated cabinet", [&] { fs::resize_file(key / "Data.cab", fs::file_size(key / "Data.cab") - 100); }},
      {"no version file", [&] { fs::remove(key / "AHVer"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"Data.cab", "AHVer"}) {
      fs::copy_file(built / name, key / name, fs::copy_options::overwrite_existing);
    }
    c.damage();
    Launch launch = RunLauncher({}, "ok,ok");
    ASSERT_TRUE(launch.chain_ended);
    EXPECT_EQ(launch.exit_code, kLauncherFailed) << launch.errors;
    EXPECT_TRUE(ElevatorCalls().empty());
    EXPECT_FALSE(fs::exists(SetupCopy().parent_path()));
    EXPECT_FALSE(fs::exists(InstallPaths::InstallDir()));
    // One box: the key is damaged, and how to repair it.
    EXPECT_EQ(launch.dialogs.rfind(std::string("message 10 ") + own_text::kKeyDamaged, 0), 0u) << launch.dialogs;
    EXPECT_EQ(launch.dialogs.find("message", 1), std::string::npos) << launch.dialogs;
  }
}

// The key again in the session that installed from it (which has not the suite's group yet, and
// finds the names the installation's programs held left in the locks folder), now older than the
// installation: one box that the installed version is newer, no elevation, nothing changed.
TEST_F(ChainTest, AnOlderKeyInTheSessionThatInstalledSaysTheInstalledVersionIsNewer) {
  login_groups_ = false;
  Launch install = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(install.chain_ended);
  ASSERT_EQ(InstalledVersion(), kThisVersion) << install.dialogs << install.errors;
  EndMainProgram();
  ASSERT_FALSE(fs::is_empty(platform::SysRoot::LocksDir()));
  SetInstalledVersion(kThisVersion + 1);
  const std::vector<std::string> skip = {"run", "tmp", "home/" + std::to_string(kUser), kDialogs};
  const auto before = airhop::testing::SnapshotTree(root(), skip);
  const std::size_t elevations = ElevatorCalls().size();

  Launch older = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(older.chain_ended);
  EXPECT_EQ(older.exit_code, kLauncherStarted) << older.errors;
  EXPECT_EQ(older.dialogs, std::string("message 40 ") + own_text::kInstalledVersionNewer + "\n") << older.errors;
  EXPECT_EQ(ElevatorCalls().size(), elevations);
  EXPECT_EQ(airhop::testing::TreeDifferences(before, airhop::testing::SnapshotTree(root(), skip)), "");
}

// Lines of a text file, sorted, without those starting with `skip`.
std::vector<std::string> LinesWithout(const std::string& text, const std::string& skip) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(skip, 0) != 0) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void CreateKey(const char* path) {
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::RegRoot::kLocalMachine, path, platform::kKeyAllAccess), platform::kRegOk);
}

TEST_F(ChainTest, TheUninstallerTakesBackWhatTheChainInstalled) {
  // What a system has before: other products' uninstall entry, service and applications, another
  // product of the vendor, a firewall with another program's rule, the system's folders.
  CreateKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{another}");
  CreateKey("SOFTWARE\\FENWA TARVO CORPORATION\\Other");
  CreateKey("SYSTEM\\CurrentControlSet\\Services\\another");
  CreateKey("SOFTWARE\\Classes\\AppID");
  CreateKey("SOFTWARE\\Classes\\CLSID");
  fs::create_directories(root() / "opt");
  fs::create_directories(root() / "etc/systemd/system");
  fs::create_directories(InstallPaths::WindowsDir() / "inf");
  fs::create_directories(InstallPaths::WindowsDir() / "system32/drivers");
  fs::create_directories(InstallPaths::ApplicationsDir());
  std::ofstream(InstallPaths::ApplicationsDir() / "other.desktop") << "[Desktop Entry]\n";
  outside::FirewallState firewall;
  firewall.rules.push_back({outside::kAllProfiles, true, "/usr/bin/other", "other"});
  ASSERT_TRUE(outside::FirewallModel::Store(firewall));
  const fs::path user = root() / "home/user";
  fs::create_directories(user);
  std::ofstream(user / kServiceProgram) << "#!/bin/sh\ntouch " << (user / "ran").string() << "\n";
  fs::permissions(user / kServiceProgram, fs::perms(0755));
  std::ofstream(user / kMainProgram) << "the user's own";
  // Not compared: the key, the named objects and sockets, the desktop user's temporary folders and
  // registry (the launcher's and installer's clean-up values stay until the next logon), what the
  // test itself writes, and the uninstaller's copy, which stays on purpose.
  const std::vector<std::string> skip = {"media", "run", "tmp", "home/" + std::to_string(kUser), kDialogs,
                                         PkexecStandIn::kCallsFile, "var/lib/airhop/uninstaller"};
  const auto before = airhop::testing::SnapshotTree(root(), skip);
  const std::string group_before = Read("/etc/group");

  Launch install = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(install.chain_ended);
  ASSERT_EQ(InstalledVersion(), kThisVersion) << install.dialogs << install.errors;
  EndMainProgram();
  const fs::path dir = InstallPaths::InstallDir();
  ASSERT_TRUE(fs::exists(dir / "TR_AHFW7.so"));

  // The product's rule, through the installed library.
  void* library = ::dlopen((dir / "TR_AHFW7.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto set = reinterpret_cast<PFN_SetFirewall>(::dlsym(library, "SetFirewall"));
  ASSERT_NE(set, nullptr);
  std::int32_t o[5] = {};
  ASSERT_EQ(set(u"Airhop", platform::Utf8ToUtf16((dir / kMainProgram).string()).c_str(), &o[0], &o[1], &o[2], &o[3], &o[4]), 0);
  ::dlclose(library);
  outside::FirewallState with_rule;
  ASSERT_TRUE(outside::FirewallModel::Load(&with_rule));
  ASSERT_GT(with_rule.rules.size(), firewall.rules.size());

  // The cases: a user's log; "ipp20" a link to a sentinel holding a listed name; a link in place of a
  // listed file; a listed file in upper case; "AppPath" naming the user's folder.
  std::ofstream(dir / "user.log") << "mine";
  const fs::path sentinel = root() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "ippjw7.so") << "keep";
  fs::remove_all(dir / "ipp20");
  fs::create_directory_symlink(sentinel, dir / "ipp20");
  ASSERT_TRUE(fs::is_regular_file(dir / "KVP_AHST"));
  fs::remove(dir / "KVP_AHST");
  fs::create_symlink(sentinel / "ippjw7.so", dir / "KVP_AHST");
  ASSERT_TRUE(fs::is_regular_file(dir / "language.ini"));
  fs::rename(dir / "language.ini", dir / "LANGUAGE.INI");
  {
    platform::RegKey parent;
    ASSERT_EQ(parent.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
    const std::u16string path = platform::Utf8ToUtf16(user.string());
    parent.SetValue(regvalue::kAppPath, platform::kRegSz, path.c_str(), (path.size() + 1) * 2);
  }
  const auto planted = airhop::testing::SnapshotTree(root(), skip);

  // As an administrator would: no switch, OK to message 21, and the copy does the work with "/TUI".
  Launch uninstall = RunAsAdministrator(dir / kUninstallerProgram, {}, "ok");
  ASSERT_TRUE(uninstall.chain_ended);
  EXPECT_EQ(uninstall.exit_code, kUninstallDone) << uninstall.errors;
  // One confirmation (OK and Cancel), then the copy's progress without asking again.
  EXPECT_EQ(uninstall.dialogs.rfind("message 1 ", 0), 0u) << uninstall.dialogs;
  EXPECT_EQ(uninstall.dialogs.find("message", 1), std::string::npos) << uninstall.dialogs;
  EXPECT_NE(uninstall.dialogs.find("\nprogress 0 29 85 98 100"), std::string::npos) << uninstall.dialogs << uninstall.errors;

  // What stays: the user's log with its folder, the links (with the folder of one), the sentinel,
  // the user's folder untouched and its stub never run, the group and the firewall model without
  // the product's rule; and the service's journal of changes to undo after a crash, the service's
  // own, which a later installation's service reads again.
  std::map<std::string, std::string> expected = before;
  const auto now = airhop::testing::SnapshotTree(root(), skip);
  for (const char* kept : {"var/lib/airhop/service", "var/lib/airhop/service/journal"}) {
    if (now.count(kept)) expected[kept] = now.at(kept);
  }
  for (const char* kept : {"opt/airhop", "opt/airhop/user.log", "opt/airhop/ipp20", "opt/airhop/KVP_AHST",
                           "sentinel", "sentinel/ippjw7.so"}) {
    ASSERT_TRUE(planted.count(kept)) << kept;
    expected[kept] = planted.at(kept);
  }
  const auto after = airhop::testing::SnapshotTree(root(), skip);
  EXPECT_EQ(airhop::testing::TreeDifferences(expected, after), "");
  EXPECT_FALSE(fs::exists(user / "ran"));
  EXPECT_TRUE(fs::exists(CWV_UnInstallerApp::CopyFolder() / kUninstallerProgram));
  platform::ServiceStatus status;
  EXPECT_EQ(platform::ScmClient().Query(kServiceProgram, &status), platform::scm_error::kServiceDoesNotExist);
  EXPECT_EQ(LinesWithout(Read("/etc/group"), "airhop:"), LinesWithout(group_before, "airhop:"));
  EXPECT_NE(Read("/etc/group").find("\nairhop:"), std::string::npos);
}

// Processes running a program below `folder` (also once the program's file is deleted).
std::vector<std::string> ProcessesBelow(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && exe.rfind(folder.string() + "/", 0) == 0) out.push_back(pid + " " + exe);
  }
  return out;
}

// The patterns of the uninstaller README's list of what stays (the block after "What stays").
std::vector<std::string> DocumentedRemains() {
  std::istringstream readme(Read(airhop::testing::SourceDir() / "setup/uninstaller/README.md"));
  std::vector<std::string> patterns;
  bool section = false, block = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) section = line == "## What stays";
    if (!section) continue;
    if (line.rfind("```", 0) == 0) {
      if (block) break;
      block = true;
      continue;
    }
    if (block && !line.empty()) patterns.push_back(line);
  }
  return patterns;
}

// A PC without systemd, as a fresh one: no supervisor before the install, which starts it itself,
// and none of the registry keys and folders the suite shares with other programs.
class ChainWithoutSystemdTest : public ChainTest {
 protected:
  ChainWithoutSystemdTest() { machine_.supervisor = false; }
};

// The install starts the supervisor as a daemon: nothing it (or the service and the programs the
// service starts) says reaches the terminal the user installed from. The uninstall stops it and what
// it runs, and leaves exactly what its README says stays.
TEST_F(ChainWithoutSystemdTest, TheUninstallerStopsTheSupervisorTheInstallStartedAndLeavesWhatItsReadmeSays) {
  const std::vector<std::string> skip = {"media", "tmp", "home/" + std::to_string(kUser), kDialogs,
                                         PkexecStandIn::kCallsFile};
  const auto before = airhop::testing::SnapshotTree(root(), skip);
  Launch install = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(install.chain_ended);
  ASSERT_EQ(InstalledVersion(), kThisVersion) << install.dialogs << install.errors;
  const fs::path dir = InstallPaths::InstallDir();
  ASSERT_EQ(InstallFixture::ProcessesRunning(dir / kSupervisorProgram).size(), 1u) << install.errors;
  platform::ServiceStatus status;
  ASSERT_EQ(platform::ScmClient().Query(kServiceProgram, &status), platform::scm_error::kSuccess);
  EXPECT_EQ(status.state, platform::ServiceState::kRunning);
  EndMainProgram();
  // Not one line of the daemons in the terminal the user installed from (the file that stands for
  // it): the supervisor reports every service it starts, and the service runs by now.
  const std::string terminal = Read(fixture_->outside() / "chain-stderr.log");
  for (const char* daemon : {"airhop_scm:", "KVP_AHSA: Service started"}) {
    EXPECT_EQ(terminal.find(daemon), std::string::npos) << terminal;
  }

  Launch uninstall = RunAsAdministrator(dir / kUninstallerProgram, {}, "ok");
  ASSERT_TRUE(uninstall.chain_ended);
  EXPECT_EQ(uninstall.exit_code, kUninstallDone) << uninstall.errors;
  EXPECT_EQ(ProcessesBelow(dir), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(platform::SysRoot::SocketsDir() / "scm"));

  // What is new or changed since before the install: only what the README names.
  const std::vector<std::string> documented = DocumentedRemains();
  ASSERT_FALSE(documented.empty());
  const auto after = airhop::testing::SnapshotTree(root(), skip);
  std::vector<std::string> undocumented;
  for (const auto& entry : after) {
    const std::string& path = entry.first;
    const auto was = before.find(path);
    if (was != before.end() && was->second == entry.second) continue;
    const bool listed = std::any_of(documented.begin(), documented.end(), [&](const std::string& pattern) {
      return ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
    });
    if (!listed) undocumented.push_back(path);
  }
  EXPECT_EQ(undocumented, std::vector<std::string>{});
}

}  // namespace
}  // namespace airhop::setup
