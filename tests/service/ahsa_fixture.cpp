/*
 * Runs the service for tests in one of two ways: an AhsaServer inside the test process on its own
 * thread, or KVP_AHSA registered with a supervisor's service manager and driven through ScmClient
 * start, query, stop and kill. Clients reach either one through the protocol's socket, and
 * ServicePid asks that socket for the process serving it. JournalAddresses reads the committed
 * address changes back from the journal file. WaitUntil is the polling loop that the supervised
 * service's start, stop and kill waits are built on.
 */
#include "tests/service/ahsa_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/ipc/client.h"
#include "platform/ipc/server.h"
#include "service/daemon/parameters.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

service::Parameters TestParameters(std::vector<std::string> adapters, std::vector<std::string> services) {
  service::Parameters p;
  p.adapters = std::move(adapters);
  p.services = std::move(services);
  p.uids = {kUserA, kUserB, kUserC, kUserD};
  p.service_poll_ms = 20;
  p.service_wait_ms = 10000;
  p.arp_wait_ms = 300;
  return p;
}

InProcessService::InProcessService(service::Parameters parameters, platform::ServiceManager& services,
                                   service::AudioRouter& router)
    : server_(std::move(parameters), services, router) {
  // Start returns zero on success, so ok_ is its negation. The thread starts only then and
  // captures this, so server_ must outlive it.
  ok_ = !server_.Start();
  if (ok_) thread_ = std::thread([this] { server_.Run(); });
}

InProcessService::~InProcessService() {
  // Stop comes before the join so that Run, which the thread is in, is told to end. When Start
  // failed no thread exists and joinable is false.
  server_.Stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<AhsaSocketClient> Connect() {
  auto client = std::make_unique<AhsaSocketClient>();
  // Connect, like Start, returns nonzero on failure, and that failure becomes a null pointer.
  if (client->Connect()) return nullptr;
  return client;
}

pid_t ServicePid() {
  platform::ipc::Client probe;
  // Any nonzero result from Connect, which is asked to expect a root server, yields pid 0.
  if (probe.Connect(platform::ipc::SocketPath(service::protocol::kSocketName), platform::ipc::ServerIdentity::kRoot)) {
    return 0;
  }
  return probe.server().pid;
}

std::vector<service::AddressChange> JournalAddresses() {
  std::ifstream in(service::Journal::DefaultFolder() / "journal");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<service::AddressChange> added;
  for (const auto& [seq, entry] : service::ParseJournal(text).live) {
    const auto* a = std::get_if<service::AddressChange>(&entry.change);
    // Only committed address changes among the live entries count.
    if (a != nullptr && entry.committed) added.push_back(*a);
  }
  return added;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // done is tried before the deadline, so a condition that is already true returns at once.
    // Between tries the loop sleeps 10 ms.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

SupervisedService::SupervisedService(const std::filesystem::path& output) : supervisor_({}, output) {
  if (!supervisor_.ok()) return;
  platform::ServiceConfig config;
  config.name = service::kServiceName;
  config.type = platform::kServiceWin32OwnProcess;
  config.start = platform::kServiceDemandStart;
  config.command = {(BinDir() / "KVP_AHSA").string()};
  // ok_ stays false when the supervisor failed or Create did not succeed.
  ok_ = scm_.Create(config) == platform::scm_error::kSuccess;
}

SupervisedService::~SupervisedService() {
  scm_.Stop(service::kServiceName);
  WaitStopped();
}

bool SupervisedService::Start() {
  const std::uint32_t error = scm_.Start(service::kServiceName);
  // A service that is already running counts as started.
  if (error != platform::scm_error::kSuccess && error != platform::scm_error::kServiceAlreadyRunning) return false;
  return WaitUntil([&] {
    platform::ServiceStatus status;
    return scm_.Query(service::kServiceName, &status) == 0 && status.state == platform::ServiceState::kRunning;
  });
}

bool SupervisedService::WaitStopped() {
  return WaitUntil([&] {
    platform::ServiceStatus status;
    // A failed query also counts as stopped.
    return scm_.Query(service::kServiceName, &status) != 0 || status.state == platform::ServiceState::kStopped;
  });
}

bool SupervisedService::Kill() {
  const pid_t pid = ServicePid();
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  return WaitStopped();
}

}  // namespace airhop::testing
