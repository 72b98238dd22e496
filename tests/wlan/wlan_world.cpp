/*
 * Builds a simulated wireless world for one test: it writes a scenario file under the system root,
 * starts a supervisor, registers the simulation and the services that depend on it with the
 * service manager, and then starts the simulation. The constructor records its first failure in
 * error_ and stops there, so callers check ok() before they use the world. Start and stop requests
 * go through scm_, and WaitFor then polls its status with WaitUntil until the wanted state is
 * reached or kSettleMs passes. The destructor drops the supervisor first and then deletes every
 * network namespace whose name starts with the run's prefix.
 */
#include "tests/wlan/wlan_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/sysroot.h"
#include "platform/wlan/client.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {
namespace {

// Builds a service record whose display name is its name; dependOn is stored as the record's
// dependency list and defaults to none.
platform::ServiceConfig Service(const std::string& name, std::uint32_t type, std::vector<std::string> command,
                                std::vector<std::string> dependOn = {}) {
  platform::ServiceConfig c;
  c.name = name;
  c.display_name = name;
  c.type = type;
  c.command = std::move(command);
  c.depend_on = std::move(dependOn);
  return c;
}

}  // namespace

WlanWorld::WlanWorld(const std::string& scenario, std::vector<uid_t> uids) {
  // The prefix names the scenario file and begins every namespace name this world derives, which
  // is how the destructor finds the namespaces to delete.
  prefix_ = PrivateNetwork::UniqueName("w");
  const auto path = platform::SysRoot::Root() / ("scenario-" + prefix_ + ".ini");
  {
    // O_EXCL makes the open fail when a file of that name already exists, so an old scenario is
    // never reused; mode 0600 leaves it to the owner alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string text = "[world]\nprefix = " + prefix_ + "\n" + scenario;
    // A short write counts as a failure, as a failed open does; the added [world] section carries
    // the prefix, and the caller's scenario follows it unchanged.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) error_ = "cannot write the scenario";
    // The descriptor is closed even when the write failed.
    if (fd >= 0) ::close(fd);
  }
  if (!error_.empty()) return;
  // Nothing else is attempted when the supervisor fails to start.
  supervisor_ = std::make_unique<SupervisorProcess>();
  if (!supervisor_->ok()) {
    error_ = "the supervisor did not start";
    return;
  }
  const std::string program = (BinDir() / "airhop_wlansim").string();
  // Example: uids {1000, 1001} give "<program> --scenario <path> --uid 1000 --uid 1001".
  std::vector<std::string> command = {program, "--scenario", path.string()};
  for (uid_t uid : uids) {
    command.push_back("--uid");
    command.push_back(std::to_string(uid));
  }
  // Both wireless services name the simulation as their dependency; the driver entry has no
  // command.
  const platform::ServiceConfig services[] = {
      Service(kSimulationService, platform::kServiceWin32OwnProcess, command),
      Service("wlansvc", platform::kServiceWin32OwnProcess, {program, "--service", "wlansvc"}, {kSimulationService}),
      Service("wzcsvc", platform::kServiceWin32OwnProcess, {program, "--service", "wzcsvc"}, {kSimulationService}),
      Service("AHNdisprot", platform::kServiceKernelDriver, {}),
  };
  for (const auto& service : services) {
    // A non-zero result stops registration at that service, and the services registered before it
    // stay registered.
    if (scm_.Create(service) != 0) {
      error_ = "cannot register service " + service.name;
      return;
    }
  }
  // Only the simulation is started here; the other services stay registered but stopped until a
  // test starts them.
  if (!StartService(kSimulationService)) error_ = "the simulation did not start (see its standard error)";
}

WlanWorld::~WlanWorld() {
  supervisor_.reset();  // stops every service, the simulation last
  std::error_code ec;
  // The error_code overload keeps a missing /run/netns from throwing; the loop then has nothing to
  // visit.
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 tests for a prefix: with prefix "w7", "w7-net-lan" is deleted but
    // "w70-net-lan" is not, because the dash is part of the match.
    if (name.rfind(prefix_ + "-", 0) == 0) RunProgram({"/usr/sbin/ip", "netns", "del", name});
  }
}

bool WlanWorld::WaitFor(const std::string& name, platform::ServiceState state) {
  return WaitUntil(
      [&] {
        platform::ServiceStatus status;
        // A failed query counts as "not yet", so polling goes on until the deadline.
        return scm_.Query(name, &status) == 0 && status.state == state;
      },
      kSettleMs);
}

bool WlanWorld::StartService(const std::string& name) {
  const std::uint32_t error = scm_.Start(name);
  // An already running service (and, in StopService, one already stopped) is accepted, and the
  // call still waits until the state is confirmed.
  if (error != 0 && error != platform::scm_error::kServiceAlreadyRunning) return false;
  return WaitFor(name, platform::ServiceState::kRunning);
}

bool WlanWorld::StopService(const std::string& name) {
  const std::uint32_t error = scm_.Stop(name);
  if (error != 0 && error != platform::scm_error::kServiceNotActive) return false;
  return WaitFor(name, platform::ServiceState::kStopped);
}

// Example with prefix "w7": network "lan" gives "w7-net-lan", and host "a" gives "w7-host-a".
std::string WlanWorld::NetworkNetns(const std::string& network) const { return prefix_ + "-net-" + network; }
std::string WlanWorld::HostNetns(const std::string& host) const { return prefix_ + "-host-" + host; }
std::filesystem::path WlanWorld::LogDir() const { return platform::SysRoot::Root() / "var/log/airhop/wlansim"; }

std::string WlanWorld::Status() {
  platform::wlan::SimClient client;
  std::string text;
  // A failed request yields the text "(no status)" instead of an empty string.
  if (client.Status(&text) != 0) return "(no status)";
  return text;
}

std::string WlanWorld::Event(const std::string& line) {
  platform::wlan::SimClient client;
  std::string reason;
  if (client.Event(line, &reason) != 0) return "(the simulation did not answer)";
  return reason;
}

std::string WlanWorld::AllLogs() const {
  std::string all;
  std::error_code ec;
  // Files are appended in the iterator's unspecified order with no separator between them; a
  // missing log directory yields an empty string.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LogDir(), ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is checked before the deadline, so one that already holds returns true at once,
  // and one that comes true during the last 20 ms sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace airhop::testing
