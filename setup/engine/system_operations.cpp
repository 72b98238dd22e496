#include "setup/engine/system_operations.h"

#include <dirent.h>
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "outside/firewall/firewall_model.h"
#include "platform/core/sysroot.h"
#include "platform/process/spawn.h"
#include "platform/profile/profile_file.h"
#include "platform/services/service_keys.h"
#include "platform/services/supervisor.h"
#include "setup/engine/firewall_remover.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

namespace fs = std::filesystem;
using platform::ServiceState;
using platform::ServiceStatus;
namespace scm_error = platform::scm_error;

namespace {

constexpr char kGroup[] = "airhop";
constexpr char kViretMutex[] = "Global\\TARVO_Vireth_AH_Mutex";
constexpr char kHardwareId[] = "*TRPVADAHSimple";
constexpr char kAudioInf[] = "KVP_AHAU.inf";
constexpr char kAudioSys[] = "KVP_AHAU.sys";
constexpr char kNdisInf[] = "KVP_AHWD.inf";
constexpr char kNdisService[] = "AHNdisprot";
constexpr int kComProbes = 6;

void Log(const std::string& line) { std::fprintf(stderr, "KVP_AHSe: %s\n", line.c_str()); }

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsRegular(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs a program of the system (groupadd and the like) by argument vector; its exit code, -1 when it
// did not run or end in time.
int RunTool(const std::string& program, std::vector<std::string> arguments, unsigned wait_ms) {
  auto process = platform::SpawnedProcess::Spawn({.program = program, .arguments = std::move(arguments)});
  if (!process) return -1;
  platform::ExitStatus status = process->Wait(wait_ms);
  if (status.kind == platform::ExitStatus::Kind::kTimedOut) {
    process->Kill(SIGKILL);
    process->Wait();
    Log(program + " did not end in time and was ended");
    return -1;
  }
  return status.kind == platform::ExitStatus::Kind::kExited ? status.code : -1;
}

// Waits, bounded, until `name` leaves `pending`; true when it ended in `wanted`.
bool WaitWhile(platform::ServiceManager& services, const std::string& name, ServiceState pending, ServiceState wanted,
               unsigned wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    ServiceStatus status;
    if (services.Query(name, &status) != scm_error::kSuccess) return false;
    if (status.state != pending) return status.state == wanted;
    if (std::chrono::steady_clock::now() > deadline) {
      Log("the service " + name + " did not settle in time");
      return false;
    }
    SleepMs(50);
  }
}

// The process that serves the supervisor's socket, as a pidfd (-1: none serves it, or not as root).
int SupervisorServingTheSocket() {
  const fs::path socket_path = platform::SysRoot::SocketsDir() / platform::kSupervisorSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0 && peer.pid > 0;
  // The pidfd before the connection closes: while the connection is open the server is alive, so the
  // pid still names it.
  const int pidfd = known ? static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)) : -1;
  ::close(fd);
  return pidfd;
}

// Whether `pid` runs `program` (also once the program's file has been deleted).
bool Runs(pid_t pid, const fs::path& program) {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  return !ec && (exe == program.string() || exe == program.string() + " (deleted)");
}

bool EndsWithin(int pidfd, unsigned wait_ms) {
  pollfd p{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The driver store's next free "oem<N>.inf".
fs::path NextOemInf(const fs::path& store) {
  for (int n = 0;; ++n) {
    const fs::path candidate = store / ("oem" + std::to_string(n) + ".inf");
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

}  // namespace

SystemOperations::SystemOperations(platform::ServiceManager& services, SystemOperationsOptions options)
    : services_(services), options_(options) {}

void SystemOperations::RunServiceProgram(const fs::path& folder, const std::string& switch_text) {
  const fs::path program = folder / kServiceProgram;
  if (!IsRegular(program)) return;
  const int code = RunTool(program.string(), {switch_text}, options_.program_wait_ms);
  if (code != 0) Log(std::string(kServiceProgram) + " " + switch_text + " ended with " + std::to_string(code));
}

void SystemOperations::WaitServiceState(const std::string& name) {
  for (int round = 0; round < 31; ++round) {
    ServiceStatus status;
    const std::uint32_t result = services_.Query(name, &status);
    SleepMs(options_.service_round_ms);
    if (result == scm_error::kSuccess || result == scm_error::kServiceDoesNotExist) return;
  }
  Log("the service " + name + " stayed in between");
}

int SystemOperations::AcquireVirethMutex() {
  if (vireth_.is_open()) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.guard_wait_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!platform::NamedMutex::Exists(kViretMutex)) {
      bool existed = false;
      if (vireth_.Create(kViretMutex, &existed)) return 0;
      if (!existed) return 1;
      vireth_.Close();
      return 0;
    }
    SleepMs(std::min(1000u, options_.guard_wait_ms));
  }
  Log("the AutoPlay guard kept its mutex");
  return 0;
}

int SystemOperations::StopService() {
  const std::uint32_t result = services_.Stop(kServiceProgram);
  if (result == scm_error::kServiceNotActive) return 1;
  if (result != scm_error::kSuccess) return 0;
  return WaitWhile(services_, kServiceProgram, ServiceState::kStopPending, ServiceState::kStopped,
                   options_.service_wait_ms) ? 1 : 0;
}

int SystemOperations::StartService() {
  const std::uint32_t result = services_.Start(kServiceProgram);
  if (result == scm_error::kServiceAlreadyRunning) return 1;
  if (result != scm_error::kSuccess) return 0;
  return WaitWhile(services_, kServiceProgram, ServiceState::kStartPending, ServiceState::kRunning,
                   options_.service_wait_ms) ? 1 : 0;
}

int SystemOperations::ProbeComServer() {
  const fs::path socket_path = platform::SysRoot::SocketsDir() / "ahsa";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.string().size() >= sizeof address.sun_path) return 0;
  std::strcpy(address.sun_path, socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected ? 1 : 0;
}

int SystemOperations::EnsureComServer() {
  for (int probe = 0; probe < kComProbes; ++probe) {
    if (ProbeComServer()) return 1;
    StopService();
    StartService();
    Pause(1000);
  }
  Log("the service does not answer on its socket");
  return 1;
}

void SystemOperations::Pause(unsigned ms) { SleepMs(ms * options_.pause_scale_percent / 100); }

std::string SupervisorUnitText(const fs::path& install_folder) {
  return "[Unit]\n"
         "Description=Airhop service supervisor\n"
         "After=network.target\n\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + (install_folder / kSupervisorProgram).string() + "\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=90\n\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool SystemdRuns() {
  // systemd's own sign that it booted the system, looked for in the system root: a test's root says
  // so only where the test put systemctl's stand-in in place.
  const std::filesystem::path booted = platform::SysRoot::Root() / "run/systemd/system";
  struct stat st {};
  return ::lstat(booted.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemOperations::SupervisorAnswers() {
  ServiceStatus status;
  return services_.Query(kServiceProgram, &status) != scm_error::kServiceManagerUnavailable;
}

bool SystemOperations::WaitForSupervisor() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.supervisor_wait_ms);
  for (;;) {
    if (SupervisorAnswers()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    SleepMs(50);
  }
}

int SystemOperations::Systemctl(std::vector<std::string> arguments) {
  return RunTool(options_.systemctl.string(), std::move(arguments), options_.program_wait_ms);
}

bool SystemOperations::EnsureSupervisor(const fs::path& install_folder) {
  const fs::path unit = InstallPaths::SystemdUnit();
  if (platform::SysRoot::EnsureDir(unit.parent_path(), 0755)) {
    std::ofstream(unit, std::ios::trunc) << SupervisorUnitText(install_folder);
    ::chmod(unit.c_str(), 0644);
  }
  if (SupervisorAnswers()) return true;
  if (options_.use_systemctl) {
    Systemctl({"daemon-reload"});
    if (Systemctl({"enable", "--now", unit.filename().string()}) != 0) {
      Log("systemctl could not enable and start the supervisor's unit");
    }
  } else if (  // No systemd: the supervisor is started here, in a session of its own, as a daemon: it
               // and the services and programs it starts write nothing into the installer's terminal.
      !platform::SpawnedProcess::SpawnDetached(
          {.program = install_folder / kSupervisorProgram, .new_session = true, .null_standard_streams = true})) {
    Log("the supervisor could not be started");
    return false;
  }
  // Started is not running: a supervisor that ends at once (a missing library, a bad unit) would
  // leave an installation whose service never comes up.
  if (WaitForSupervisor()) return true;
  Log("the supervisor does not answer");
  return false;
}

void SystemOperations::StopStartedSupervisor() {
  // Only the one an installation starts: root's, serving the supervisor's socket, running the
  // installation's program. A supervisor run from elsewhere (a developer's, a test's) is not ours.
  const int pidfd = SupervisorServingTheSocket();
  if (pidfd < 0) return;
  std::ifstream status("/proc/self/fdinfo/" + std::to_string(pidfd));
  pid_t pid = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Pid:", 0) == 0) pid = static_cast<pid_t>(std::atoi(line.c_str() + 4));
  }
  if (pid > 0 && Runs(pid, InstallPaths::InstallDir() / kSupervisorProgram)) {
    // SIGTERM: it stops its services (the service, and what that started), then ends.
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    if (!EndsWithin(pidfd, options_.supervisor_stop_ms)) {
      Log("the supervisor did not end in time and was killed");
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      EndsWithin(pidfd, 5000);
    }
  }
  ::close(pidfd);
}

void SystemOperations::RemoveSupervisor() {
  const fs::path unit = InstallPaths::SystemdUnit();
  // Disabled and stopped before its file goes: systemd would otherwise keep the supervisor running
  // from a deleted program, its enable link dangling until the next boot. Without systemd the
  // install started it itself: it is stopped here.
  if (options_.use_systemctl) {
    Systemctl({"disable", "--now", unit.filename().string()});
  } else {
    StopStartedSupervisor();
  }
  struct stat st {};
  if (::lstat(unit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::stringstream text;
  text << std::ifstream(unit).rdbuf();
  if (text.str() != SupervisorUnitText(InstallPaths::InstallDir())) return;
  ::unlink(unit.c_str());
  if (options_.use_systemctl) Systemctl({"daemon-reload"});
}

bool SystemOperations::EnsureGroupMember(const std::string& user, bool* created, bool* added) {
  *created = *added = false;
  if (::getgrnam(kGroup) == nullptr) {
    if (RunTool("/usr/sbin/groupadd", {"--system", kGroup}, options_.program_wait_ms) != 0) return false;
    *created = true;
  }
  // The installer's own named objects were made before the group existed: its members must be able
  // to use those names too.
  if (!platform::SysRoot::AdoptSharedDirsGroup()) Log("the shared folders could not all be given to the group");
  const group* g = ::getgrnam(kGroup);
  const passwd* pw = ::getpwnam(user.c_str());
  if (g == nullptr || pw == nullptr) return false;
  if (pw->pw_gid == g->gr_gid) return true;
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user == *member) return true;
  }
  if (RunTool("/usr/sbin/usermod", {"--append", "--groups", kGroup, "--", user}, options_.program_wait_ms) != 0) {
    return false;
  }
  *added = true;
  return true;
}

void SystemOperations::RemoveGroupMember(const std::string& user, bool remove_group) {
  RunTool("/usr/bin/gpasswd", {"--delete", user, kGroup}, options_.program_wait_ms);
  if (remove_group) RunTool("/usr/sbin/groupdel", {kGroup}, options_.program_wait_ms);
}

bool SystemOperations::EnsureFirewallModel(bool* created) {
  *created = false;
  // The main program and its helpers change the model as the desktop user: the folder is the group's
  // and setgid, so that the model's files stay the group's. One that exists is kept as it is.
  const fs::path dir = InstallPaths::FirewallModelDir();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return false;
  } else {
    const group* g = ::getgrnam(kGroup);
    if (g == nullptr || !platform::SysRoot::EnsureDir(dir.parent_path(), 0755) || ::mkdir(dir.c_str(), 0700) != 0) {
      return false;
    }
    *created = true;
    if (::chown(dir.c_str(), 0, g->gr_gid) != 0 || ::chmod(dir.c_str(), 02775) != 0) return false;
  }
  return AllowMainProgramThroughFirewall();
}

bool AllowMainProgramThroughFirewall() {
  // The main program's exception, as an administrator who allows a program leaves it: the first
  // key arrival then finds the program let through and asks nothing. A profile that blocks every
  // inbound connection stays the administrator's choice (the main program asks then).
  const std::string program = (InstallPaths::InstallDir() / kMainProgram).string();
  const auto allowed = [&](const outside::FirewallState& state) {
    for (unsigned profile : {outside::kProfileDomain, outside::kProfilePrivate, outside::kProfilePublic}) {
      if (!state.RuleAllows(program, profile)) return false;
    }
    return true;
  };
  outside::FirewallState state;
  if (!outside::FirewallModel::Load(&state)) {
    Log("the firewall model cannot be read: the main program's exception was not written");
    return false;
  }
  if (allowed(state)) return true;
  const bool written = outside::FirewallModel::Update([&](outside::FirewallState& current) {
    if (allowed(current)) return false;  // another writer let it through meanwhile: nothing to store
    current.rules.push_back({outside::kAllProfiles, true, program, kFirewallExceptionName});
    return true;
  });
  if (!written && !(outside::FirewallModel::Load(&state) && allowed(state))) {
    Log("the main program's firewall exception could not be written");
    return false;
  }
  return true;
}

int SystemOperations::InstallNdisProtocol(const fs::path& install_folder) {
  // Linux has no network protocol of this kind: the installation is its record, the INF in the
  // driver store and the protocol's driver service, which the NDIS driver stand-in opens on.
  const fs::path store = platform::SysRoot::WindowsDir() / "inf";
  if (platform::SysRoot::EnsureDir(store, 0755) && IsRegular(install_folder / kNdisInf) &&
      DeleteOemInf("Version", "Component", "KVP_AH_Ndisprot") >= 0) {
    std::error_code ec;
    fs::copy_file(install_folder / kNdisInf, NextOemInf(store), ec);
  }
  platform::ServiceConfig config;
  config.name = kNdisService;
  config.display_name = "Airhop NDIS protocol";
  config.type = platform::kServiceKernelDriver;
  config.start = platform::kServiceDemandStart;
  const std::uint32_t result = services_.Create(config);
  if (result != scm_error::kSuccess && result != scm_error::kServiceExists) Log("the NDIS protocol was not registered");
  return 1;
}

int SystemOperations::UninstallNdisProtocol() {
  services_.Stop(kNdisService);
  services_.Delete(kNdisService);
  DeleteOemInf("Version", "Component", "KVP_AH_Ndisprot");
  return 0;
}

int SystemOperations::RunDriverInstaller64(const fs::path& folder, bool install) {
  const fs::path program = folder / "KVP_ID64";
  std::vector<std::string> arguments;
  if (install) {
    arguments = {"/INSTALL", "/INF:" + (folder / "x64driver" / kAudioInf).string(), std::string("/DEV:") + kHardwareId};
  } else {
    arguments = {"/UNINSTALL", std::string("/DEV:") + kHardwareId};
  }
  if (!IsRegular(program)) return 0;
  return RunTool(program.string(), arguments, options_.program_wait_ms) > 0 ? 1 : 0;
}

int SystemOperations::InstallAudioDriver(const fs::path& install_folder) {
  if (options_.native64) return RunDriverInstaller64(install_folder, true);
  const fs::path library = install_folder / "KVP_ID.so";
  if (!IsRegular(library)) return -2;
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return -2;
  using InstallDriverFn = int (*)(const char*, const char*, int*);
  auto install = reinterpret_cast<InstallDriverFn>(::dlsym(handle, "InstallDriver"));
  int result = -2;
  const std::string inf = (install_folder / kAudioInf).string();
  if (install != nullptr && inf.size() <= 259) {
    int detail = 0;
    result = install(kHardwareId, inf.c_str(), &detail) != 0 ? 1 : 0;
  } else if (install != nullptr) {
    result = 0;
  }
  ::dlclose(handle);
  return result;
}

int SystemOperations::UninstallAudioDriver(const fs::path& install_folder) {
  if (options_.native64) {
    RunDriverInstaller64(install_folder, false);
  } else {
    const fs::path library = install_folder / "KVP_ID.so";
    void* handle = IsRegular(library) ? ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) return 1;
    using UnInstallDriverFn = int (*)(const char*);
    auto uninstall = reinterpret_cast<UnInstallDriverFn>(::dlsym(handle, "UnInstallDriver"));
    if (uninstall == nullptr) {
      ::dlclose(handle);
      return 1;
    }
    uninstall(kHardwareId);
    ::dlclose(handle);
  }
  DeleteOemInf("Strings", "TRPVADAH_Simple.DeviceDesc", "TARVO Projector AH Audio Device");
  DeleteAudioDriverFile();
  return 1;
}

int SystemOperations::RemoveFirewallException(const fs::path& install_folder) {
  CFirewallRemover remover;
  return remover.Remove(install_folder, kMainProgram, ProfileWindowsVersion(), ProfileServicePack());
}

int DeleteOemInf(const std::string& section, const std::string& key, const std::string& value) {
  const fs::path store = platform::SysRoot::WindowsDir() / "inf";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(store.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const bool oem = name.size() > 7 && name.compare(0, 3, "oem") == 0 && name.compare(name.size() - 4, 4, ".inf") == 0;
    if (!oem || !IsRegular(store / name)) continue;
    const auto inf = platform::ProfileFile::Load(store / name);
    if (!inf || inf->GetString(section, key, "") != value) continue;
    ::unlink((store / name).c_str());
    ::unlink((store / (name.substr(0, name.size() - 4) + ".PNF")).c_str());
    return 1;
  }
  return 0;
}

int DeleteAudioDriverFile() {
  const fs::path file = platform::SysRoot::WindowsDir() / "system32" / "drivers" / kAudioSys;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 1 : 0;
  return ::unlink(file.c_str()) == 0 ? 1 : 0;
}

bool IsNative64Bit() {
  utsname name{};
  if (::uname(&name) != 0) return false;
  const std::string machine = name.machine;
  return machine == "x86_64" || machine == "aarch64" || machine == "ia64" || machine == "ppc64le" ||
         machine == "s390x" || machine == "riscv64";
}

}  // namespace airhop::setup
