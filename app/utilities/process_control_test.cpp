#include "app/utilities/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/settings/product_keys.h"
#include "app/utilities/start_entries.h"
#include "platform/core/text.h"
#include "platform/process/spawn.h"
#include "platform/registry/reg_key.h"
#include "service/client/fake_ahsa.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_sysroot.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
namespace proto = service::protocol;
using platform::RegKey;
using platform::RegRoot;

template <typename Check>
bool WaitFor(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using ::airhop::testing::ProcessState;

bool Alive(pid_t pid) {
  const char state = ProcessState(pid);
  return state != 0 && state != 'Z';
}

// One dummy utility: its program (a copy under the table's name), its record of starts and closes.
struct Utility {
  fs::path program;
  fs::path record;
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  pid_t LastPid() const {
    const auto starts = Lines("start ");
    return starts.empty() ? 0 : std::stoi(starts.back().substr(6));
  }
};

class ProcessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vendor_ = root_.path() / "opt/vendor/Program Files";  // a folder with a space, as on Windows
    fs::create_directories(vendor_);
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    service_.Install();
  }
  void TearDown() override {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (auto& [name, u] : utilities_) {
      if (pid_t pid = u.LastPid()) ::kill(pid, SIGKILL);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("AIRHOP_WINVER");
  }

  Utility& Place(const std::string& name, const std::string& variant) {
    Utility& u = utilities_[name];
    u.program = vendor_ / name;
    u.record = root_.path() / (name + ".record");
    fs::copy_file(fs::path(HELPERS_DIR) / variant, u.program, fs::copy_options::overwrite_existing);
    return u;
  }
  // Starts the utility (as the log-in would) and waits until it runs.
  pid_t Run(const Utility& u, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--record=" + u.record.string());
    const std::size_t before = u.Lines("start ").size();
    const bool window = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--class=", 0) == 0; });
    auto process = platform::SpawnedProcess::Spawn({.program = u.program, .arguments = args});
    EXPECT_TRUE(process);
    EXPECT_TRUE(WaitFor([&] { return u.Lines("start ").size() > before && (!window || !u.Lines("window ").empty()); }));
    const pid_t pid = process->pid();
    pids_.push_back(pid);
    children_.push_back(std::move(*process));
    return pid;
  }
  static void RunValue(RegRoot root, const std::string& name, const std::string& data) {
    RegKey run;
    ASSERT_EQ(run.Create(root, kRunKeyPath, platform::kKeyAllAccess), platform::kRegOk);
    const std::u16string wide = platform::Utf8ToUtf16(data);
    ASSERT_EQ(run.SetValue(name, platform::kRegSz, wide.c_str(), (wide.size() + 1) * 2), platform::kRegOk);
  }
  void Autostart(const std::string& file, const std::string& exec) {
    const fs::path folder = root_.path() / "config/autostart";
    fs::create_directories(folder);
    std::ofstream(folder / file) << "[Desktop Entry]\nType=Application\nName=" << file << "\nExec=" << exec << "\n";
  }
  std::vector<FakeAHSAService::Call> ServiceCalls(std::uint32_t method) const {
    std::vector<FakeAHSAService::Call> out;
    for (const auto& c : service_.calls()) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  std::string Quoted(const Utility& u) const { return "\"" + u.program.string() + "\""; }

  testing::TempSysRoot root_;
  FakeAHSAService service_;
  fs::path vendor_;
  std::map<std::string, Utility> utilities_;
  std::vector<pid_t> pids_;
  std::vector<platform::SpawnedProcess> children_;
};

// Windows XP: the table's programs are stopped by their mode when their start-up entry is found,
// and started again the way that entry starts them.
TEST_F(ProcessControlTest, BeforeVistaStopsWhatItCanStartAgainAndStartsItAgain) {
  testing::Xvfb xvfb({"640x480x24"});
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);

  // Mode 2 from the machine's Run key, quoted, with parameters.
  Utility& wn511t = Place("WN511T.exe", "dummy_program_netgear");
  RunValue(RegRoot::kLocalMachine, "Netgear", Quoted(wn511t) + " --record=" + wn511t.record.string() + " -tray /min");
  const pid_t wn511t_pid = Run(wn511t, {"-tray", "/min"});
  // Mode 2 (wait 6000) from an autostart file.
  Utility& wgm511 = Place("WGM511.exe", "dummy_program_netgear");
  Autostart("wgm511.desktop", Quoted(wgm511) + " --record=" + wgm511.record.string() + " --autostart");
  const pid_t wgm511_pid = Run(wgm511, {"--autostart"});
  // Mode 2 whose start sets "do not reset the adapter", from the user's Run key, unquoted.
  Utility& qctray = Place("QCTRAY.EXE", "dummy_program_qctray");
  RunValue(RegRoot::kCurrentUser, "IBM", qctray.program.string() + " --record=" + qctray.record.string());
  Run(qctray);
  // Mode 1: closed through its window.
  Utility& gcc = Place("GCC.exe", "dummy_program_gcc");
  RunValue(RegRoot::kLocalMachine, "Gcc", Quoted(gcc) + " --record=" + gcc.record.string() + " --class=Afx:400000:0");
  const pid_t gcc_pid = Run(gcc, {"--class=Afx:400000:0"});
  // Mode 1 whose program shows no window of the record's class: left alone, never started.
  Utility& wpc300n = Place("WPC300N.exe", "dummy_program_gcc");
  RunValue(RegRoot::kLocalMachine, "Wpc", Quoted(wpc300n) + " --record=" + wpc300n.record.string());
  const pid_t wpc300n_pid = Run(wpc300n, {"--class=OtherClass"});
  // Mode 2 without any start-up entry: never stopped.
  Utility& wpnt511 = Place("WPNT511.exe", "dummy_program");
  const pid_t wpnt511_pid = Run(wpnt511);
  // A registry record of mode 3 (wait 500), from the user's Run key.
  Utility& suspended = Place("SUSPEND.exe", "dummy_program_suspend");
  RunValue(RegRoot::kCurrentUser, "Suspend", Quoted(suspended) + " --record=" + suspended.record.string());
  const pid_t suspended_pid = Run(suspended);
  // Services: one runs, one does not.
  service_.SetServiceActive("WUSB54GPSVC", true);

  CUtilityControl control(platform::WinVersion::kXP);
  UtilityRecord record;
  record.dwProcessStopMode = UtilityRecord::kSuspend;
  record.szStopProcess = "SUSPEND.exe";
  record.szStopFileDescription = "Test Suspended Utility";
  record.dwWaitAfterRecv = 500;
  control.registry().push_back(record);

  int stopped = -1, wait = -1, cycle = -1;
  ASSERT_EQ(control.ProcessControl(0, &stopped, &wait, &cycle), 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(WaitFor([&] { return !Alive(wn511t_pid) && !Alive(wgm511_pid) && !Alive(gcc_pid); }));
  EXPECT_EQ(gcc.Lines("closed ").size(), 1u);  // asked to close, not killed
  EXPECT_TRUE(WaitFor([&] { return ProcessState(suspended_pid) == 'T'; }));
  EXPECT_TRUE(Alive(wpnt511_pid));
  EXPECT_TRUE(Alive(wpc300n_pid));
  ASSERT_EQ(ServiceCalls(proto::kSCStopService).size(), 1u);
  EXPECT_EQ(ServiceCalls(proto::kSCStopService)[0].texts, std::vector<std::string>{"WUSB54GPSVC"});

  ASSERT_EQ(control.ProcessControl(1, &stopped, &wait, &cycle), 1);
  EXPECT_EQ(wait, 6000);  // the longest of 6000 and 500
  EXPECT_EQ(cycle, 0);    // QCTRAY.EXE was started again
  EXPECT_TRUE(WaitFor([&] { return ProcessState(suspended_pid) != 'T'; }));
  // Each started again as its entry starts it, with its parameters.
  EXPECT_TRUE(WaitFor([&] { return wn511t.Lines("start ").size() == 2; }));
  EXPECT_EQ(wn511t.Lines("start ").back(),
            "start " + std::to_string(wn511t.LastPid()) + " --record=" + wn511t.record.string() + " -tray /min");
  EXPECT_TRUE(WaitFor([&] { return wgm511.Lines("start ").size() == 2; }));
  EXPECT_NE(wgm511.Lines("start ").back().find(" --autostart"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return qctray.Lines("start ").size() == 2 && gcc.Lines("start ").size() == 2; }));
  EXPECT_EQ(wpc300n.Lines("start ").size(), 1u);
  EXPECT_EQ(wpnt511.Lines("start ").size(), 1u);
  ASSERT_EQ(ServiceCalls(proto::kSCStartService).size(), 1u);
  EXPECT_EQ(ServiceCalls(proto::kSCStartService)[0].texts, std::vector<std::string>{"WUSB54GPSVC"});

  // Only what this run stopped is started, once.
  ASSERT_EQ(control.ProcessControl(1, &stopped, &wait, &cycle), 1);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(cycle, 1);
  EXPECT_EQ(ServiceCalls(proto::kSCStartService).size(), 1u);
  EXPECT_EQ(control.ProcessControl(2, nullptr, nullptr, nullptr), 0);
}

// A program of the table's name that belongs to another user is never touched.
TEST_F(ProcessControlTest, AnotherUsersUtilityIsNeverSignalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Utility& wn511t = Place("WN511T.exe", "dummy_program_netgear");
  RunValue(RegRoot::kLocalMachine, "Netgear", Quoted(wn511t));
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  testing::ChildProcess stranger([&] {
    if (::setresgid(4321, 4321, 4321) != 0 || ::setresuid(4321, 4321, 4321) != 0) return 90;
    char* argv[] = {const_cast<char*>(wn511t.program.c_str()), nullptr};
    ::execv(wn511t.program.c_str(), argv);
    return 91;
  });
  platform::CProcessList list;
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      if (fs::read_symlink(e.path() / "exe", ec) == wn511t.program) return true;
    }
    return false;
  }));
  CUtilityControl control(platform::WinVersion::kXP);
  int stopped = -1;
  control.ProcessControl(0, &stopped, nullptr, nullptr);
  EXPECT_EQ(stopped, 0);
  int wait = -1, cycle = -1;
  control.ProcessControl(1, nullptr, &wait, &cycle);
  EXPECT_EQ(wn511t.Lines("start ").size(), 0u);  // the stranger keeps running; nothing is started
  stranger.Kill();
}

// Windows Vista and later: only the connection manager's two windows and its service.
TEST_F(ProcessControlTest, FromVistaOnTheTwoWindowsAndTheService) {
  testing::Xvfb xvfb({"640x480x24"});
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  Utility& icon = Place("ACWLIcon.exe", "dummy_program_acwlicon");
  Utility& gui = Place("ACMainGUI.exe", "dummy_program_acmaingui");
  Utility& wn511t = Place("WN511T.exe", "dummy_program_netgear");
  RunValue(RegRoot::kLocalMachine, "Netgear", Quoted(wn511t));
  const pid_t icon_pid = Run(icon, {"--class=#32770"});
  const pid_t gui_pid = Run(gui, {"--class=ACMainGUIMainFrameWnd"});
  const pid_t wn511t_pid = Run(wn511t);
  service_.SetServiceActive("AcSvc", true);

  CUtilityControl control(platform::WinVersion::k7);
  int stopped = -1, wait = -1, cycle = -1;
  ASSERT_EQ(control.ProcessControl(0, &stopped, &wait, &cycle), 1);
  EXPECT_TRUE(WaitFor([&] { return !Alive(icon_pid) && !Alive(gui_pid); }));
  EXPECT_EQ(icon.Lines("closed ").size(), 1u);
  EXPECT_EQ(gui.Lines("closed ").size(), 1u);
  EXPECT_TRUE(Alive(wn511t_pid));
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(cycle, 1);
  ASSERT_EQ(ServiceCalls(proto::kSCStopService).size(), 1u);
  EXPECT_EQ(ServiceCalls(proto::kSCStopService)[0].texts, std::vector<std::string>{"AcSvc"});

  ASSERT_EQ(control.ProcessControl(1, &stopped, &wait, &cycle), 1);
  EXPECT_EQ(cycle, 1);  // always reset on these systems
  EXPECT_EQ(wait, 0);
  ASSERT_EQ(ServiceCalls(proto::kSCStartService).size(), 1u);
  EXPECT_EQ(ServiceCalls(proto::kSCStartService)[0].texts, std::vector<std::string>{"AcSvc"});
  EXPECT_EQ(icon.Lines("start ").size(), 1u);  // the windows are not started again
}

// A program that is found only by a start-up entry of the wrong program, or whose description
// differs, is not the utility.
TEST_F(ProcessControlTest, StartUpEntriesCountOnlyForTheRightProgram) {
  Utility& wn511t = Place("WN511T.exe", "dummy_program_netgear");
  Utility& plain = Place("WUSB600N.exe", "dummy_program");
  RunValue(RegRoot::kLocalMachine, "Netgear", wn511t.program.string() + " -tray");
  Autostart("plain.desktop", "WUSB600N.exe --tray");  // no folder: the file is not looked for
  std::string path, parameters, shortcut;
  EXPECT_EQ(GetProcessPathFromStartUpPath("wn511t.EXE", "Netgear Client Utility", &path, &parameters, &shortcut), 1);
  EXPECT_EQ(path, wn511t.program.string());
  EXPECT_EQ(parameters, "-tray");
  EXPECT_EQ(shortcut, "");
  EXPECT_EQ(GetProcessPathFromStartUpPath("WN511T.exe", "Other Utility", &path, &parameters, &shortcut), 0);
  // Without a version record only an empty description matches.
  EXPECT_EQ(GetProcessPathFromStartUpPath("WUSB600N.exe", "", &path, &parameters, &shortcut), 1);
  EXPECT_EQ(path, "WUSB600N.exe");
  EXPECT_EQ(shortcut, (root_.path() / "config/autostart/plain.desktop").string());
  EXPECT_EQ(GetProcessPathFromStartUpPath("WUSB600N.exe", "x", &path, &parameters, &shortcut), 0);
  EXPECT_EQ(GetProcessPathFromStartUpPath("absent.exe", "", &path, &parameters, &shortcut), 0);
  (void)plain;
}

}  // namespace
}  // namespace airhop
