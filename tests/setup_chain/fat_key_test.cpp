// The key as users make it (the build's FAT image, mounted as a desktop mounts a FAT stick for the
// desktop user) through the rest of an installation's life: the update offer of an older
// installation's main program, which starts the key's launcher from the mount; the install and the
// uninstall on a PC that systemd runs, with systemctl's stand-in; and the install under a language
// the key carries no files for.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/language/app_messages.h"
#include "app/language/language_table.h"
#include "app/language/own_texts.h"
#include "platform/services/scm_client.h"
#include "setup/engine/install_paths.h"
#include "setup/launcher/key_launcher.h"
#include "setup/uninstaller/uninstaller_app.h"
#include "tests/setup_chain/chain_fixture.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/systemctl_stand_in.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_probe.h"
#include "tests/support/xvfb.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace chain_testing;
using airhop::testing::InstallFixture;
using airhop::testing::SystemctlStandIn;
using airhop::testing::WaitUntil;

// Whether a process has ended: gone, or a zombie this process (their subreaper) has not reaped.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The main program's texts, as its built-in table has them.
std::string MainText(int number) {
  CLanguageTable table;
  table.LoadDefaultTable();
  return table.Text(number);
}

// The chain's machine with the key on the build's FAT image instead of a copied folder.
class FatKeyTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(fixture_->MountKeyImage()) << fixture_->error();
  }

  // Installs from the key as the desktop user does, and ends the main program the install started.
  void InstallFromTheKey(const std::vector<std::string>& environment = {}) {
    const Launch install = RunLauncher({}, "ok,ok", environment);
    ASSERT_TRUE(install.chain_ended);
    ASSERT_EQ(install.exit_code, kLauncherStarted) << install.errors;
    ASSERT_EQ(InstalledVersion(), kThisVersion) << install.dialogs << install.errors;
    EndMainProgram();
  }
};

// An older installation's main program, started by the desktop user while the key is in, finds the
// key newer and offers the update; the user continues, and the key's launcher, started from the FAT
// mount by the main program, installs the key's version through the elevator.
TEST_F(FatKeyTest, AnOlderInstallationsMainProgramOffersTheKeysUpdateAndItInstalls) {
  if (const std::string why = airhop::testing::WindowProbe::OcrUnavailable(); !why.empty()) GTEST_SKIP() << why;
  airhop::testing::Xvfb x({"1024x768x24"});
  ASSERT_TRUE(x.ok());
  InstallFromTheKey();
  if (HasFatalFailure()) return;
  SetInstalledVersion(kThisVersion - 1);
  ASSERT_EQ(ElevatorCalls().size(), 1u);
  // The key has been in a projector: its fast-start file is what makes a removable drive the key for
  // the main program. What it names does not matter before the update check.
  std::ofstream(fixture_->KeyRoot() / "System/_FSTSTAT.dat").close();

  const fs::path main_program = InstallPaths::InstallDir() / kMainProgram;
  const std::string no_bus =
      std::string(airhop::testing::kSessionBusVariable) + "=" + airhop::testing::NoSessionBus(fixture_->outside());
  const pid_t main = Start(main_program, {}, "ok", kUser, {"DISPLAY=" + x.display(), no_bus});
  ASSERT_GT(main, 0);
  airhop::testing::WindowProbe probe(x.display());
  ASSERT_TRUE(probe.ok());
  std::string seen;
  const platform::DesktopWindowId offer =
      probe.WaitForText(MainText(78) + AppMessages::kVersionSuffix, MainText(92), 60s, &seen);
  ASSERT_NE(offer, 0u) << "read: " << seen << "\n" << Read(fixture_->outside() / "chain-stderr.log");
  ASSERT_TRUE(probe.PressKey(offer, XK_Return));  // Continue, the default button

  // The main program ends and hands over to the key's launcher: the update's elevation is the sign
  // that the launcher ran and got as far as the installer's elevated copy.
  const Launch update = Finish(main);
  EXPECT_TRUE(WaitUntil([&] { return ElevatorCalls().size() == 2; }, 120s)) << update.dialogs << update.errors;
  ASSERT_TRUE(WaitForTheChain(240));
  // The installer's copy hands its display to the elevated copy, as it does for every run on a desktop.
  const std::vector<std::string> updating = {"/usr/bin/env",  "DISPLAY=" + x.display(), SetupCopy().string(), "/DRIVE",
                                             "E:",            "/update",                "/adminrun"};
  ASSERT_EQ(ElevatorCalls().size(), 2u);
  EXPECT_EQ(ElevatorCalls()[1], updating);
  const std::string dialogs = Read(root() / kDialogs);
  // "/update" asks no old-version question: the licence, then the old version's removal to 50.
  EXPECT_EQ(dialogs.rfind("licence", 0), 0u) << dialogs;
  EXPECT_NE(dialogs.find("progress 0 1 42 46 50 "), std::string::npos) << dialogs;
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  EndMainProgram();
}

// After the install, in the session that installed (which has not the suite's group until its next
// login): the key with one flipped byte in its cabinet, then the key older than the installation.
// Each ends with one box that says what is true, and nothing changes.
TEST_F(FatKeyTest, ADamagedKeyAndAnOlderKeyEachSaySoAndChangeNothing) {
  login_groups_ = false;
  InstallFromTheKey();
  if (HasFatalFailure()) return;
  const std::vector<std::string> skip = {"media", "run", "tmp", "home/" + std::to_string(kUser), kDialogs};
  const auto installed = airhop::testing::SnapshotTree(root(), skip);
  const std::size_t elevations = ElevatorCalls().size();
  const fs::path cabinet = fixture_->KeyAppFolder() / "Data.cab";
  const auto flip = [&] {
    std::fstream file(cabinet, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(fs::file_size(cabinet) / 2);
    file.seekg(middle);
    const char c = static_cast<char>(file.get());
    file.seekp(middle);
    file.put(static_cast<char>(c ^ 0x01));
  };

  flip();
  const Launch damaged = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(damaged.chain_ended);
  EXPECT_EQ(damaged.exit_code, kLauncherFailed) << damaged.errors;
  EXPECT_EQ(damaged.dialogs.rfind(std::string("message 10 ") + own_text::kKeyDamaged, 0), 0u) << damaged.dialogs;
  EXPECT_EQ(damaged.dialogs.find("message", 1), std::string::npos) << damaged.dialogs;
  EXPECT_EQ(ElevatorCalls().size(), elevations);
  EXPECT_EQ(airhop::testing::TreeDifferences(installed, airhop::testing::SnapshotTree(root(), skip)), "");

  flip();  // the key as built again, now older than what is installed
  SetInstalledVersion(kThisVersion + 1);
  const auto newer = airhop::testing::SnapshotTree(root(), skip);
  const Launch older = RunLauncher({}, "ok,ok");
  ASSERT_TRUE(older.chain_ended);
  EXPECT_EQ(older.exit_code, kLauncherStarted) << older.errors;
  EXPECT_EQ(older.dialogs, std::string("message 40 ") + own_text::kInstalledVersionNewer + "\n") << older.errors;
  EXPECT_EQ(ElevatorCalls().size(), elevations);
  EXPECT_EQ(airhop::testing::TreeDifferences(newer, airhop::testing::SnapshotTree(root(), skip)), "");
}

// A PC that systemd runs: no supervisor before the install; the install writes the supervisor's unit
// and has systemctl enable and start it; the uninstaller has it disabled and stopped before the unit
// goes, and reloaded after, so the root is as it was and nothing of the suite runs.
class SystemdFatKeyTest : public FatKeyTest {
 protected:
  SystemdFatKeyTest() { machine_.supervisor = false; }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    // Before the machine: both enter a mount namespace, which a process with threads cannot.
    systemctl_ = std::make_unique<SystemctlStandIn>();
    ASSERT_TRUE(systemctl_->ok()) << systemctl_->failure();
    FatKeyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(SystemctlStandIn::MarkSystemdRunning(root()));
    MakeTheSystemsOwnFolders();
    // systemd's folder of the units started at boot.
    fs::create_directories(root() / "etc/systemd/system/multi-user.target.wants");
  }

  std::unique_ptr<SystemctlStandIn> systemctl_;
};

TEST_F(SystemdFatKeyTest, TheUninstallerUndoesWhatTheInstallDidThroughSystemctl) {
  // Not compared: the key, run/ (systemd's sign, the stand-in's pid files, named objects), the
  // desktop user's temporary folders and registry, what the test and its stand-ins write, and the
  // uninstaller's copy, which stays on purpose.
  const std::vector<std::string> skip = {"media", "run", "tmp", "home/" + std::to_string(kUser), kDialogs,
                                         airhop::testing::PkexecStandIn::kCallsFile, SystemctlStandIn::kCallsFile,
                                         "var/lib/airhop/uninstaller"};
  const auto before = airhop::testing::SnapshotTree(root(), skip);
  const fs::path dir = InstallPaths::InstallDir();
  const std::string unit = InstallPaths::SystemdUnit().filename().string();
  const fs::path enabled = root() / "etc/systemd/system/multi-user.target.wants" / unit;

  InstallFromTheKey();
  if (HasFatalFailure()) return;
  using Calls = std::vector<std::vector<std::string>>;
  Calls expected = {{"daemon-reload"}, {"enable", "--now", unit}};
  EXPECT_EQ(SystemctlStandIn::Calls(root()), expected);
  EXPECT_TRUE(fs::is_symlink(enabled));
  // The unit's supervisor runs from the installation folder and runs the service.
  const std::vector<pid_t> supervisor = InstallFixture::ProcessesRunning(dir / kSupervisorProgram);
  EXPECT_EQ(supervisor.size(), 1u);
  platform::ServiceStatus status;
  ASSERT_EQ(platform::ScmClient().Query(kServiceProgram, &status), platform::scm_error::kSuccess);
  EXPECT_EQ(status.state, platform::ServiceState::kRunning);

  const Launch uninstall = RunAsAdministrator(dir / kUninstallerProgram, {}, "ok");
  ASSERT_TRUE(uninstall.chain_ended);
  EXPECT_EQ(uninstall.exit_code, kUninstallDone) << uninstall.errors;
  EXPECT_NE(uninstall.dialogs.find("\nprogress 0 29 85 98 100"), std::string::npos) << uninstall.dialogs << uninstall.errors;
  // Stopped and disabled while the unit is there, then the unit gone and systemd told so.
  expected.push_back({"disable", "--now", unit});
  expected.push_back({"daemon-reload"});
  EXPECT_EQ(SystemctlStandIn::Calls(root()), expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(enabled)));
  EXPECT_FALSE(fs::exists(InstallPaths::SystemdUnit()));
  // Ended, not left running from its deleted program.
  for (pid_t pid : supervisor) EXPECT_TRUE(Ended(pid)) << pid;
  EXPECT_TRUE(InstallFixture::ProcessesRunning(dir / kServiceProgram).empty());
  // What stays: the service's journal of changes to undo after a crash, its own, which a later
  // installation's service reads again; and the firewall model (the install wrote the main program's
  // exception into it, the uninstall took it away again), which belongs to the suite's group, which
  // stays as well.
  std::map<std::string, std::string> unchanged = before;
  const auto after = airhop::testing::SnapshotTree(root(), skip);
  for (const char* kept : {"var/lib/airhop/service", "var/lib/airhop/service/journal", "var/lib/airhop/firewall",
                           "var/lib/airhop/firewall/state"}) {
    if (after.count(kept)) unchanged[kept] = after.at(kept);
  }
  EXPECT_EQ(airhop::testing::TreeDifferences(unchanged, after), "");
}

// The key carries the English language and licence only. Under another language the installer falls
// back to English and installs, the elevated copy included (pkexec keeps the caller's language).
class FatKeyLanguageTest : public FatKeyTest, public ::testing::WithParamInterface<const char*> {};

// A folder's entries, upper case (FAT keeps no case).
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    names.push_back(name);
  }
  return names;
}

TEST_P(FatKeyLanguageTest, InstallsInEnglishFromAKeyThatCarriesOnlyEnglish) {
  ASSERT_EQ(NamesIn(fixture_->KeyRoot() / "DATA/language"), std::vector<std::string>{"EN"});
  const fs::path medium = InstallFixture::BuiltMedia() / "medium";
  ASSERT_EQ(NamesIn(medium / "AHDATA/language"), std::vector<std::string>{"EN"});
  ASSERT_EQ(NamesIn(medium / "License"), std::vector<std::string>{"LICENSE.EN"});

  const Launch install = RunLauncher({}, "ok,ok", {std::string("LANG=") + GetParam()});
  ASSERT_TRUE(install.chain_ended);
  EXPECT_EQ(install.exit_code, kLauncherStarted) << install.errors;
  EXPECT_EQ(ElevatorCalls().size(), 1u) << install.errors;
  EXPECT_NE(install.dialogs.find("welcome\nlicence "), std::string::npos) << install.dialogs << install.errors;
  EXPECT_NE(install.dialogs.find("progress 0 2 20 78 97 100 100"), std::string::npos) << install.dialogs << install.errors;
  // The installer's own last word, in English.
  EXPECT_NE(install.dialogs.find("takes effect when you log in again"), std::string::npos) << install.dialogs;
  EXPECT_EQ(InstalledVersion(), kThisVersion);
  EXPECT_EQ(Read(InstallPaths::InstallDir() / "language.ini"), Read(medium / "AHDATA/language/EN/language.ini"));
  // The install started the main program (which, with no display here, may have ended already).
  EXPECT_EQ(fixture_->AdoptedChildren(kMainProgram).size(), 1u);
  EndMainProgram();
}

INSTANTIATE_TEST_SUITE_P(Locales, FatKeyLanguageTest, ::testing::Values("de_DE.UTF-8", "ja_JP.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

}  // namespace
}  // namespace airhop::setup
