/*
 * Runs CWV_InstallerApp::InitInstance end to end inside a temporary system root. Each test builds
 * a medium there, then runs the installer with scripted dialogs, a stub elevator and a fake
 * install system. It then checks which boxes were shown, what was started and as which user, and
 * what the run left on disk or in the registry. Env() routes every outside effect (open,
 * start_as_user, restart) into the fixture's recording vectors and flag, so assertions read those
 * after the run. Tests that need another process to hold a mutex or to run as another uid fork a
 * ChildProcess.
 */
#include "setup/installer/installer_app.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/language/own_texts.h"
#include "app/settings/product_keys.h"
#include "platform/cabinet/testing/cab_writer.h"
#include "platform/core/sysroot.h"
#include "platform/process/testing/stub_elevator.h"
#include "platform/registry/reg_key.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/registry_entries.h"
#include "setup/engine/testing/fake_install_system.h"
#include "setup/installer/scripted_dialogs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using platform::testing::CabFile;

// Packs v into four bytes, lowest first, the form the medium's version files are read in; 126
// gives 0x7E, 0, 0, 0. Each cast to char keeps only the low eight bits of its shifted value.
std::string Dword(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A medium in the key launcher's folder, and the installer run from it with stand-ins for the system.
class InstallerAppTest : public ::testing::Test {
 protected:
  // Lays out the smallest medium a full install accepts: AHDATA with a two-file cabinet and its
  // manifest, an English language folder with one help page, an English licence and the
  // installer's own file. The captions expected later ("Ver.1.26") match the version 126 written
  // here.
  void SetUp() override {
    media_ = root_.path() / "media";
    const fs::path data = media_ / "AHDATA";
    fs::create_directories(data / "language" / "EN" / "html");
    fs::create_directories(media_ / "License");
    // KVP_AH is the file the tests later find in the install folder and see started as the desktop
    // user.
    const std::vector<CabFile> files = {{"KVP_AH", "main"}, {"KVP_AHSA", "service"}};
    std::ofstream(data / "AH.cab", std::ios::binary) << platform::testing::WriteCabinet(files);
    std::ofstream(data / "AH.cab.manifest") << platform::testing::ManifestOf(files).Format();
    std::ofstream(data / "language" / "EN" / "language.ini") << "[SYSTEM]\nLanguage=English\n";
    std::ofstream(data / "language" / "EN" / "html" / "hk_00010.htm") << "help";
    std::ofstream(media_ / "License" / "License.EN") << "The licence.\nSecond line.";
    std::ofstream(media_ / "KVP_AHSe") << "installer";
    SetVersions(126, 1);
    std::ofstream(data / "AHAUVer", std::ios::binary) << Dword(100);
  }

  // Truncates both files, so a later call replaces the versions SetUp wrote; tests use it to make
  // the medium older or newer than an installed record.
  void SetVersions(std::uint32_t version, std::uint32_t sub) {
    std::ofstream(media_ / "AHDATA" / "AHVer", std::ios::binary | std::ios::trunc) << Dword(version);
    std::ofstream(media_ / "AHDATA" / "AHSubVer", std::ios::binary | std::ios::trunc) << Dword(sub);
  }

  // Builds an environment whose effects are recorded, not carried out. The default euid 0 means
  // the run already counts as elevated; 65534 stands for the desktop user. mutex_retry_ms of 1
  // keeps retries from slowing the tests.
  InstallerEnvironment Env(uid_t euid = 0) {
    InstallerEnvironment env;
    env.program = media_ / "KVP_AHSe";
    env.windows_version = windows_version_;
    env.euid = euid;
    env.desktop_uid = 65534;
    env.display = ":9";
    env.dialogs = &dialogs_;
    env.elevator = &elevator_;
    env.system = &system_;
    env.mutex_retry_ms = 1;
    // Only the file name is recorded, so expectations do not depend on where the temporary root
    // lies.
    env.open = [this](const fs::path& program, const std::vector<std::string>& args, const fs::path&) {
      opened_.push_back(program.filename().string());
      for (const auto& a : args) opened_.push_back(a);
      return true;
    };
    env.start_as_user = [this](const platform::UserProgram& p, std::string*) {
      // Produces strings like "KVP_AH as 65534 /DRIVE E:", the form the tests compare against.
      started_.push_back(p.program.filename().string() + " as " + std::to_string(p.uid));
      for (const auto& a : p.arguments) started_.back() += " " + a;
      return true;
    };
    env.restart = [this] { restarted_ = true; };
    env.key_windows.rounds = 0;
    return env;
  }

  // Tests that loop reset the install between rounds by removing this root's var and opt folders.
  airhop::testing::TempSysRoot root_;
  fs::path media_;
  // Read by Env(), so a test must set it before calling Env() for it to take effect.
  int windows_version_ = 601;
  ScriptedInstallerDialogs dialogs_;
  platform::testing::StubElevator elevator_;
  testing::FakeInstallSystem system_;
  std::vector<std::string> opened_, started_;
  bool restarted_ = false;
};

// Two OK answers get past the welcome and licence dialogs. The licence box shows only "The
// licence.", the first of the file's two lines.
TEST_F(InstallerAppTest, AFreshInstallShowsWelcomeLicenceProgressAndStartsTheMainProgramAsTheUser) {
  dialogs_.QueueAnswer(ui::IDOK);  // welcome
  dialogs_.QueueAnswer(ui::IDOK);  // licence
  CWV_InstallerApp app(Env());
  EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitDone);
  EXPECT_EQ(dialogs_.shown(), (std::vector<std::string>{"welcome", "licence The licence.",
                                                        "progress 0 2 20 78 97 100 100"}));
  EXPECT_EQ(started_, (std::vector<std::string>{"KVP_AH as 65534 /DRIVE E:"}));
  EXPECT_EQ(dialogs_.looks().front().caption, "Airhop Connection Ver.1.26");
  EXPECT_EQ(dialogs_.looks().back().caption, "Airhop Connection Ver.1.26 Starting...");
  EXPECT_FALSE(fs::exists(InstallPaths::StagingDir())) << "the staging copy goes at the end";
  EXPECT_TRUE(fs::exists(InstallPaths::InstallDir() / "KVP_AH"));
}

// As root with nobody behind the run (sudo from another account without SUDO_UID, a root login), or
// with root itself named: nobody to give the group or to start the main program for. The installer
// says so and changes nothing.
TEST_F(InstallerAppTest, ARootRunWithNoDesktopUserSaysSoAndInstallsNothing) {
  // Covers both ways of having nobody to install for: no desktop uid at all, and uid 0.
  for (const std::optional<uid_t> desktop : {std::optional<uid_t>(), std::optional<uid_t>(0)}) {
    ScriptedInstallerDialogs dialogs;
    InstallerEnvironment env = Env();
    env.desktop_uid = desktop;
    env.dialogs = &dialogs;
    CWV_InstallerApp app(env);
    EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitFailed);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].find("with no desktop user behind it"), std::string::npos) << dialogs.shown()[0];
    EXPECT_TRUE(started_.empty());
    EXPECT_FALSE(fs::exists(InstallPaths::InstallDir()));
  }
}

// The service's supervisor never comes up: the install fails and is undone, and the installer says
// so in words of its own (the PC's fault, where to read why), not as a bad medium; nothing starts.
TEST_F(InstallerAppTest, ASupervisorThatNeverComesUpUndoesTheInstallAndSaysSo) {
  // With the fake supervisor never starting, the fourth box (after welcome, licence and progress)
  // is message 10 with the suite's own text. The supervisor is removed once as part of undoing the
  // install.
  system_.supervisor_starts = false;
  dialogs_.QueueAnswer(ui::IDOK);  // welcome
  dialogs_.QueueAnswer(ui::IDOK);  // licence
  CWV_InstallerApp app(Env());
  EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitFailed);
  ASSERT_EQ(dialogs_.shown().size(), 4u);
  EXPECT_EQ(dialogs_.shown()[3], std::string("message 10 ") + own_text::kSupervisorDown);
  EXPECT_EQ(system_.CallsOf("remove supervisor").size(), 1u);
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir())) << "undone";
  EXPECT_FALSE(fs::exists(InstallPaths::RecordFile()));
  EXPECT_TRUE(started_.empty());
}

// Before anything changes, the shared libraries the installed programs load are looked for; the
// packages of those missing are named, as the command that installs them, and nothing is installed.
TEST_F(InstallerAppTest, MissingRuntimeLibrariesAreNamedByTheirPackagesBeforeAnyChange) {
  // Writes every runtime library file except those of libpulse0 and libqt6gui6. libX11.so.6 is
  // then swapped for a folder, so three packages end up missing.
  const fs::path libraries = root_.path() / "libraries";
  fs::create_directories(libraries / "qt6/plugins/platforms");
  for (const RuntimeLibrary& library : kRuntimeLibraries) {
    const std::string package = library.package;
    if (package != "libpulse0" && package != "libqt6gui6") std::ofstream(libraries / library.file) << "library";
  }
  fs::remove(libraries / "libX11.so.6");
  fs::create_directory(libraries / "libX11.so.6");  // a folder by the name is no library
  ScriptedInstallerDialogs dialogs;
  InstallerEnvironment env = Env();
  // The "elsewhere" folder is never created, so the search has to pass over a missing folder and
  // still find the files in the second one.
  env.library_folders = {root_.path() / "elsewhere", libraries};
  env.dialogs = &dialogs;
  CWV_InstallerApp app(env);
  EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitFailed);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_NE(dialogs.shown()[0].find("sudo apt-get install libpulse0 libqt6gui6 libx11-6"), std::string::npos)
      << dialogs.shown()[0];
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir()));

  // With every library there, the same install goes through.
  fs::remove(libraries / "libX11.so.6");
  for (const RuntimeLibrary& library : kRuntimeLibraries) std::ofstream(libraries / library.file) << "library";
  dialogs_.QueueAnswer(ui::IDOK);  // welcome
  dialogs_.QueueAnswer(ui::IDOK);  // licence
  env.dialogs = &dialogs_;
  CWV_InstallerApp again(env);
  EXPECT_EQ(again.InitInstance({"/DRIVE", "E:"}), kExitDone);
  EXPECT_TRUE(fs::exists(InstallPaths::InstallDir() / "KVP_AH"));
}

// A language is used only when the medium has both its language folder and its licence. French
// (folder but no licence) and Italian (licence but no folder) both fall back to the English
// licence, as Japanese does.
TEST_F(InstallerAppTest, InstallsInTheUsersLanguageWhereTheMediumCarriesItElseInEnglish) {
  const fs::path data = media_ / "AHDATA";
  fs::create_directories(data / "language" / "DE" / "html");
  std::ofstream(data / "language" / "DE" / "language.ini") << "[SYSTEM]\nLanguage=Deutsch\n";
  std::ofstream(data / "language" / "DE" / "html" / "hk_00010.htm") << "Hilfe";
  std::ofstream(media_ / "License" / "License.DE") << "Die Lizenz.";
  fs::create_directories(data / "language" / "FR" / "html");
  std::ofstream(data / "language" / "FR" / "language.ini") << "[SYSTEM]\nLanguage=Francais\n";  // no licence
  std::ofstream(media_ / "License" / "License.IT") << "La licenza.";                              // no language file
  const struct {
    const char* what;
    std::uint16_t language;
    const char* licence;
  } cases[] = {
      {"German, carried", 0x0407, "Die Lizenz."},
      {"Japanese, not carried", 0x0411, "The licence."},
      {"French without its licence", 0x040C, "The licence."},
      {"Italian without its language file", 0x0410, "The licence."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied each round so that every case is a fresh install rather than an update of the one
    // before.
    fs::remove_all(root_.path() / "var");
    fs::remove_all(root_.path() / "opt");
    started_.clear();
    ScriptedInstallerDialogs dialogs;
    dialogs.QueueAnswer(ui::IDOK);  // welcome
    dialogs.QueueAnswer(ui::IDOK);  // licence
    InstallerEnvironment env = Env();
    env.ui_language = c.language;
    env.dialogs = &dialogs;
    CWV_InstallerApp app(env);
    EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitDone);
    EXPECT_EQ(dialogs.shown(), (std::vector<std::string>{"welcome", std::string("licence ") + c.licence,
                                                          "progress 0 2 20 78 97 100 100"}));
    EXPECT_EQ(started_, (std::vector<std::string>{"KVP_AH as 65534 /DRIVE E:"}));
    EXPECT_TRUE(fs::exists(InstallPaths::InstallDir() / "KVP_AH"));
  }
}

// Only version 500 asks the restart question. Yes restarts and does not start the main program. No
// starts the main program and leaves the volatile audio-driver key behind as the reboot flag.
// Version 501 asks nothing, so its queued third answer goes unused.
TEST_F(InstallerAppTest, RestartQuestionOnlyAfterAnAudioInstallOnWindows2000) {
  const struct {
    const char* what;
    int windows;
    int answer;
    bool asked, restarted, started, reboot_flag;
  } cases[] = {
      {"Windows 2000, Yes", 500, ui::IDYES, true, true, false, false},
      {"Windows 2000, No", 500, ui::IDNO, true, false, true, true},
      {"Windows XP", 501, ui::IDYES, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.path() / "var");
    fs::remove_all(root_.path() / "opt");
    // Cleared as well as var and opt, so each round starts from an empty root and no earlier
    // round's state can satisfy a later one.
    fs::remove_all(root_.path() / "run");
    started_.clear();
    restarted_ = false;
    windows_version_ = c.windows;
    ScriptedInstallerDialogs dialogs;
    for (int a : {ui::IDOK, ui::IDOK, c.answer}) dialogs.QueueAnswer(a);
    InstallerEnvironment env = Env();
    env.dialogs = &dialogs;
    CWV_InstallerApp app(std::move(env));
    // There is no /DRIVE argument here, so the start is checked only for whether it happened, not
    // for its arguments.
    EXPECT_EQ(app.InitInstance({}), kExitDone);
    const auto messages = dialogs.messages();
    EXPECT_EQ(!messages.empty(), c.asked);
    if (!messages.empty()) {
      EXPECT_EQ(messages[0].type, ui::MB_ICONQUESTION | ui::MB_YESNO);
      EXPECT_NE(messages[0].owner, 0u) << "the progress dialog owns the question";
    }
    EXPECT_EQ(restarted_, c.restarted);
    EXPECT_EQ(!started_.empty(), c.started);
    platform::RegKey flag;
    EXPECT_EQ(flag.Open(platform::RegRoot::kVolatileMachine, kInstallAudioDriverKeyPath, platform::kKeyRead) ==
                  platform::kRegOk,
              c.reboot_flag);
  }
}

// As a non-root user the run does not install itself. It calls the elevator once with
// /usr/bin/env, passing the display as DISPLAY=:9, then the installer's path, the original
// arguments and /adminrun last. It shows no dialog.
TEST_F(InstallerAppTest, AnOrdinaryUserIsRelaunchedThroughTheElevatorWithItsArgumentsAndDisplay) {
  CWV_InstallerApp app(Env(/*euid=*/65534));
  EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), kExitDone);
  const auto calls = elevator_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/env");
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"DISPLAY=:9", (media_ / "KVP_AHSe").string(), "/DRIVE", "E:", "/adminrun"}));
  EXPECT_TRUE(dialogs_.shown().empty());

  // The relaunched copy that is still no administrator: message 17, and no second relaunch.
  CWV_InstallerApp again(Env(65534));
  EXPECT_EQ(again.InitInstance({"/DRIVE", "E:", "/adminrun"}), kExitFailed);
  EXPECT_EQ(elevator_.calls().size(), 1u);
  ASSERT_EQ(dialogs_.messages().size(), 1u);
  EXPECT_EQ(dialogs_.messages()[0].text.rfind("Administrator privileges are required", 0), 0u);
}

// pkexec missing, or unable to run the copy (no polkit agent, no password given): the user is told;
// a question the user dismissed is their own answer and gets no box.
TEST_F(InstallerAppTest, AnElevationThatCannotRunSaysSo) {
  // A start failure and exit code 127 both produce the "could not get administrator rights" box
  // and kExitFailed. Exit code 126 counts as the user's own refusal: no box, and kExitDone.
  struct Case {
    const char* what;
    std::function<void(platform::testing::StubElevator&)> fail;
    bool message;
  } cases[] = {
      {"no pkexec", [](platform::testing::StubElevator& e) { e.FailToStart(); }, true},
      {"no agent, or not authorised", [](platform::testing::StubElevator& e) { e.FailWith(127, SPAWN_RECORDER); }, true},
      {"dismissed", [](platform::testing::StubElevator& e) { e.FailWith(126, SPAWN_RECORDER); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::StubElevator elevator;
    c.fail(elevator);
    ScriptedInstallerDialogs dialogs;
    InstallerEnvironment env = Env(/*euid=*/65534);
    env.elevator = &elevator;
    env.dialogs = &dialogs;
    CWV_InstallerApp app(env);
    EXPECT_EQ(app.InitInstance({"/DRIVE", "E:"}), c.message ? kExitFailed : kExitDone);
    EXPECT_EQ(elevator.calls().size(), 1u);
    if (c.message) {
      ASSERT_EQ(dialogs.shown().size(), 1u);
      EXPECT_NE(dialogs.shown()[0].find("could not get administrator rights"), std::string::npos) << dialogs.shown()[0];
    } else {
      EXPECT_TRUE(dialogs.shown().empty());
    }
  }
}

// Installed for a desktop user whose session lacks the group the install added the user to: the copy
// in that session says the menu's entries work from the next login; a member hears nothing.
TEST_F(InstallerAppTest, AnInstallForAUserNotYetInTheGroupSaysTheMenuWorksFromTheNextLogin) {
  // Switching to uid 65534 needs root. The 0755 mode lets that user reach the medium under the
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::permissions(root_.path(), fs::perms(0755));
  { platform::NamedMutex made; ASSERT_FALSE(made.Create("Global\\TARVO_Airhop_Inst_Mutex")); }  // the locks folder
  struct stat locks {};
  ASSERT_EQ(::stat(platform::SysRoot::LocksDir().c_str(), &locks), 0);
  for (const bool member : {false, true}) {
    SCOPED_TRACE(member ? "a member" : "not yet a member");
    // The child takes the locks folder's group as its one supplementary group (member) or no
    // groups at all, then becomes uid and gid 65534. Each return code from 90 to 94 names the
    // check that failed; 0 means every check passed.
    airhop::testing::ChildProcess user([&] {
      const gid_t group = locks.st_gid;
      if (::setgroups(member ? 1 : 0, &group) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
      platform::testing::StubElevator elevator;
      // An exit status of 0 from the stub stands for an elevated copy that installed and ended
      // well, leaving the unelevated run to report on the session's groups.
      elevator.FailWith(0, SPAWN_RECORDER);  // the elevated copy installed and ended well
      ScriptedInstallerDialogs dialogs;
      InstallerEnvironment env = Env(/*euid=*/65534);
      env.elevator = &elevator;
      env.dialogs = &dialogs;
      CWV_InstallerApp app(env);
      if (app.InitInstance({"/DRIVE", "E:"}) != kExitDone) return 91;
      if (member) return dialogs.shown().empty() ? 0 : 92;
      if (dialogs.shown().size() != 1) return 93;
      return dialogs.shown()[0].find("takes effect when you log in again") != std::string::npos ? 0 : 94;
    });
    EXPECT_EQ(user.Wait(), 0);
  }
}

// Each case forks a holder that creates one named mutex and then waits. AcquireMutexes returns 1
// only when none is held. Only the sibling program's mutex also produces the "already running"
// box.
TEST_F(InstallerAppTest, MutexesDecideWhetherTheInstallerMayRun) {
  const struct {
    const char* what;
    const char* held;  // by another process
    int expected;
    bool message9;
  } cases[] = {
      {"none held", nullptr, 1, false},
      {"another installer", "Global\\TARVO_Airhop_Inst_Mutex", 0, false},
      {"the main program", "Global\\TARVO_Airhop_Mutex", 0, false},
      {"the sibling program", "Global\\TARVO_KVPRVConnection_Mutex", 0, true},
      {"the settings program", "Global\\TARVO_Airhop_Setting_Mutex", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The holder writes to this pipe once its mutex exists. Reading from it first keeps the check
    // from running before the mutex is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::unique_ptr<airhop::testing::ChildProcess> holder;
    if (c.held != nullptr) {
      holder = std::make_unique<airhop::testing::ChildProcess>([&] {
        platform::NamedMutex m;
        if (m.Create(c.held)) return 1;
        (void)!::write(ready[1], "x", 1);
        ::pause();
        return 0;
      });
      char x;
      ASSERT_EQ(::read(ready[0], &x, 1), 1);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    ScriptedInstallerDialogs dialogs;
    InstallerEnvironment env = Env();
    env.dialogs = &dialogs;
    CWV_InstallerApp app(std::move(env));
    // Loads the context (nothing installed, so the medium is newer); the run keeps its mutexes until
    // the process ends, so they are let go here before the check.
    app.InitInstance({"/nothing-else"});
    app.ReleaseMutexes();
    EXPECT_EQ(app.AcquireMutexes(), c.expected);
    EXPECT_EQ(dialogs.messages().size() > 0 && dialogs.messages().back().text.find("already running") != std::string::npos,
              c.message9);
    app.ReleaseMutexes();
    // Ending the holder frees the name for the next case.
    if (holder) holder->Kill();
    fs::remove_all(InstallPaths::InstallDir());
    fs::remove_all(root_.path() / "var");
  }
}

// Records version 126 sub-version 5 as installed, then makes the medium 126 sub-version 4, older
// only by its sub-version. euid is 1000, yet the elevator is never called, so the version check
// comes before any elevation.
TEST_F(InstallerAppTest, UpdateRefusesAnOlderMediumAndABadMediumChangesNothing) {
  ASSERT_TRUE(WriteText(kProductParentKeyPath, "AppPath", InstallPaths::InstallDir().string()));
  ASSERT_TRUE(WriteDword(kProductParentKeyPath, "Version", 126));
  ASSERT_TRUE(WriteDword(kUninstallKeyPath, "SubVersion", 5));
  SetVersions(126, 4);
  // With "/update" and without (the key started by hand): one box that the installed version is
  // newer, no elevation, nothing done.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/update"}, std::vector<std::string>{"/autorun"}, std::vector<std::string>{}}) {
    ScriptedInstallerDialogs dialogs;
    InstallerEnvironment env = Env();
    env.dialogs = &dialogs;
    env.euid = 1000;
    CWV_InstallerApp app(std::move(env));
    EXPECT_EQ(app.InitInstance(arguments), kExitDone);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, own_text::kInstalledVersionNewer);
    EXPECT_EQ(dialogs.messages()[0].type, ui::MB_ICONINFORMATION);
    EXPECT_TRUE(system_.calls().empty());
    EXPECT_TRUE(elevator_.calls().empty());
  }

  // A link in the medium: the staging copy refuses it before anything else.
  SetVersions(127, 0);
  fs::create_symlink("/etc/passwd", media_ / "AHDATA" / "language" / "EN" / "passwd");
  ScriptedInstallerDialogs dialogs;
  InstallerEnvironment env = Env();
  env.dialogs = &dialogs;
  CWV_InstallerApp linked(std::move(env));
  EXPECT_EQ(linked.InitInstance({"/update"}), kExitFailed);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_NE(dialogs.messages()[0].text.find("passwd"), std::string::npos) << dialogs.messages()[0].text;
  EXPECT_TRUE(system_.calls().empty());
  EXPECT_FALSE(fs::exists(InstallPaths::StagingDir()));
}

// The language file marks itself right-to-left and supplies message 78, which becomes the
// caption's name part, ahead of " Ver.1.26". Version 400 makes the run end with the error box for
// too old a system. That box must carry the RTL-reading and right-alignment flags.
TEST_F(InstallerAppTest, ARightToLeftLanguageMirrorsDialogsAndBoxes) {
  std::ofstream(media_ / "AHDATA" / "language" / "EN" / "language.ini", std::ios::trunc)
      << "[SYSTEM]\nLanguage=Hebrew\nRTL=TRUE\n[MESSAGE]\n78=\xd7\x90\n";
  windows_version_ = 400;
  dialogs_.QueueAnswer(ui::IDOK);
  CWV_InstallerApp app(Env());
  EXPECT_EQ(app.InitInstance({}), kExitFailed);  // below Windows 2000: message 8
  ASSERT_EQ(dialogs_.messages().size(), 1u);
  EXPECT_EQ(dialogs_.messages()[0].type, ui::MB_ICONERROR | ui::MB_RTLREADING | ui::MB_RIGHT);
  EXPECT_EQ(dialogs_.messages()[0].caption, "\xd7\x90 Ver.1.26");
}

}  // namespace
}  // namespace airhop::setup
