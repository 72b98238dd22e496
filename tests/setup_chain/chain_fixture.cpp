#include "tests/setup_chain/chain_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/settings/product_keys.h"
#include "platform/registry/reg_key.h"
#include "setup/engine/install_paths.h"
#include "setup/installer/installer_app.h"
#include "setup/launcher/key_launcher.h"
#include "setup/uninstaller/uninstaller_app.h"

namespace airhop::setup::chain_testing {

namespace fs = std::filesystem;
using airhop::testing::InstallFixture;
using airhop::testing::PkexecStandIn;
using Clock = std::chrono::steady_clock;

namespace {

// A small file of /proc, read with plain system calls: a stream throws when the process is gone
// between the open and the read.
std::string ReadProc(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The name the kernel keeps for a process (its program's file name, cut at 15 characters).
std::string ProcessName(pid_t pid) {
  std::string name = ReadProc("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// This process's children (the test process adopts its descendants: the fixture is a subreaper).
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadProc(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

}  // namespace

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitForTheChain(int timeout_s) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (Clock::now() < deadline) {
    bool any = false;
    for (pid_t pid : Children()) {
      const std::string name = ProcessName(pid);
      if (name != kInstallerProgram && name != "env" && name != "pkexec" && name != "KVP_AHSet.exe" &&
          name != kUninstallerProgram) {
        continue;
      }
      any = true;
      ::waitpid(pid, nullptr, WNOHANG);
    }
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::uint32_t InstalledVersion() {
  platform::RegKey key;
  std::uint32_t version = 0;
  if (key.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyRead) != platform::kRegOk) return 0;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(regvalue::kVersion, &type, &data) != platform::kRegOk || data.size() != 4) return 0;
  std::memcpy(&version, data.data(), 4);
  return version;
}

void SetInstalledVersion(std::uint32_t version) {
  platform::RegKey key;
  ASSERT_EQ(key.Open(platform::RegRoot::kLocalMachine, kProductParentKeyPath, platform::kKeyAllAccess), platform::kRegOk);
  ASSERT_EQ(key.SetValue(regvalue::kVersion, platform::kRegDword, &version, 4), platform::kRegOk);
  // The uninstall entry's too, as an installation of that version writes it (its decimal digits
  // read as hexadecimal, times 0x10000: 126 is 0x1260000), for who cannot read the product's key.
  platform::RegKey entry;
  ASSERT_EQ(entry.Open(platform::RegRoot::kLocalMachine, kUninstallKeyPath, platform::kKeyAllAccess), platform::kRegOk);
  const auto coded = static_cast<std::uint32_t>(std::stoul(std::to_string(version) + "0000", nullptr, 16));
  ASSERT_EQ(entry.SetValue("Version", platform::kRegDword, &coded, 4), platform::kRegOk);
}

void ChainTest::SetUp() {
  if (::geteuid() != 0) GTEST_SKIP() << "installing and switching to the desktop user need root";
  // Before the fixture: both enter a mount namespace, which a process with threads cannot.
  pkexec_ = std::make_unique<PkexecStandIn>();
  ASSERT_TRUE(pkexec_->ok()) << pkexec_->failure();
  fixture_ = std::make_unique<InstallFixture>(machine_);
  ASSERT_TRUE(fixture_->ok()) << fixture_->error();
  // The desktop user's own folder, where its registry (HKCU) lives.
  const fs::path home = root() / ("home/" + std::to_string(kUser));
  fs::create_directories(home / ".config");
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((home / ".config").c_str(), kUser, kUser), 0);
  // What the launcher unpacks is its own: nothing placed beforehand.
  fs::remove_all(fixture_->MediaFolder());
}

fs::path ChainTest::SetupCopy() const {
  return root() / ("tmp/airhop-" + std::to_string(kUser)) / kTempCopyName / kInstallerProgram;
}

pid_t ChainTest::Start(const fs::path& program, const std::vector<std::string>& arguments, const std::string& answers,
                       uid_t as, const std::vector<std::string>& environment) {
  const fs::path log = root() / kDialogs;
  const fs::path errors = fixture_->outside() / "chain-stderr.log";
  std::ofstream(log, std::ios::trunc).close();
  ::chmod(log.c_str(), 0666);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "AIRHOP_SYSROOT=" + root().string(),
                                  "AIRHOP_WINVER=7", "AIRHOP_WIN64=1", "AIRHOP_SETUP_SHORT_WAITS=1",
                                  "AIRHOP_INSTALLER_ANSWERS=" + answers, "AIRHOP_INSTALLER_LOG=" + log.string()};
  for (const char* pass : {"AIRHOP_TEST_NETWORK", "AIRHOP_BIN_DIR"}) {
    if (const char* value = std::getenv(pass)) env.push_back(std::string(pass) + "=" + value);
  }
  for (const std::string& added : environment) {
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(added);
  }
  std::vector<std::string> args = {program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The user's groups as a login would give them now: the suite's group once the installer added
  // the user to it.
  std::vector<gid_t> groups(64);
  gid_t gid = 0;
  if (as != 0) {
    const passwd* pw = ::getpwuid(as);
    if (pw == nullptr) return -1;
    gid = pw->pw_gid;
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) return -1;
    groups.resize(static_cast<std::size_t>(count));
    // A session that began before the installation: its groups are the user's own group only.
    if (!login_groups_) groups = {gid};
  }
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Everything the chain writes to its standard error ends up in the test's file.
    if (err >= 0) ::dup2(err, 2);
    if (as != 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(as) != 0)) {
      ::_exit(90);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(91);
  }
  if (err >= 0) ::close(err);
  return pid;
}

Launch ChainTest::Finish(pid_t pid) {
  Launch launch;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (pid > 0) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid && WIFEXITED(status)) launch.exit_code = WEXITSTATUS(status);
    if (got != 0) break;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  launch.chain_ended = WaitForTheChain(240);
  launch.dialogs = Read(root() / kDialogs);
  launch.errors = Read(fixture_->outside() / "chain-stderr.log");
  return launch;
}

void ChainTest::MakeTheSystemsOwnFolders() {
  for (const char* path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "SYSTEM\\CurrentControlSet\\Services",
                           "SOFTWARE\\Classes\\AppID", "SOFTWARE\\Classes\\CLSID"}) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::RegRoot::kLocalMachine, path, platform::kKeyAllAccess), platform::kRegOk) << path;
  }
  for (const fs::path& folder : {root() / "opt", root() / "etc/systemd/system", InstallPaths::WindowsDir() / "inf",
                                 InstallPaths::WindowsDir() / "system32/drivers", InstallPaths::ApplicationsDir()}) {
    fs::create_directories(folder);
  }
}

void ChainTest::EndMainProgram() {
  for (pid_t pid : InstallFixture::ProcessesRunning(InstallPaths::InstallDir() / kMainProgram)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace airhop::setup::chain_testing
