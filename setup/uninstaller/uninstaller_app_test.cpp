/*
 * Drives CWV_UnInstallerApp in process against a temporary sysroot, scripted dialogs, a stub
 * elevator and a fake install system, and also runs the built binary once. Env() wires those fakes
 * in and records every start the app asks for, noting whether the uninstall and installer mutexes
 * were free at that moment. Each table case scripts the dialog answers and may hold a mutex or run
 * from the copy folder. It then compares the exit code, whether the removal ran, and the dialogs'
 * lines cut to two words.
 */
#include "setup/uninstaller/uninstaller_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/process/spawn.h"
#include "platform/process/testing/stub_elevator.h"
#include "platform/sync/named_mutex.h"
#include "setup/engine/install_paths.h"
#include "setup/engine/testing/fake_install_system.h"
#include "setup/installer/scripted_dialogs.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, which the polling loop of the hand-over test relies on
// while the log does not exist yet.
std::string Read(const fs::path& file) {
  std::stringstream s;
  s << std::ifstream(file).rdbuf();
  return s.str();
}

// One call of env.open; mutexes_free is sampled at the moment of the call.
struct Start {
  fs::path program;
  std::vector<std::string> arguments;
  bool mutexes_free;
};

class UninstallerTest : public ::testing::Test {
 protected:
  // Writes the uninstaller and its language file with known contents, so the copy test can compare
  // what lands in CopyFolder.
  void SetUp() override {
    fs::create_directories(InstallPaths::InstallDir());
    program_ = InstallPaths::InstallDir() / kUninstallerProgram;
    std::ofstream(program_) << "uninstaller";
    std::ofstream(InstallPaths::InstallDir() / "language.ini") << "[Lang]\n";
  }
  UninstallerEnvironment Env() {
    UninstallerEnvironment env;
    env.program = program_;
    env.euid = 0;
    env.dialogs = &dialogs_;
    env.elevator = &elevator_;
    env.system = &system_;
    env.audio_in_use = [this] { return audio_in_use_; };
    // A retry of 10 ms keeps the cases with a held mutex from waiting long.
    env.mutex_retry_ms = 10;
    // Starts nothing: it records the program and arguments and reports success. It marks the start
    // as made with the mutexes free only when neither the uninstall nor the installer mutex
    // exists, which is how the hand-over is seen to release them first.
    env.open = [this](const fs::path& program, const std::vector<std::string>& arguments, const fs::path&) {
      starts_.push_back({program, arguments, !platform::NamedMutex::Exists("Global\\TARVO_Airhop_UnInstall_Mutex") &&
                                                 !platform::NamedMutex::Exists("Global\\TARVO_Airhop_Inst_Mutex")});
      return true;
    };
    return env;
  }
  // A default env has an empty program path and is replaced by Env(); each call builds a new app.
  int Run(std::vector<std::string> arguments, UninstallerEnvironment env = {}) {
    if (env.program.empty()) env = Env();
    CWV_UnInstallerApp app(std::move(env));
    return app.InitInstance(std::move(arguments));
  }
  // The removal counts as run when the fake system recorded any call under "service".
  bool Removed() const { return !system_.CallsOf("service").empty(); }

  // root_ is the first member, so the temporary sysroot exists before SetUp and is torn down last.
  airhop::testing::TempSysRoot root_;
  fs::path program_;
  ScriptedInstallerDialogs dialogs_;
  platform::testing::StubElevator elevator_;
  testing::FakeInstallSystem system_;
  std::uint32_t audio_in_use_ = 0;
  std::vector<Start> starts_;
};

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  const char* answers;
  const char* held;         // a mutex another holds, or null
  std::uint32_t audio_in_use;
  bool from_copy;           // started as the copy in the fixed folder
  int result;
  bool removed;             // the uninstall sequence ran here
  std::vector<std::string> shown;  // the dialogs' lines, message texts left out
};

class UninstallerCases : public UninstallerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(UninstallerCases, StartUp) {
  const Case& c = GetParam();
  // Splits answers on commas: "ok" queues IDOK, any other non-empty item queues IDCANCEL, and
  // empty items are skipped. So "ok,,cancel" queues IDOK then IDCANCEL, and "" queues nothing.
  for (const char* answer : {c.answers}) {
    std::string a = answer;
    for (std::size_t i = 0; i < a.size();) {
      const std::size_t comma = a.find(',', i);
      const std::string one = a.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      if (!one.empty()) dialogs_.QueueAnswer(one == "ok" ? ui::IDOK : ui::IDCANCEL);
      if (comma == std::string::npos) break;
      i = comma + 1;
    }
  }
  // holder lives to the end of the test, so the app sees the named mutex held through its whole
  // run.
  platform::NamedMutex holder;
  if (c.held != nullptr) ASSERT_FALSE(holder.Create(c.held));
  audio_in_use_ = c.audio_in_use;
  UninstallerEnvironment env = Env();
  // A file in CopyFolder named like the uninstaller becomes env.program, so the app runs as the
  // copy.
  if (c.from_copy) {
    fs::create_directories(CWV_UnInstallerApp::CopyFolder());
    env.program = CWV_UnInstallerApp::CopyFolder() / kUninstallerProgram;
    std::ofstream(env.program) << "copy";
  }
  EXPECT_EQ(Run(c.arguments, env), c.result);
  EXPECT_EQ(Removed(), c.removed);
  std::vector<std::string> shown;
  // Keeps each line up to its second space: "message 1 text" becomes "message 1", and a line with
  // fewer spaces stays whole.
  for (const std::string& line : dialogs_.shown()) shown.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  EXPECT_EQ(shown, c.shown);
  // A run from the copy must start no further process.
  if (c.from_copy) EXPECT_TRUE(starts_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UninstallerCases,
    ::testing::Values(
        Case{"TUI", {"/TUI"}, "", nullptr, 0, false, kUninstallDone, true, {"progress 0"}},
        Case{"TuiLowerCase", {"/tui"}, "", nullptr, 0, false, kUninstallDone, true, {"progress 0"}},
        // A further argument makes it the confirmation run; cancelled, nothing happens.
        Case{"TuiAndMore", {"/TUI", "x"}, "cancel", nullptr, 0, false, kUninstallCancelled, false, {"message 1"}},
        // The copy started without the switch: after OK nothing is copied and nothing started.
        Case{"CopyWithoutTui", {}, "ok", nullptr, 0, true, kUninstallDone, false, {"message 1"}},
        Case{"AudioInUse", {"/TUI"}, "", nullptr, 1, false, kUninstallRefused, false, {"message 10"}},
        Case{"UninstallMutexHeld", {"/TUI"}, "", "Global\\TARVO_Airhop_UnInstall_Mutex", 0, false, kUninstallCancelled,
             false, {}},
        Case{"SettingMutexHeld", {}, "", "Global\\TARVO_Airhop_Setting_Mutex", 0, false, kUninstallRefused, false,
             {"message 40"}}),
    [](const auto& info) { return info.param.name; });

// The setting mutex is made only after the first run, so the audio refusal comes first and the
// setting refusal second. The two boxes differ in icon and in whether the caption carries the
// version.
TEST_F(UninstallerTest, TheMessagesCarryTheirNumbersTextsAndTitles) {
  audio_in_use_ = 1;
  Run({"/TUI"});
  platform::NamedMutex setting;
  ASSERT_FALSE(setting.Create("Global\\TARVO_Airhop_Setting_Mutex"));
  Run({});
  const auto messages = dialogs_.messages();
  ASSERT_EQ(messages.size(), 2u);
  CLanguageTable table(TextVariant::kInstaller);
  table.LoadDefaultTable();
  EXPECT_EQ(messages[0].text, table.Text(109));
  EXPECT_EQ(messages[0].caption, table.Text(78)) << "the audio box's title has no version";
  EXPECT_EQ(messages[0].type, ui::MB_ICONERROR);
  EXPECT_EQ(messages[1].text, table.Text(9));
  EXPECT_EQ(messages[1].caption, table.Text(78) + " Ver.1.26");
  EXPECT_EQ(messages[1].type, ui::MB_ICONINFORMATION);
}

TEST_F(UninstallerTest, ConfirmedItCopiesItselfOutsideTheInstallationAndHandsOverWithTheMutexesFree) {
  dialogs_.QueueAnswer(ui::IDOK);
  EXPECT_EQ(Run({}), kUninstallDone);
  EXPECT_FALSE(Removed());
  const fs::path copy = CWV_UnInstallerApp::CopyFolder() / kUninstallerProgram;
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].program, copy);
  EXPECT_EQ(starts_[0].arguments, std::vector<std::string>{"/TUI"});
  EXPECT_TRUE(starts_[0].mutexes_free);
  EXPECT_EQ(Read(copy), "uninstaller");
  EXPECT_EQ(Read(CWV_UnInstallerApp::CopyFolder() / "language.ini"), "[Lang]\n");
  // The copy must be executable with mode 0755, and a relative path from the installation folder
  // that starts with ".." puts it outside that folder.
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fs::relative(copy, InstallPaths::InstallDir()).string().substr(0, 2), "..");
}

TEST_F(UninstallerTest, WithoutRootItElevatesOnceAndThenSaysItNeedsAnAdministrator) {
  UninstallerEnvironment env = Env();
  env.euid = 65534;
  elevator_.FailToStart();
  // Even with the elevator failing to start, this first run returns kUninstallDone and shows no
  // box. Only the relaunched run below, marked /adminrun and still not root, refuses.
  EXPECT_EQ(Run({"/TUI"}, env), kUninstallDone);
  const auto calls = elevator_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The elevator's own arguments come first; the last three are the program, the original switch
  // and the marker.
  ASSERT_GE(calls[0].arguments.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls[0].arguments.end() - 3, calls[0].arguments.end()),
            (std::vector<std::string>{program_.string(), "/TUI", "/adminrun"}));
  // The relaunched copy is still not root.
  EXPECT_EQ(Run({"/TUI", "/adminrun"}, env), kUninstallRefused);
  ASSERT_EQ(dialogs_.messages().size(), 1u);
  CLanguageTable table(TextVariant::kInstaller);
  table.LoadDefaultTable();
  EXPECT_EQ(dialogs_.messages()[0].text, table.Text(17));
  EXPECT_FALSE(Removed());
}

TEST_F(UninstallerTest, TheHandOverBetweenTwoProcessesRemovesTheInstallation) {
  if (::geteuid() != 0) GTEST_SKIP() << "the uninstaller runs as root";
  const fs::path built = airhop::testing::BinDir() / kUninstallerProgram;
  ASSERT_TRUE(fs::exists(built)) << built;
  fs::copy_file(built, program_, fs::copy_options::overwrite_existing);
  fs::permissions(program_, fs::perms(0755));
  std::ofstream(InstallPaths::InstallDir() / "KVP_AH") << "main program";
  const fs::path log = root_.path() / "dialogs.log";
  // The first instance holds its mutexes up to the copy's start: the copy must still get them.
  auto first = platform::SpawnedProcess::Spawn(
      {.program = program_,
       .environment = std::vector<std::string>{"AIRHOP_SYSROOT=" + root_.path().string(), "AIRHOP_INSTALLER_ANSWERS=ok",
                                               "AIRHOP_INSTALLER_LOG=" + log.string(), "AIRHOP_SETUP_SHORT_WAITS=1",
                                               "AIRHOP_WINVER=7", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Wait(60000).code, kUninstallDone);
  // The first instance ends once it has handed over, and the copy runs detached. So the log is
  // polled for up to 60 seconds until a progress line appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(log).find("progress") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string shown = Read(log);
  EXPECT_NE(shown.find("message 1 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("progress 0 29 85 98 100"), std::string::npos) << shown;
  // The copy removed the installation's files, its own original included, but itself stays in the
  // fixed folder.
  EXPECT_FALSE(fs::exists(InstallPaths::InstallDir() / "KVP_AH"));
  EXPECT_FALSE(fs::exists(program_));
  EXPECT_TRUE(fs::exists(CWV_UnInstallerApp::CopyFolder() / kUninstallerProgram));
}

}  // namespace
}  // namespace airhop::setup
