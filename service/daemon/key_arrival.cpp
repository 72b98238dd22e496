#include "service/daemon/key_arrival.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/sysroot.h"
#include "platform/drives/drive_map.h"
#include "platform/sync/named_mutex.h"
#include "service/daemon/console_user.h"
#include "service/daemon/session_environment.h"

namespace airhop::service {
namespace {

namespace fs = std::filesystem;

bool RootOnly(const fs::path& path, bool directory) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What arrives from a volume must never run a program others could have replaced: the refusal is
// the one thing the launcher reports, so an installation left unsafe can be found.
bool SafeToRun(const fs::path& path, bool directory) {
  if (RootOnly(path, directory)) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    std::fprintf(stderr, "KVP_AHSA: not started: %s is not root's alone\n", path.c_str());
  }
  return false;
}

}  // namespace

bool RunAsUser(const std::string& user, const fs::path& program, const std::vector<std::string>& arguments,
               const fs::path& folder, const std::vector<std::string>& extra_environment) {
  platform::Account account;
  if (!program.is_absolute() || !platform::LookUpAccount(user, &account)) return false;
  // Everything the child needs is prepared before the fork: after it only system calls run.
  std::vector<std::string> args{program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                                  "PATH=/usr/local/bin:/usr/bin:/bin"};
  const fs::path runtime = UserRuntimeFolder(account.uid);
  if (::access(runtime.c_str(), F_OK) == 0) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  if (const char* root = std::getenv("AIRHOP_SYSROOT"); root != nullptr && *root != '\0') {
    env.push_back(std::string("AIRHOP_SYSROOT=") + root);
  }
  // The sanitizers' options the supervisor passed on, so a sanitized build's programs report alike.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = folder.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // The grandchild runs the program, so the service never has to reap it.
    ::close(report[0]);
    if (::fork() != 0) ::_exit(0);
    platform::ExecAsAccount(account, {.folder = dir.c_str(), .argv = argv.data(), .envp = envp.data(), .report = report[1]});
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);  // nothing: exec closed the pipe
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

// How long a reading of the map may hold a caller that waits for it (the start, Check).
constexpr std::chrono::milliseconds kReadBound{5000};

bool MountedFor(const platform::Drive& drive, const platform::Account& account) {
  if (drive.uid_option && *drive.uid_option != account.uid) return false;
  return drive.media_user.empty() || drive.media_user == account.name;
}

KeyArrivalLauncher::KeyArrivalLauncher(const Parameters& parameters, platform::ipc::Server& loop)
    : parameters_(parameters), loop_(loop), reader_(std::make_unique<KeyDriveReader>()) {
  const fs::path map = platform::SysRoot::DrivesMap();
  platform::SysRoot::EnsureDir(map.parent_path(), 0755);
  loop_.Watch(reader_->notify_fd(), [this] {
    if (auto drives = reader_->Take()) Arrive(*drives);
  });
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ >= 0) {
    ::inotify_add_watch(inotify_fd_, map.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    loop_.Watch(inotify_fd_, [this, name = map.filename().string()] {
      // Only the map's own changes: the folder also holds the letters the readings keep.
      alignas(inotify_event) char events[4096];
      bool map_changed = false;
      for (ssize_t n; (n = ::read(inotify_fd_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && name == event->name) map_changed = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (map_changed) reader_->Request();
    });
  }
  // The mount table is always readable; a change shows as POLLPRI. The loop polls for readability,
  // so the table is watched through an epoll set that asks for that change alone.
  mounts_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  mounts_epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event change{};
  change.events = EPOLLPRI;
  change.data.fd = mounts_fd_;
  if (mounts_fd_ >= 0 && mounts_epoll_ >= 0 && ::epoll_ctl(mounts_epoll_, EPOLL_CTL_ADD, mounts_fd_, &change) == 0) {
    loop_.Watch(mounts_epoll_, [this] {
      epoll_event event{};
      (void)::epoll_wait(mounts_epoll_, &event, 1, 0);  // takes the change; the table is read afresh
      reader_->Request();
    });
  }
  // The keys present at the start count as arrived already; a reading that takes longer sets them
  // when it comes.
  if (auto drives = reader_->ReadNow(kReadBound)) {
    for (const platform::Drive& drive : *drives) present_.insert(std::string(1, drive.letter) + ":" + drive.root.string());
    baseline_ = true;
  }
}

KeyArrivalLauncher::~KeyArrivalLauncher() {
  if (inotify_fd_ >= 0) {
    loop_.Unwatch(inotify_fd_);
    ::close(inotify_fd_);
  }
  if (mounts_epoll_ >= 0) {
    loop_.Unwatch(mounts_epoll_);
    ::close(mounts_epoll_);
  }
  if (mounts_fd_ >= 0) ::close(mounts_fd_);
  loop_.Unwatch(reader_->notify_fd());
}

std::vector<std::string> KeyArrivalLauncher::Check() {
  const auto drives = reader_->ReadNow(kReadBound);
  return drives ? Arrive(*drives) : std::vector<std::string>{};
}

std::vector<std::string> KeyArrivalLauncher::Arrive(const KeyDriveReader::Drives& drives) {
  std::vector<std::string> started;
  const auto id_of = [](const platform::Drive& drive) { return std::string(1, drive.letter) + ":" + drive.root.string(); };
  if (!baseline_) {
    for (const platform::Drive& drive : drives) present_.insert(id_of(drive));
    baseline_ = true;
    return started;
  }
  // Every key seen counts as present, whoever it was mounted for: one that arrived while nobody, or
  // somebody else, was at the screen does not arrive again at the next change of the table.
  std::set<std::string> now;
  bool any_new = false;
  for (const platform::Drive& drive : drives) {
    now.insert(id_of(drive));
    any_new = any_new || present_.count(id_of(drive)) == 0;
  }
  if (!any_new) {
    present_ = std::move(now);
    return started;
  }
  // Asked at each arrival: the person at the screen changes with each switch of user. A volume
  // mounted for another account is theirs: it is no key of the person at the screen.
  const std::string user = ConsoleUser(parameters_.console_user);
  platform::Account account;
  const bool known = !user.empty() && platform::LookUpAccount(user, &account);
  std::vector<char> keys;
  std::vector<char> arrived;
  for (const platform::Drive& drive : drives) {
    if (!known || !MountedFor(drive, account)) continue;
    keys.push_back(drive.letter);
    if (present_.count(id_of(drive)) == 0) arrived.push_back(drive.letter);
  }
  present_ = std::move(now);
  if (arrived.empty()) return started;
  const fs::path folder = platform::SysRoot::InstallDir();
  if (!SafeToRun(folder, true)) return started;
  // The session's display, Wayland socket, authority and bus, from the user's own manager: each
  // session has its own, and the installation's display is only the first user's at install time.
  std::vector<std::string> manager;
  if (known) manager = ManagerEnvironment(account, UserRuntimeFolder(account.uid));
  if (!manager.empty()) {
    std::string names;  // the values stay out of the log
    for (const std::string& entry : manager) names += " " + entry.substr(0, entry.find('='));
    std::fprintf(stderr, "KVP_AHSA: the session's%s from the user's service manager\n", names.c_str());
  }
  const std::vector<std::string> environment = SessionEnvironment(manager, parameters_.display);
  for (char letter : arrived) {
    const std::string drive = std::string(1, letter) + ":";
    const fs::path guard = folder / "KVP_AHAD";
    if (SafeToRun(guard, false) && RunAsUser(user, guard, {drive}, folder, environment)) {
      started.push_back("KVP_AHAD " + drive);
    }
    if (keys.size() != 1) continue;
    // The main program's mutex: when it exists, or cannot be looked at, the program runs already.
    if (platform::NamedMutex::Exists(kMainProgramMutex)) continue;
    const fs::path main_program = folder / "KVP_AH";
    if (SafeToRun(main_program, false) &&
        RunAsUser(user, main_program, {"/DEV_ARRVAL", "/DRIVE", drive}, folder, environment)) {
      started.push_back("KVP_AH /DEV_ARRVAL /DRIVE " + drive);
    }
  }
  return started;
}

}  // namespace airhop::service
