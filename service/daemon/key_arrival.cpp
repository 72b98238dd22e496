#include "service/daemon/key_arrival.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/sysroot.h"
#include "platform/drives/drive_map.h"
#include "platform/process/run_as_user.h"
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

// How long a reading of the map may hold a caller that waits for it (the start, Check).
constexpr std::chrono::milliseconds kReadBound{5000};

bool MountedFor(const platform::Drive& drive, const platform::Account& account) {
  if (drive.uid_option && *drive.uid_option != account.uid) return false;
  return drive.media_user.empty() || drive.media_user == account.name;
}

KeyArrivalLauncher::KeyArrivalLauncher(const Parameters& parameters, platform::ipc::Server& loop, WorkPool* pool)
    : parameters_(parameters), loop_(loop), pool_(pool), reader_(std::make_unique<KeyDriveReader>()) {
  const fs::path map = platform::SysRoot::DrivesMap();
  platform::SysRoot::EnsureDir(map.parent_path(), 0755);
  loop_.Watch(reader_->notify_fd(), [this] {
    if (auto drives = reader_->Take()) Changed(*drives);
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

std::optional<KeyArrivalLauncher::Arrival> KeyArrivalLauncher::Arrivals(const KeyDriveReader::Drives& drives) {
  const auto id_of = [](const platform::Drive& drive) { return std::string(1, drive.letter) + ":" + drive.root.string(); };
  if (!baseline_) {
    for (const platform::Drive& drive : drives) present_.insert(id_of(drive));
    baseline_ = true;
    return std::nullopt;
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
    return std::nullopt;
  }
  // Asked at each arrival: the person at the screen changes with each switch of user. A volume
  // mounted for another account is theirs: it is no key of the person at the screen.
  const std::string user = ConsoleUser(parameters_.console_user);
  Arrival arrival;
  const bool known = !user.empty() && platform::LookUpAccount(user, &arrival.user);
  std::size_t keys = 0;
  for (const platform::Drive& drive : drives) {
    if (!known || !MountedFor(drive, arrival.user)) continue;
    ++keys;
    if (present_.count(id_of(drive)) == 0) arrival.letters.push_back(drive.letter);
  }
  present_ = std::move(now);
  if (arrival.letters.empty()) return std::nullopt;
  arrival.only_key = keys == 1;
  arrival.display = parameters_.display;
  return arrival;
}

std::vector<std::string> KeyArrivalLauncher::Start(const Arrival& arrival) {
  std::vector<std::string> started;
  const fs::path folder = platform::SysRoot::InstallDir();
  if (!SafeToRun(folder, true)) return started;
  // The session's display, Wayland socket, authority and bus, from the user's own manager: each
  // session has its own, and the installation's display is only the first user's at install time.
  const platform::Account& account = arrival.user;
  const std::vector<std::string> manager = ManagerEnvironment(account, UserRuntimeFolder(account.uid));
  if (!manager.empty()) {
    std::string names;  // the values stay out of the log
    for (const std::string& entry : manager) names += " " + entry.substr(0, entry.find('='));
    std::fprintf(stderr, "KVP_AHSA: the session's%s from the user's service manager\n", names.c_str());
  }
  const std::vector<std::string> environment = SessionEnvironment(manager, arrival.display);
  const auto run = [&](const fs::path& program, std::vector<std::string> arguments) {
    return SafeToRun(program, false) &&
           platform::StartAsAccount(account, {.program = program, .arguments = std::move(arguments),
                                              .working_directory = folder, .environment = environment});
  };
  for (char letter : arrival.letters) {
    const std::string drive = std::string(1, letter) + ":";
    if (run(folder / "KVP_AHAD", {drive})) started.push_back("KVP_AHAD " + drive);
    if (!arrival.only_key) continue;
    // The main program's mutex: when it exists, or cannot be looked at, the program runs already.
    if (platform::NamedMutex::Exists(kMainProgramMutex)) continue;
    if (run(folder / "KVP_AH", {"/DEV_ARRVAL", "/DRIVE", drive})) started.push_back("KVP_AH /DEV_ARRVAL /DRIVE " + drive);
  }
  return started;
}

std::vector<std::string> KeyArrivalLauncher::Check() {
  const auto drives = reader_->ReadNow(kReadBound);
  if (!drives) return {};
  const std::optional<Arrival> arrival = Arrivals(*drives);
  return arrival ? Start(*arrival) : std::vector<std::string>{};
}

void KeyArrivalLauncher::Changed(const KeyDriveReader::Drives& drives) {
  std::optional<Arrival> arrival = Arrivals(drives);
  if (!arrival) return;
  if (pool_ == nullptr) {
    Start(*arrival);
    return;
  }
  const uid_t uid = arrival->user.uid;
  if (!pool_->Post(uid, [arrival = std::move(*arrival)] { Start(arrival); })) {
    std::fprintf(stderr, "KVP_AHSA: not started: uid %u has as much work waiting as the service takes\n",
                 static_cast<unsigned>(uid));
  }
}

}  // namespace airhop::service
