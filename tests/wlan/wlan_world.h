// A simulated radio world for a test: the supervisor of the built tree, run below the test's system
// root in the caller's network namespace (the test's own), with the WLAN simulation as its service
// "wlansim" (a scenario the test writes) and the wireless services "wlansvc" and "wzcsvc" (stand-ins
// that depend on it) and the driver "AHNdisprot" registered. The world's namespaces get a prefix
// unique to the run. Everything is stopped, and any namespace left with the prefix removed, when the
// object goes, also when the test fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/scm_client.h"
#include "tests/support/run_program.h"
#include "tests/support/supervisor_process.h"

namespace airhop::testing {

class WlanWorld {
 public:
  static constexpr int kSettleMs = 30000;
  static constexpr char kSimulationService[] = "wlansim";

  // `scenario` without a [world] prefix line (one is added); `uids` may use the simulation while
  // group "airhop" does not exist.
  WlanWorld(const std::string& scenario, std::vector<uid_t> uids);
  ~WlanWorld();
  WlanWorld(const WlanWorld&) = delete;
  WlanWorld& operator=(const WlanWorld&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& prefix() const { return prefix_; }
  std::string NetworkNetns(const std::string& network) const;
  std::string HostNetns(const std::string& host) const;
  std::filesystem::path LogDir() const;
  platform::ServiceManager& scm() { return scm_; }

  // Starts or stops a service through the supervisor and waits until it settled.
  bool StartService(const std::string& name);
  bool StopService(const std::string& name);

  // Root's control requests.
  std::string Status();
  // Empty when the event applied.
  std::string Event(const std::string& line);

  // Every log file of the simulation, concatenated.
  std::string AllLogs() const;

 private:
  bool WaitFor(const std::string& name, platform::ServiceState state);

  std::string prefix_;
  std::unique_ptr<SupervisorProcess> supervisor_;
  platform::ScmClient scm_;
  std::string error_;
};

// Waits until `condition` holds, up to a deadline that only bounds a failure.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace airhop::testing
