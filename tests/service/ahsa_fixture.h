// The privileged service for the tests that call it as its clients do: run in the test's own process
// on a thread of its own, or as KVP_AHSA under the supervisor; clients as other users in forked
// children. Everything lives below the test's TempSysRoot (and, for network tests, in the network
// namespace the test runs in).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/scm_client.h"
#include "service/client/ahsa_socket_client.h"
#include "service/daemon/ahsa_server.h"
#include "tests/support/child_process.h"
#include "tests/support/supervisor_process.h"

namespace airhop::testing {

// Users the tests act as; the first four are listed in the parameters, the last is a stranger.
inline constexpr uid_t kUserA = 4801;
inline constexpr uid_t kUserB = 4802;
inline constexpr uid_t kUserC = 4803;
inline constexpr uid_t kUserD = 4804;
inline constexpr uid_t kStranger = 4899;

// Parameters that admit users A to D and let the tests change `adapters` and `services`.
service::Parameters TestParameters(std::vector<std::string> adapters, std::vector<std::string> services = {});

// The server in this process, serving on its own thread until the object goes.
class InProcessService {
 public:
  InProcessService(service::Parameters parameters, platform::ServiceManager& services, service::AudioRouter& router);
  ~InProcessService();
  bool ok() const { return ok_; }

 private:
  service::AhsaServer server_;
  std::thread thread_;
  bool ok_ = false;
};

// AsUser and StartAsUser (clients as other users): tests/support/child_process.h.

// A connection to the service as the caller, null when it cannot be made.
std::unique_ptr<AhsaSocketClient> Connect();

// The pid of the process that serves the service's socket, 0 when none does.
pid_t ServicePid();

// KVP_AHSA as a service of a supervisor below the test root. Parameters must be stored first. The
// service's log (and what the programs it starts write) goes to `output` when one is given.
class SupervisedService {
 public:
  explicit SupervisedService(const std::filesystem::path& output = {});
  ~SupervisedService();
  bool ok() const { return ok_; }
  platform::ScmClient& scm() { return scm_; }
  // Starts the service and waits until it runs; false when it does not.
  bool Start();
  // Ends the service's process with SIGKILL and waits until the supervisor saw it end.
  bool Kill();
  // Waits until the supervisor reports the service stopped (after it ended by itself).
  bool WaitStopped();

 private:
  SupervisorProcess supervisor_;
  platform::ScmClient scm_;
  bool ok_ = false;
};

// The addresses the service's journal keeps (confirmed), read as the service wrote them.
std::vector<service::AddressChange> JournalAddresses();

// Waits for `done` with a deadline that only bounds a failure.
bool WaitUntil(const std::function<bool()>& done, int seconds = 30);

}  // namespace airhop::testing
