/*
 * Runs the services described by registry keys as child processes, all on the thread of the given
 * ipc::Server loop. Start checks the key and starts dependencies recursively, leaving the service
 * start-pending; Settle later spawns it once every dependency runs, or fails it. Spawn gives the
 * child a pipe on descriptor 3, and OnReady, OnExit and OnTimer react to that pipe, the pidfd and
 * the one timerfd. Each of these handlers ends with Settle and then ArmTimer, so waiting starts
 * and the nearest deadline stay current. The services_ map, keyed by lower-case name, holds the
 * only runtime state, and configuration is read from the key again whenever it is needed.
 */
#include "platform/services/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/core/text.h"
#include "platform/services/service_keys.h"

namespace airhop::platform {
namespace {

// The number the child sees its ready pipe under; ServiceEnvironment puts the same number in
// AIRHOP_READY_FD, so both places must agree.
constexpr int kReadyFd = 3;

// Any bit of 0x0B makes a driver: 0x01 and 0x02 are drivers, while 0x10, 0x20 and 0x100 share no
// bit with 0x0B and are not.
bool IsDriver(std::uint32_t type) { return (type & kServiceDriver) != 0; }
// Both pending states count as active, so a service that is starting or stopping still blocks Stop
// and Delete.
bool IsActive(ServiceState state) { return state != ServiceState::kStopped; }

// The format takes the name as its first conversion and may take value as a second %ld; formats
// with only %s leave value unused.
void Log(const char* format, const std::string& name, long value = 0) {
  std::fprintf(stderr, "airhop_scm: ");
  std::fprintf(stderr, format, name.c_str(), value);
  std::fprintf(stderr, "\n");
}

// A negative result makes Spawn register no exit watch for the process.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The environment a service starts with: a fixed PATH, the system root, its ready descriptor, and
// the sanitizers' settings so that instrumented builds report the same way under the supervisor.
std::vector<std::string> ServiceEnvironment() {
  // Built from scratch rather than inherited: only these entries reach the child, and
  // AIRHOP_SYSROOT only when it is set and not empty.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                  "AIRHOP_READY_FD=" + std::to_string(kReadyFd)};
  if (const char* root = std::getenv("AIRHOP_SYSROOT"); root != nullptr && *root != '\0') {
    env.push_back(std::string("AIRHOP_SYSROOT=") + root);
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

// If timerfd_create fails, timer_fd_ stays negative, ArmTimer returns at once and no start or stop
// deadline ever fires.
Supervisor::Supervisor(ipc::Server& loop, Options options) : loop_(loop), options_(options) {
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer_fd_ >= 0) loop_.Watch(timer_fd_, [this] { OnTimer(); });
}

Supervisor::~Supervisor() {
  // Only descriptors and their watches are released here; no process is signalled.
  for (auto& [key, service] : services_) CloseFds(service);
  if (timer_fd_ >= 0) {
    loop_.Unwatch(timer_fd_);
    ::close(timer_fd_);
  }
}

Supervisor::Runtime* Supervisor::FindRuntime(const std::string& name) {
  // Lookup ignores case, so callers may pass any spelling or a key that is already lower-case.
  auto it = services_.find(AsciiLower(name));
  return it == services_.end() ? nullptr : &it->second;
}

Supervisor::Runtime& Supervisor::RuntimeOf(const std::string& name) {
  // Creates the entry on first use and keeps the first spelling seen, which later registry calls
  // and log lines use.
  Runtime& service = services_[AsciiLower(name)];
  if (service.name.empty()) service.name = name;
  return service;
}

std::uint32_t Supervisor::Query(const std::string& name, ServiceStatus* status) {
  ServiceConfig config;
  // A service whose key exists but that has no runtime entry reports stopped with exit code 0.
  if (std::uint32_t error = ReadServiceKey(name, &config)) return error;
  const Runtime* service = FindRuntime(name);
  status->name = config.name;
  status->type = config.type;
  status->state = service != nullptr ? service->state : ServiceState::kStopped;
  status->exit_code = service != nullptr ? service->exit_code : 0;
  return scm_error::kSuccess;
}

std::uint32_t Supervisor::Start(const std::string& name) {
  // Shared through the whole recursive start so that a dependency cycle can be detected.
  std::set<std::string> visiting;
  const std::uint32_t error = StartChecked(name, &visiting);
  // Settle may spawn the service at once when it has no dependencies or they already run; ArmTimer
  // then covers its new start deadline.
  Settle();
  ArmTimer();
  return error;
}

std::uint32_t Supervisor::StartChecked(const std::string& name, std::set<std::string>* visiting) {
  ServiceConfig config;
  if (std::uint32_t error = ReadServiceKey(name, &config)) return error;
  Runtime& service = RuntimeOf(config.name);
  service.type = config.type;
  if (service.marked_for_delete) return scm_error::kServiceMarkedForDelete;
  if (IsActive(service.state)) return scm_error::kServiceAlreadyRunning;
  if (config.start == kServiceDisabled) return scm_error::kServiceDisabled;
  // Example: A depends on B and B on A. Start(A) inserts a and recurses into B, which reaches A
  // while A is still stopped, so the insert fails with 1059; B turns that into
  // kServiceDependencyFail, and A does the same.
  if (!visiting->insert(AsciiLower(config.name)).second) return 1059;  // ERROR_CIRCULAR_DEPENDENCY
  for (const std::string& dependency : config.depend_on) {
    const std::uint32_t error = StartChecked(dependency, visiting);
    // A missing dependency key is reported as kServiceDependencyDeleted; a dependency that is
    // already running or pending counts as success.
    if (error == scm_error::kServiceDoesNotExist) return scm_error::kServiceDependencyDeleted;
    if (error != scm_error::kSuccess && error != scm_error::kServiceAlreadyRunning) {
      return scm_error::kServiceDependencyFail;
    }
  }
  // Erasing after the recursion lets a shared dependency be reached twice without looking like a
  // cycle. If B and C both need D, D is already pending when C reaches it, and that result is
  // accepted.
  visiting->erase(AsciiLower(config.name));
  service.exit_code = 0;
  // A driver goes straight to running with no process; Stop later sees pid <= 0 and only ends it.
  if (IsDriver(config.type)) {
    service.state = ServiceState::kRunning;
    Log("driver %s started", service.name);
    return scm_error::kSuccess;
  }
  // The program must be an absolute path; this error leaves the service stopped.
  if (config.command.empty() || config.command.front().empty() || config.command.front()[0] != '/') {
    return 2;  // ERROR_FILE_NOT_FOUND: no program to run
  }
  // Settle starts the process once they all run; the start time-out counts from then, since the
  // services it waits for have time-outs of their own.
  service.state = ServiceState::kStartPending;
  // Settle looks for this flag together with kStartPending; no deadline is set until Spawn.
  service.waiting_for_dependencies = true;
  return scm_error::kSuccess;
}

std::uint32_t Supervisor::Spawn(Runtime& service, const ServiceConfig& config) {
  int ready[2];
  // Both ends are close-on-exec; the child gets the write end only through the dup2 action, which
  // leaves the new descriptor without that flag.
  if (::pipe2(ready, O_CLOEXEC) != 0) return scm_error::kServiceNoThread;
  if (ready[1] == kReadyFd) {  // dup2 onto itself would keep close-on-exec
    const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, kReadyFd + 1);
    ::close(ready[1]);
    ready[1] = moved;
  }
  // The strings are copied because posix_spawn takes non-const char pointers.
  std::vector<std::string> args = config.command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ServiceEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null, while output and errors go where the supervisor's own go.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);  // the supervisor blocks what its signalfd reads
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) reaches it
  // and everything it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    // ENOENT becomes 2, EACCES becomes 5, and any other error becomes kServiceNoThread.
    return spawned == ENOENT ? 2 : (spawned == EACCES ? scm_error::kAccessDenied : scm_error::kServiceNoThread);
  }
  service.pid = pid;
  // The start time-out counts from the spawn, not from the Start call.
  service.deadline = Clock::now() + std::chrono::milliseconds(options_.start_timeout_ms);
  service.pidfd = PidfdOpen(pid);
  service.ready_fd = ready[0];
  ::fcntl(service.ready_fd, F_SETFL, O_NONBLOCK);
  // The callbacks capture the lower-case key rather than the Runtime, since Ended can erase the
  // entry before they run.
  const std::string key = AsciiLower(service.name);
  loop_.Watch(service.ready_fd, [this, key] { OnReady(key); });
  if (service.pidfd >= 0) loop_.Watch(service.pidfd, [this, key] { OnExit(key); });
  Log("%s started, pid %ld", service.name, pid);
  return scm_error::kSuccess;
}

void Supervisor::OnReady(const std::string& key) {
  Runtime* service = FindRuntime(key);
  // Any byte counts as ready. End-of-file or an error only closes the pipe, so such a process
  // stays start-pending until it exits or its deadline passes. A byte that arrives once the
  // service is no longer start-pending is ignored.
  if (service == nullptr || service->ready_fd < 0) return;
  char buffer[16];
  const ssize_t got = ::read(service->ready_fd, buffer, sizeof buffer);
  if (got < 0 && errno == EAGAIN) return;
  loop_.Unwatch(service->ready_fd);
  ::close(service->ready_fd);
  service->ready_fd = -1;
  if (got > 0 && service->state == ServiceState::kStartPending) {
    service->state = ServiceState::kRunning;
    service->deadline.reset();
    Log("%s is running", service->name);
    // Lets services that wait for this one be spawned now.
    Settle();
  }
  ArmTimer();
}

void Supervisor::OnExit(const std::string& key) {
  Runtime* service = FindRuntime(key);
  if (service == nullptr || service->pid <= 0) return;
  int status = 0;
  // Nothing to reap yet means the wakeup is not an exit, and the watch stays as it is.
  if (::waitpid(service->pid, &status, WNOHANG) == 0) return;
  // A start time-out wins over the real status and gives 1053; otherwise the exit status, or 128
  // plus the signal, so SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
  const std::uint32_t code = service->start_timed_out ? scm_error::kServiceRequestTimeout
                             : WIFEXITED(status)        ? WEXITSTATUS(status)
                                                        : 128 + WTERMSIG(status);
  Log("%s ended with %ld", service->name, static_cast<long>(code));
  service->pid = -1;
  // Ended may erase the entry, so service is not touched after this call.
  Ended(*service, code);
  Settle();
  ArmTimer();
}

void Supervisor::Ended(Runtime& service, std::uint32_t exit_code) {
  // Resets every per-run field; when the service is marked for delete the entry is erased last,
  // and the reference passed in is no longer valid afterwards.
  CloseFds(service);
  service.state = ServiceState::kStopped;
  service.exit_code = exit_code;
  service.deadline.reset();
  service.waiting_for_dependencies = false;
  service.start_timed_out = false;
  if (service.marked_for_delete) {
    DeleteServiceKey(service.name);
    services_.erase(AsciiLower(service.name));
  }
}

void Supervisor::CloseFds(Runtime& service) {
  if (service.ready_fd >= 0) {
    loop_.Unwatch(service.ready_fd);
    ::close(service.ready_fd);
    service.ready_fd = -1;
  }
  if (service.pidfd >= 0) {
    loop_.Unwatch(service.pidfd);
    ::close(service.pidfd);
    service.pidfd = -1;
  }
}

void Supervisor::OnTimer() {
  std::uint64_t expirations;
  (void)!::read(timer_fd_, &expirations, sizeof expirations);
  const auto now = Clock::now();
  std::vector<std::string> keys;
  // The walk goes over a copy of the keys and looks each one up again, so it holds no map
  // iterators.
  for (auto& [key, service] : services_) keys.push_back(key);
  for (const std::string& key : keys) {
    Runtime* service = FindRuntime(key);
    if (service == nullptr || !service->deadline || *service->deadline > now || service->pid <= 0) continue;
    if (service->state == ServiceState::kStartPending) {
      Log("%s did not report ready in time", service->name);
      service->start_timed_out = true;
    } else {
      Log("%s did not stop in time", service->name);
    }
    ::kill(-service->pid, SIGKILL);
    service->state = ServiceState::kStopPending;
    service->deadline.reset();  // the kill cannot be refused; its exit follows
  }
  Settle();
  ArmTimer();
}

// Repeats until a full pass changes nothing. Every change restarts the scan, because Spawn and
// Ended alter the map. Example: A waits on B, and B is now running, so A is spawned; the next pass
// finds nothing more and the loop ends.
void Supervisor::Settle() {
  bool changed = true;
  while (changed) {
    changed = false;
    for (auto& [key, service] : services_) {
      if (!service.waiting_for_dependencies || service.state != ServiceState::kStartPending) continue;
      ServiceConfig config;
      if (ReadServiceKey(service.name, &config) != scm_error::kSuccess) {
        // The key vanished while the service waited, so the start fails with kServiceDoesNotExist.
        Ended(service, scm_error::kServiceDoesNotExist);
        changed = true;
        break;
      }
      bool all_run = true, one_failed = false;
      for (const std::string& dependency : config.depend_on) {
        const Runtime* d = FindRuntime(dependency);
        // A dependency with no runtime entry counts as stopped and fails the start; a
        // start-pending dependency neither fails it nor lets it go ahead.
        const ServiceState state = d != nullptr ? d->state : ServiceState::kStopped;
        all_run &= state == ServiceState::kRunning;
        one_failed |= state == ServiceState::kStopped || state == ServiceState::kStopPending;
      }
      if (one_failed) {
        Log("%s: a service it depends on failed", service.name);
        Ended(service, scm_error::kServiceDependencyFail);
        changed = true;
        break;
      }
      if (!all_run) continue;
      service.waiting_for_dependencies = false;
      if (std::uint32_t error = Spawn(service, config)) {
        Log("%s could not be started (%ld)", service.name, static_cast<long>(error));
        Ended(service, error);
      }
      changed = true;
      break;  // Spawn and Ended change the map's entries; look again from the start
    }
  }
}

// One timer serves every service and is set to the earliest deadline. An overdue deadline becomes
// 1 ns because a zero value would disarm the timer, and with no deadline the zeroed spec disarms
// it. Example: 2.5 s left gives tv_sec 2, tv_nsec 500000000.
void Supervisor::ArmTimer() {
  if (timer_fd_ < 0) return;
  std::optional<Clock::time_point> first;
  for (const auto& [key, service] : services_) {
    if (service.deadline && (!first || *service.deadline < *first)) first = service.deadline;
  }
  itimerspec spec{};
  if (first) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*first - Clock::now());
    if (wait.count() <= 0) wait = std::chrono::nanoseconds(1);
    spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
  }
  ::timerfd_settime(timer_fd_, 0, &spec, nullptr);
}

std::uint32_t Supervisor::Stop(const std::string& name) {
  ServiceConfig config;
  if (std::uint32_t error = ReadServiceKey(name, &config)) return error;
  Runtime* service = FindRuntime(config.name);
  if (service == nullptr || service->state == ServiceState::kStopped) return scm_error::kServiceNotActive;
  // A second stop while one is already in progress is refused rather than restarted.
  if (service->state == ServiceState::kStopPending) return scm_error::kServiceCannotAcceptControl;
  for (const std::string& dependent : DependentsInStopOrder(config.name)) {
    const Runtime* d = FindRuntime(dependent);
    // Pending dependents count too, so a dependent that is still starting blocks the stop.
    if (d != nullptr && IsActive(d->state)) return scm_error::kDependentServicesRunning;
  }
  if (service->pid <= 0) {  // a driver, or a start still waiting for its dependencies
    Log("%s stopped", service->name);
    Ended(*service, 0);
    ArmTimer();
    return scm_error::kSuccess;
  }
  ::kill(-service->pid, SIGTERM);
  service->state = ServiceState::kStopPending;
  // This replaces any start deadline; when it passes, OnTimer sends SIGKILL.
  service->deadline = Clock::now() + std::chrono::milliseconds(options_.stop_timeout_ms);
  ArmTimer();
  return scm_error::kSuccess;
}

std::vector<std::string> Supervisor::DependentsInStopOrder(const std::string& name) {
  std::map<std::string, std::vector<std::string>> dependents;  // lower-case name -> direct dependents
  // The reverse map is rebuilt from every key on each call; keys that cannot be read are skipped.
  for (const std::string& candidate : ListServiceKeys()) {
    ServiceConfig config;
    if (ReadServiceKey(candidate, &config) != scm_error::kSuccess) continue;
    for (const std::string& dependency : config.depend_on) dependents[AsciiLower(dependency)].push_back(config.name);
  }
  std::vector<std::string> order;
  // Seeding with name keeps a cycle that leads back to it from listing name itself, and seen stops
  // duplicates.
  std::set<std::string> seen{AsciiLower(name)};
  // Each service is listed after everything that depends on it, so stopping front to back works.
  std::function<void(const std::string&)> visit = [&](const std::string& n) {
    for (const std::string& d : dependents[AsciiLower(n)]) {
      if (!seen.insert(AsciiLower(d)).second) continue;
      visit(d);
      order.push_back(d);
    }
  };
  visit(name);
  return order;
}

std::uint32_t Supervisor::EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) {
  ServiceConfig config;
  if (std::uint32_t error = ReadServiceKey(name, &config)) return error;
  names->clear();
  for (const std::string& dependent : DependentsInStopOrder(config.name)) {
    const Runtime* d = FindRuntime(dependent);
    // A dependent with no runtime entry counts as inactive.
    const bool is_active = d != nullptr && IsActive(d->state);
    if (is_active == active) names->push_back(dependent);
  }
  return scm_error::kSuccess;
}

std::uint32_t Supervisor::EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* out) {
  out->clear();
  // Only services with a runtime entry appear, in lower-case name order.
  for (const auto& [key, service] : services_) {
    if (!IsActive(service.state) || (service.type & type_mask) == 0) continue;
    out->push_back(ServiceStatus{service.name, service.type, service.state, service.exit_code});
  }
  return scm_error::kSuccess;
}

std::uint32_t Supervisor::Create(const ServiceConfig& config) {
  ServiceConfig existing;
  const std::uint32_t found = ReadServiceKey(config.name, &existing);
  if (found == scm_error::kSuccess) return scm_error::kServiceExists;
  // Any other read error, such as kAccessDenied for a key root does not own alone, is returned and
  // the key is not written.
  if (found != scm_error::kServiceDoesNotExist) return found;
  const std::uint32_t error = WriteServiceKey(config);
  if (error == scm_error::kSuccess) Log("%s created", config.name);
  return error;
}

std::uint32_t Supervisor::Delete(const std::string& name) {
  ServiceConfig config;
  if (std::uint32_t error = ReadServiceKey(name, &config)) return error;
  Runtime* service = FindRuntime(config.name);
  if (service != nullptr && IsActive(service->state)) {
    // Ended removes the key when the service stops, and StartChecked refuses it until then.
    service->marked_for_delete = true;
    return scm_error::kSuccess;
  }
  // The runtime entry is dropped even when deleting the key fails.
  services_.erase(AsciiLower(config.name));
  Log("%s deleted", config.name);
  return DeleteServiceKey(config.name);
}

void Supervisor::StartAutoServices() {
  for (const std::string& name : ListServiceKeys()) {
    ServiceConfig config;
    if (ReadServiceKey(name, &config) != scm_error::kSuccess || config.start != kServiceAutoStart) continue;
    // A dependency that an earlier auto service already started returns kServiceAlreadyRunning
    // here, which is not logged.
    const std::uint32_t error = Start(config.name);
    if (error != scm_error::kSuccess && error != scm_error::kServiceAlreadyRunning) {
      Log("%s did not start (%ld)", config.name, static_cast<long>(error));
    }
  }
}

void Supervisor::StopAll() {
  // Each pass stops the first active service that no active service depends on, then scans again;
  // when none can be picked, it returns if nothing is stop-pending, and otherwise serves the loop
  // for 100 ms so exits and deadlines can move on.
  for (;;) {
    // A service none of whose dependents is active can stop now.
    std::string next;
    bool pending = false;
    for (auto& [key, service] : services_) {
      if (service.state == ServiceState::kStopPending) pending = true;
      if (!IsActive(service.state) || service.state == ServiceState::kStopPending) continue;
      bool blocked = false;
      for (const std::string& d : DependentsInStopOrder(service.name)) {
        const Runtime* r = FindRuntime(d);
        blocked |= r != nullptr && IsActive(r->state);
      }
      if (!blocked) {
        next = service.name;
        break;
      }
    }
    if (!next.empty()) {
      if (Stop(next) != scm_error::kSuccess) {
        if (Runtime* r = FindRuntime(next)) Ended(*r, 0);  // a service left alone would hold the loop
      }
      continue;
    }
    if (!pending) return;
    loop_.RunOnce(100);
  }
}

}  // namespace airhop::platform
