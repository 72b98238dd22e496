// The key's way onto a PC, through the real programs of the built medium: the key launcher, run by
// the desktop user from the key's folder, unpacks the installer and starts it with "/autorun"; the
// installer copies itself and its copy asks pkexec (the test's stand-in) for root; the elevated copy
// installs in a fresh root. And the way off again: the uninstaller, started as an administrator
// starts it, leaves the root as it was apart from what stays on purpose.
#include <dlfcn.h>
#include <fcntl.h>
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

#include "app/settings/product_keys.h"
#include "outside/firewall/firewall_model.h"
#include "outside/firewall/tr_ahfw7.h"
#include "platform/core/text.h"
#include "platform/registry/reg_key.h"
#include "platform/services/scm_client.h"
#include "setup/engine/install_paths.h"
#include "setup/installer/installer_app.h"
#include "setup/launcher/key_launcher.h"
#include "setup/uninstaller/uninstaller_app.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pkexec_stand_in.h"
#include "tests/support/tree_snapshot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using airhop::testing::InstallFixture;
using airhop::testing::PkexecStandIn;
using Clock = std::chrono::steady_clock;

constexpr uid_t kUser = airhop::testing::kInstallTestUser;
constexpr char kDialogs[] = "chain-dialogs.log";

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// The key's chain ends when no installer, elevator or uninstaller process of it is left: each is
// reaped here once it ends, and what it started is then this process's child already.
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
}

struct Launch {
  int exit_code = -1;
  bool chain_ended = false;
  std::string dialogs;
  std::string errors;
};

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing and switching to the desktop user need root";
    // Before the fixture: both enter a mount namespace, which a process with threads cannot.
    pkexec_ = std::make_unique<PkexecStandIn>();
    ASSERT_TRUE(pkexec_->ok()) << pkexec_->failure();
    fixture_ = std::make_unique<InstallFixture>();
    ASSERT_TRUE(fixture_->ok()) << fixture_->error();
    // The desktop user's own folder, where its registry (HKCU) lives.
    const fs::path home = root() / ("home/" + std::to_string(kUser));
    fs::create_directories(home / ".config");
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown((home / ".config").c_str(), kUser, kUser), 0);
    // What the launcher unpacks is its own: nothing placed beforehand.
    fs::remove_all(fixture_->MediaFolder());
  }

  const fs::path& root() const { return fixture_->root(); }
  std::vector<std::vector<std::string>> ElevatorCalls() const { return PkexecStandIn::Calls(root()); }
  fs::path SetupCopy() const { return root() / ("tmp/airhop-" + std::to_string(kUser)) / kTempCopyName / kInstallerProgram; }

  // The launcher from the key's folder as the desktop user, with the dialogs' answers; waits for it
  // and for everything it started, except the main program.
  Launch RunLauncher(const std::vector<std::string>& arguments, const std::string& answers) {
    return Run(fixture_->KeyAppFolder() / "KVP_AHSet.exe", arguments, answers, kUser);
  }

  // `program` as the user `as` (root when 0), in the test's root; its exit code, the dialogs shown by
  // it and by what it started, and their standard error.
  Launch Run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& answers,
             uid_t as) {
    Launch launch;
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
      if (pw == nullptr) return launch;
      gid = pw->pw_gid;
      int count = static_cast<int>(groups.size());
      if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) return launch;
      groups.resize(static_cast<std::size_t>(count));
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
    launch.dialogs = Read(log);
    launch.errors = Read(errors);
    return launch;
  }

  // `program` as root, as an administrator starts it from a terminal, with the dialogs' answers;
  // waits for it and for the copy it hands the work to.
  Launch RunAsAdministrator(const fs::path& program, const std::vector<std::string>& arguments,
                            const std::string& answers) {
    return Run(program, arguments, answers, 0);
  }

  // The main program the installer started as the desktop user, ended as the user would close it,
  // so that the next run does not find its mutex.
  void EndMainProgram() {
    for (pid_t pid : InstallFixture::ProcessesRunning(InstallPaths::InstallDir() / kMainProgram)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::unique_ptr<PkexecStandIn> pkexec_;
  std::unique_ptr<InstallFixture> fixture_;
};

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
    EXPECT_EQ(launch.dialogs, "");
  }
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

}  // namespace
}  // namespace airhop::setup
