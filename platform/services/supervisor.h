// The supervisor's own work: it runs the services of the registry (service_keys.h) as processes.
//
// - Start: the services it depends on are started first; once all of them run, the program of the
//   argument vector is started with posix_spawn in a process group of its own, with "/" as its
//   folder, /dev/null as input, a small environment and the write end of a pipe as descriptor 3
//   (AIRHOP_READY_FD). The service is start-pending until it writes to that pipe (running), ends
//   (stopped), or the start time-out passes (killed, then stopped).
// - Stop: SIGTERM to its process group; stop-pending until it ends; SIGKILL after the stop time-out.
// - A driver (kernel or file system driver type) has no process: starting and stopping it only
//   changes its state, which the stand-ins of the drivers read.
// - Delete removes the key of a stopped service at once, of an active one when it stops.
// Everything runs on the thread of the ipc::Server loop the supervisor is given: the processes'
// pidfds, ready pipes and a timer are watched there, so no state is shared between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/server.h"
#include "platform/services/service_manager.h"

namespace airhop::platform {

class Supervisor : public ServiceManager {
 public:
  struct Options {
    unsigned start_timeout_ms = 30000;
    unsigned stop_timeout_ms = 30000;
  };

  Supervisor(ipc::Server& loop, Options options);
  ~Supervisor() override;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  std::uint32_t Query(const std::string& name, ServiceStatus* status) override;
  std::uint32_t Start(const std::string& name) override;
  std::uint32_t Stop(const std::string& name) override;
  std::uint32_t EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) override;
  std::uint32_t EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* services) override;
  std::uint32_t Create(const ServiceConfig& config) override;
  std::uint32_t Delete(const std::string& name) override;

  // Starts every service whose start type is automatic.
  void StartAutoServices();
  // Stops every active service, dependents first, serving the loop meanwhile; returns when all
  // have ended (each within the stop time-out and a SIGKILL).
  void StopAll();

 private:
  using Clock = std::chrono::steady_clock;
  struct Runtime {
    std::string name;  // as the key spells it
    std::uint32_t type = kServiceWin32OwnProcess;
    ServiceState state = ServiceState::kStopped;
    std::uint32_t exit_code = 0;
    pid_t pid = -1;
    int pidfd = -1;
    int ready_fd = -1;
    bool waiting_for_dependencies = false;
    bool start_timed_out = false;  // killed for not reporting ready: its exit says so
    bool marked_for_delete = false;
    std::optional<Clock::time_point> deadline;  // of the pending start or stop
  };

  Runtime& RuntimeOf(const std::string& name);
  Runtime* FindRuntime(const std::string& name);
  std::uint32_t StartChecked(const std::string& name, std::set<std::string>* visiting);
  std::uint32_t Spawn(Runtime& service, const ServiceConfig& config);
  void OnReady(const std::string& key);
  void OnExit(const std::string& key);
  void OnTimer();
  void Ended(Runtime& service, std::uint32_t exit_code);
  void CloseFds(Runtime& service);
  // Starts the processes of services whose dependencies now run, and fails those whose
  // dependencies failed.
  void Settle();
  void ArmTimer();
  // Every service that depends on `name`, directly or not, each before the ones it depends on.
  std::vector<std::string> DependentsInStopOrder(const std::string& name);

  ipc::Server& loop_;
  const Options options_;
  int timer_fd_ = -1;
  std::map<std::string, Runtime> services_;  // by lower-case name
};

// The supervisor's socket, run/airhop/sock/scm (root only).
inline constexpr char kSupervisorSocketName[] = "scm";

}  // namespace airhop::platform
