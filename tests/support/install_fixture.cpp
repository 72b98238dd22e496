/*
 * Sets up a root-only test machine for the installer. The constructor moves the test into its own
 * mount namespace with a throwaway overlay on /etc and makes the process a child subreaper. It
 * builds a temporary system root holding the key's files, a drive map, and the medium copied into
 * the desktop user's temporary folder, and can start a supervisor. RunInstaller forks the
 * installer with a fixed environment, waits for it until a deadline, then waits for any copy of it
 * the fixture adopted. Processes are found by reading /proc; EndProcesses, run on destruction,
 * kills what the fixture started while sparing the supervisor, its services and the FUSE servers.
 */
#include "tests/support/install_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "setup/engine/install_paths.h"
#include "setup/launcher/key_launcher.h"
#include "tests/support/no_session_bus.h"
#include "tests/support/whole_file.h"

namespace airhop::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kKeyVolume[] = "media/AIRHOP_KEY";
constexpr char kAppFolder[] = "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";



bool WriteDword(const fs::path& file, std::uint32_t value) {
  // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                         static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes, 4);
  // True only when both the open and the write succeeded.
  return static_cast<bool>(out);
}

// The parent and the command name of a process, from /proc/<pid>/stat.
bool ParentAndName(pid_t pid, pid_t* parent, std::string* name) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  // The name lies between the first '(' and the last ')', since a command name may itself hold
  // parentheses; after ") " come the state letter and the parent pid. For "42 (a) b) S 1 ..." the
  // name is "a) b", the state S and the parent 1.
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return false;
  *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  rest >> state >> *parent;
  // False when no parent pid could be parsed.
  return static_cast<bool>(rest);
}

std::string ExeOf(pid_t pid) {
  std::error_code ec;
  // Empty when the link cannot be read, as for a kernel thread or a process that has already gone.
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only entries whose whole name is a positive number are processes; "self" or "1a" are
    // skipped.
    if (end != e->d_name && *end == '\0' && pid > 0) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

// Children of this process named `name` (adopted ones included).
std::vector<pid_t> ChildrenNamed(const std::string& name) {
  std::vector<pid_t> out;
  for (pid_t pid : AllProcesses()) {
    pid_t parent = 0;
    std::string comm;
    // An empty name matches every child.
    if (ParentAndName(pid, &parent, &comm) && parent == ::getpid() && (name.empty() || comm == name)) {
      out.push_back(pid);
    }
  }
  return out;
}

// Waits, bounded, for a child; its exit code, or -1 (killed when it did not end in time).
int WaitChild(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives -1 as well.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // EINTR is retried; ECHILD and other errors give -1 at once.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool CopyFolder(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  // The target is removed first, so the copy replaces an earlier copy rather than merging into it.
  fs::remove_all(to, ec);
  fs::create_directories(to.parent_path(), ec);
  // copy_symlinks copies links as links, not the files they point to.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) *error = "copying " + from.string() + ": " + ec.message();
  return !ec;
}

// Gives a folder tree to a user, as files that user made would be.
void GiveTo(const fs::path& folder, uid_t uid) {
  ::lchown(folder.c_str(), uid, uid);
  // lchown changes links themselves, not their targets; errors are ignored, and the walk stops at
  // its first error.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ::lchown(it->path().c_str(), uid, uid);
  }
}

}  // namespace

// The media folder is a sibling of the binaries' folder.
fs::path InstallFixture::BuiltMedia() { return BinDir().parent_path() / "media"; }

fs::path InstallFixture::KeyRoot() const { return root() / kKeyVolume; }
fs::path InstallFixture::KeyAppFolder() const { return KeyRoot() / kAppFolder; }
fs::path InstallFixture::MediaFolder() const {
  // That is <root>/tmp/airhop-<test user's uid>/<kDataTempName>.
  return root() / "tmp" / ("airhop-" + std::to_string(kInstallTestUser)) / setup::kDataTempName;
}
fs::path InstallFixture::Installer() const { return MediaFolder() / setup::kInstallerProgram; }
fs::path InstallFixture::RuntimeFolder() const { return root() / "run/user" / std::to_string(kInstallTestUser); }

bool InstallFixture::EnterMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    error_ = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    return false;
  }
  // Without making every mount private, the tmpfs and overlay mounts below could propagate to the
  // host through a shared root.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error_ = std::string("mounts not made private: ") + std::strerror(errno);
    return false;
  }
  std::string pattern = (fs::temp_directory_path() / "airhop-etc-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "no folder for the overlay";
    return false;
  }
  overlay_ = pattern;
  // The upper and work folders on a tmpfs of their own: an overlay refuses them on some file systems.
  if (::mount("tmpfs", overlay_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
    error_ = std::string("no tmpfs for the overlay: ") + std::strerror(errno);
    return false;
  }
  fs::create_directories(overlay_ / "upper");
  fs::create_directories(overlay_ / "work");
  ::chmod((overlay_ / "upper").c_str(), 0755);
  const std::string options =
      "lowerdir=/etc,upperdir=" + (overlay_ / "upper").string() + ",workdir=" + (overlay_ / "work").string();
  // Writes to /etc land in the upper folder, which EtcChanges lists, and vanish with the tmpfs.
  if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
    error_ = std::string("no overlay on /etc: ") + std::strerror(errno);
    return false;
  }
  etc_mounted_ = true;
  return true;
}

bool InstallFixture::MakeDesktopSession() {
  const fs::path runtime = RuntimeFolder();
  const passwd* user = ::getpwuid(kInstallTestUser);
  // Without a password entry, the group is taken equal to the uid.
  const gid_t group = user != nullptr ? user->pw_gid : kInstallTestUser;
  std::error_code ec;
  fs::create_directories(runtime, ec);
  if (ec || ::chown(runtime.c_str(), kInstallTestUser, group) != 0 || ::chmod(runtime.c_str(), 0700) != 0 ||
      !MakeSilentSessionBus(runtime, kInstallTestUser)) {
    error_ = "no session for the desktop user in " + runtime.string();
    return false;
  }
  return true;
}

InstallFixture::InstallFixture(MachineOptions machine) {
  if (::geteuid() != 0) {
    error_ = "installing needs root";
    return;
  }
  if (!EnterMountNamespace()) return;
  // The copy "/autorun" starts, and the main program the installer starts as the desktop user,
  // would otherwise go to init: adopted, they are waited for and ended by the fixture.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string pattern = (fs::temp_directory_path() / "airhop-outside-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) outside_ = pattern;
  root_ = std::make_unique<TempSysRoot>();
  ::chmod(root().c_str(), 0755);
  fs::create_directories(root() / "tmp");
  ::chmod((root() / "tmp").c_str(), 01777);
  if (!MakeDesktopSession()) return;

  if (!fs::is_regular_file(BuiltMedia() / "medium" / setup::kInstallerProgram)) {
    error_ = "no built medium in " + BuiltMedia().string() + " (target airhop_media)";
    return;
  }
  if (!CopyFolder(BuiltMedia() / "key", KeyRoot(), &error_)) return;
  // The drive map starts with the key present; the key's files are a plain copy until
  // MountKeyImage puts the FAT image in their place.
  if (!WriteDriveMap(true)) return;
  if (!PlaceMedium(BuiltMedia() / "medium")) return;

  // Without a supervisor, construction ends here with no error.
  if (!machine.supervisor) return;
  supervisor_ = std::make_unique<SupervisorProcess>();
  if (!supervisor_->ok()) error_ = "the supervisor did not start";
}

InstallFixture::~InstallFixture() {
  // Processes go first, so nothing still uses the mounts. The FAT mount goes before the sysroot it
  // sits in, and /etc before the tmpfs that holds its upper folder.
  EndProcesses();
  supervisor_.reset();
  EndProcesses();  // what the supervisor's end left behind
  fat_key_.reset();
  root_.reset();
  if (etc_mounted_) ::umount2("/etc", MNT_DETACH);
  if (!overlay_.empty()) {
    ::umount2(overlay_.c_str(), MNT_DETACH);
    ::rmdir(overlay_.c_str());
  }
  std::error_code ec;
  if (!outside_.empty()) fs::remove_all(outside_, ec);
}

void InstallFixture::EndProcesses() {
  const pid_t keep = supervisor_ ? supervisor_->pid() : -1;
  // The trailing slash keeps a sibling folder such as "<root>2" from counting as inside the root.
  const std::string below = root_ ? root().string() + "/" : std::string();
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> ended;
    for (pid_t pid : AllProcesses()) {
      // The key's FUSE servers must outlive this pass; they end with fat_key_.
      if (pid == keep || pid == ::getpid() || Serves(pid)) continue;
      pid_t parent = 0;
      std::string comm;
      if (!ParentAndName(pid, &parent, &comm)) continue;
      const std::string exe = ExeOf(pid);
      // A process is the fixture's when it is a child of this process (adopted ones included) or
      // runs a program from inside the sysroot.
      const bool ours = parent == ::getpid() || (!below.empty() && exe.rfind(below, 0) == 0);
      // The supervisor's services are its own to stop, and so is a service's copy of itself that
      // runs no other program: in a sanitizer build, the thread that holds the service still while
      // it is checked for leaks on its way out. Killed, it left the service waiting for it until
      // the supervisor's stop time-out killed the service as well, unchecked.
      if (!ours || (keep > 0 && parent == keep)) continue;
      pid_t grandparent = 0;
      std::string parent_comm;
      if (keep > 0 && ParentAndName(parent, &grandparent, &parent_comm) && grandparent == keep && exe == ExeOf(parent))
        continue;
      ::kill(pid, SIGKILL);
      ended.push_back(pid);
    }
    // Killed children are reaped without waiting; for processes that are not children, waitpid
    // just fails.
    for (pid_t pid : ended) ::waitpid(pid, nullptr, WNOHANG);
    for (pid_t pid : ChildrenNamed("")) {
      // Every remaining child is waited for, up to ten seconds each, and killed when it overstays.
      if (pid != keep && !Serves(pid)) WaitChild(pid, 10000);
    }
    // At most three rounds, because a killed process's children are adopted afterwards; a round
    // that killed nothing ends the loop.
    if (ended.empty()) break;
  }
}

bool InstallFixture::MountKeyImage() {
  std::error_code ec;
  // The copied key's files are removed so that the image is mounted on an empty folder.
  fs::remove_all(KeyRoot(), ec);
  fs::create_directories(KeyRoot(), ec);
  const passwd* user = ::getpwuid(kInstallTestUser);
  fat_key_ = std::make_unique<FatKeyMount>(BuiltMedia() / "airhop-key.img", KeyRoot(),
                                           FatMountOptions{kInstallTestUser, user != nullptr ? user->pw_gid : kInstallTestUser});
  if (!fat_key_->ok()) error_ = fat_key_->error();
  return fat_key_->ok();
}

bool InstallFixture::WriteDriveMap(bool key) {
  const fs::path map = root() / "run/airhop/drives";
  fs::create_directories(map.parent_path());
  // Whole or not at all, for the programs that watch it.
  const fs::path next = map.string() + ".new";
  {
    // Written beside the map and renamed over it, so a reader sees the old map or the new one,
    // never a partial file.
    std::ofstream out(next);
    out << "C: " << root().string() << " fixed\n";
    // Without the key, only drive C, the sysroot, is listed.
    if (key) out << "E: " << KeyRoot().string() << " removable usb=1-2\n";
    if (!out.flush()) {
      error_ = "the drive map not written";
      return false;
    }
  }
  ::chmod(next.c_str(), 0644);
  std::error_code ec;
  fs::rename(next, map, ec);
  if (ec) error_ = "the drive map not written: " + ec.message();
  return !ec;
}

bool InstallFixture::PullKey() {
  if (!WriteDriveMap(false)) return false;
  // With no image mounted (fat_key_ null), the copied key files stay in place and only the map
  // changes.
  if (fat_key_) fat_key_->Unmount();
  return true;
}

bool InstallFixture::PlugInKey() {
  if (!WriteDriveMap(true)) return false;
  if (fat_key_ && !fat_key_->Mount()) {
    error_ = fat_key_->error();
    return false;
  }
  return true;
}

bool InstallFixture::Serves(pid_t pid) const {
  if (!fat_key_) return false;
  for (pid_t server : fat_key_->servers()) {
    if (server == pid) return true;
  }
  return false;
}

bool InstallFixture::PlaceMedium(const fs::path& medium, std::uint32_t version, std::uint32_t sub_version) {
  const fs::path folder = MediaFolder();
  fs::create_directories(folder.parent_path());
  ::chmod(folder.parent_path().c_str(), 0700);
  if (!CopyFolder(medium, folder, &error_)) return false;
  // The launcher copies the key's version files into the medium's data folder.
  fs::path data = folder / setup::kDataFolder;
  // A folder whose name, in capitals, equals kDataFolder is used in its own spelling; otherwise a
  // folder named kDataFolder is created.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == setup::kDataFolder) data = entry.path();
  }
  fs::create_directories(data);
  std::error_code ec;
  for (const char* name : {"AHVer", "AHSubVer", "AHAUVer"}) {
    // Copy errors are ignored, so a version file missing from the key leaves the medium's own, if
    // it has one.
    fs::copy_file(KeyAppFolder() / name, data / name, fs::copy_options::overwrite_existing, ec);
  }
  // A version of 0 keeps the copied files; any other writes both AHVer and AHSubVer.
  if (version != 0 && !WriteDword(data / "AHVer", version)) return false;
  if (version != 0 && !WriteDword(data / "AHSubVer", sub_version)) return false;
  ::chmod(folder.c_str(), 0700);
  // The whole per-user temporary folder goes to the test user, as files that user made would be.
  GiveTo(folder.parent_path(), kInstallTestUser);
  return true;
}

InstallerRun InstallFixture::RunInstaller(const std::vector<std::string>& arguments, const InstallerOptions& options,
                                          const fs::path& program_in) {
  InstallerRun run;
  const fs::path program = program_in.empty() ? Installer() : program_in;
  const fs::path log = outside_ / "dialogs.log";
  const fs::path errors = outside_ / "stderr.log";
  std::error_code ec;
  fs::remove(log, ec);
  fs::remove(errors, ec);

  // The environment is built from scratch: only these variables, the two passed through below, and
  // options.environment reach the program.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "AIRHOP_SYSROOT=" + root().string(),
                                  "AIRHOP_WINVER=" + options.windows_version,
                                  std::string("AIRHOP_WIN64=") + (options.win64 ? "1" : "0"), "LANG=C.UTF-8",
                                  "HOME=/root"};
  if (!options.answers.empty()) {
    env.push_back("AIRHOP_INSTALLER_ANSWERS=" + options.answers);
    env.push_back("AIRHOP_INSTALLER_LOG=" + log.string());
  }
  if (options.short_waits) env.push_back("AIRHOP_SETUP_SHORT_WAITS=1");
  if (options.desktop_uid) env.push_back("PKEXEC_UID=" + std::to_string(*options.desktop_uid));
  if (!options.display.empty()) env.push_back("DISPLAY=" + options.display);
  if (!options.xauthority.empty()) env.push_back("XAUTHORITY=" + options.xauthority);
  env.push_back(std::string(kSessionBusVariable) + "=" + NoSessionBus(outside_));
  for (const char* pass : {"AIRHOP_TEST_NETWORK", "AIRHOP_BIN_DIR"}) {
    if (const char* value = ::getenv(pass)) env.push_back(std::string(pass) + "=" + value);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());

  std::vector<std::string> args = {program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // argv and envp are built before the fork, so the child does no allocation between fork and
  // exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The originals close at exec, while their dup2 copies on 0, 1 and 2 stay open.
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (err >= 0) ::dup2(err, 2);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    // The program runs from its own folder, so paths relative to it resolve there.
    if (::chdir(program.parent_path().c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  // While the program runs, its copy is its child and is reaped by it when it ends first; a copy
  // that outlives it is adopted here once the program ended, and waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  int status = 0;
  for (;;) {
    // The scan runs while the program is alive, because a copy that the program reaps before it
    // ends cannot be found afterwards.
    if (!run.copy_started) {
      for (pid_t other : AllProcesses()) {
        pid_t parent = 0;
        std::string comm;
        if (!ParentAndName(other, &parent, &comm) || parent != pid || comm != setup::kInstallerProgram) continue;
        // A child forked to run a helper carries the program's name until it executes the helper:
        // the copy runs from another folder.
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec);
        // A forked child still running the program's own file is not counted; one running a file
        // of the same name from another folder is.
        run.copy_started = run.copy_started || (!ec && exe != program && exe.filename() == setup::kInstallerProgram);
      }
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // exit_code is -1 in this case.
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      break;
    }
    if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      // A zero timeout kills the program at once unless it has just ended, and a kill gives -1.
      run.exit_code = WaitChild(pid, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Copies still alive when the program ended were adopted by this subreaper; each is waited for
  // with the run's timeout, and a child running the program itself is skipped.
  for (pid_t copy : ChildrenNamed(setup::kInstallerProgram)) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(copy) + "/exe", ec) == program) continue;
    run.copy_started = true;
    run.copy_exit_code = WaitChild(copy, options.timeout_ms);
  }
  run.dialogs = ReadWholeFile(log);
  run.errors = ReadWholeFile(errors);
  return run;
}

std::vector<std::string> InstallFixture::EtcChanges() const {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path upper = overlay_ / "upper";
  // Each file or folder created or changed under /etc, relative to it, such as "passwd"; deleted
  // files show up too, as overlay whiteouts.
  for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(upper).string());
  }
  return out;
}

std::vector<InstallFixture::Adopted> InstallFixture::AdoptedChildren(const std::string& name) const {
  std::vector<Adopted> out;
  const pid_t supervisor = supervisor_ ? supervisor_->pid() : -1;
  for (pid_t pid : ChildrenNamed(name)) {
    // The supervisor is a child of this process but not one the tests look for.
    if (pid == supervisor) continue;
    Adopted child;
    child.pid = pid;
    pid_t parent = 0;
    ParentAndName(pid, &parent, &child.name);
    child.uids = UserIds(pid);
    std::error_code ec;
    child.exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // 'Z' after ") " marks a zombie, ended but not yet reaped; its exe link no longer resolves, so
    // it is cleared.
    child.ended = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (child.ended) child.exe.clear();
    out.push_back(std::move(child));
  }
  return out;
}

void InstallFixture::EndChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  WaitChild(pid, 30000);  // killed when it does not end in time
}

std::vector<pid_t> InstallFixture::ProcessesRunning(const fs::path& program) {
  std::vector<pid_t> out;
  for (pid_t pid : AllProcesses()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // A program whose file was replaced shows its exe link with " (deleted)" appended, so it no
    // longer matches.
    if (!ec && exe == program) out.push_back(pid);
  }
  return out;
}

std::vector<uid_t> InstallFixture::UserIds(pid_t pid) {
  std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The "Uid:" line lists the real, effective, saved and filesystem uids, in that order.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    std::vector<uid_t> out;
    uid_t id = 0;
    while (ids >> id) out.push_back(id);
    return out;
  }
  // Empty when the process is gone or its status has no such line.
  return {};
}

}  // namespace airhop::testing
