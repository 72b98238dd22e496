// A simulated radio world for a test: the WLAN simulation of the built tree, run as root in the
// caller's network namespace (the test's own) with a scenario the test writes, below the test's
// system root. The world's namespaces get a prefix unique to the run; the simulation and the
// service stand-ins are stopped, and any namespace left with the prefix removed, when the object
// goes, also when the test fails.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace airhop::testing {

class WlanWorld {
 public:
  static constexpr int kStartMs = 20000;
  static constexpr int kStopMs = 20000;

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

  // Runs a wireless service's stand-in ("wlansvc", "wzcsvc") until StopService.
  bool StartService(const std::string& name);
  void StopService(const std::string& name);

  // Root's control requests.
  std::string Status();
  // Empty when the event applied.
  std::string Event(const std::string& line);

  // Every log file of the simulation, concatenated.
  std::string AllLogs() const;

 private:
  std::string prefix_;
  std::filesystem::path scenario_;
  pid_t pid_ = -1;
  std::map<std::string, pid_t> services_;
  std::string error_;
};

// Runs `argv` (no shell) and returns its exit code (-1 when it did not run); its standard output
// goes to `out` when given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// Waits until `condition` holds, up to a deadline that only bounds a failure.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace airhop::testing
