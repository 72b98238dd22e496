// The service control manager, in place of OpenSCManager, StartService, ControlService,
// QueryServiceStatus, EnumDependentServices, EnumServicesStatus, CreateService and DeleteService.
//
// Services are what the supervisor `airhop_scm` runs (see README.md): each is a root-only registry
// key HKLM\SYSTEM\CurrentControlSet\Services\<name>. Results are Windows error numbers (0 success),
// so callers branch on them as they always have. Starting and stopping return at once with the
// service pending; callers poll Query until it settles, as with the Windows calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace airhop::platform {

// SERVICE_* types.
constexpr std::uint32_t kServiceKernelDriver = 0x01;
constexpr std::uint32_t kServiceFileSystemDriver = 0x02;
constexpr std::uint32_t kServiceDriver = 0x0B;  // SERVICE_DRIVER: kernel, file system and recognizer drivers
constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;
constexpr std::uint32_t kServiceWin32 = 0x30;
constexpr std::uint32_t kServiceInteractiveProcess = 0x100;

// Start types.
constexpr std::uint32_t kServiceAutoStart = 2;
constexpr std::uint32_t kServiceDemandStart = 3;
constexpr std::uint32_t kServiceDisabled = 4;

// SERVICE_* states.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// Windows error numbers the manager reports.
namespace scm_error {
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kDependentServicesRunning = 1051;
constexpr std::uint32_t kServiceRequestTimeout = 1053;
constexpr std::uint32_t kServiceNoThread = 1054;
constexpr std::uint32_t kServiceAlreadyRunning = 1056;
constexpr std::uint32_t kServiceDisabled = 1058;
constexpr std::uint32_t kServiceDoesNotExist = 1060;
constexpr std::uint32_t kServiceCannotAcceptControl = 1061;
constexpr std::uint32_t kServiceNotActive = 1062;
constexpr std::uint32_t kServiceDependencyFail = 1068;
constexpr std::uint32_t kServiceLogonFailed = 1069;
constexpr std::uint32_t kServiceMarkedForDelete = 1072;
constexpr std::uint32_t kServiceExists = 1073;
constexpr std::uint32_t kServiceDependencyDeleted = 1075;
constexpr std::uint32_t kServiceManagerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE: no supervisor
}  // namespace scm_error

struct ServiceStatus {
  std::string name;
  std::uint32_t type = kServiceWin32OwnProcess;
  ServiceState state = ServiceState::kStopped;
  std::uint32_t exit_code = 0;  // the last run's exit status (signal number + 128 when killed)
};

// What CreateService records in the service's key.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::uint32_t type = kServiceWin32OwnProcess;
  std::uint32_t start = kServiceDemandStart;
  std::vector<std::string> command;       // absolute program path, then its arguments
  std::vector<std::string> depend_on;     // services that must run first
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual std::uint32_t Query(const std::string& name, ServiceStatus* status) = 0;
  // Starts the service (and what it depends on); the service is start-pending until it reports
  // that it is ready, then running, or stopped when it failed. kServiceAlreadyRunning when it runs.
  virtual std::uint32_t Start(const std::string& name) = 0;
  // Asks it to stop (SIGTERM, later SIGKILL); stop-pending until it ended. kServiceNotActive when
  // stopped, kDependentServicesRunning while an active service depends on it.
  virtual std::uint32_t Stop(const std::string& name) = 0;
  // The services that depend on `name`, directly or not, that are active (running or pending) or
  // inactive (stopped), in the order in which they can be stopped: every service before the ones
  // it depends on.
  virtual std::uint32_t EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) = 0;
  // The active services whose type has a bit of `type_mask`.
  virtual std::uint32_t EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* services) = 0;
  virtual std::uint32_t Create(const ServiceConfig& config) = 0;
  // Deletes the service's key at once when it is stopped, otherwise as soon as it stops; until then
  // it is marked for delete and cannot be started (kServiceMarkedForDelete).
  virtual std::uint32_t Delete(const std::string& name) = 0;
};

}  // namespace airhop::platform
