/*
 * Keeps services in a map keyed by lower-case name, so every lookup ignores case, and steps each
 * through the states a service manager reports. Start moves a stopped service, after its
 * dependencies, to running or start-pending, and each Query advances a pending one as its
 * Behaviour scripts. Stop is refused while a dependent is active, and its stop-pending ends at the
 * next Query. One recursive mutex guards it all, since Start, Create and EnumDependents call other
 * locking members on the same thread.
 */
#include "platform/services/fake_service_manager.h"

#include <algorithm>

#include "platform/core/text.h"

namespace airhop::platform {

// Replaces any entry already under this name, which puts it back to stopped; the key is taken
// before `config` is moved from.
void FakeServiceManager::Add(ServiceConfig config, Behaviour behaviour, unsigned polls) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Entry entry;
  entry.behaviour = behaviour;
  entry.polls = polls;
  const std::string key = AsciiLower(config.name);
  entry.config = std::move(config);
  services_[key] = std::move(entry);
}

FakeServiceManager::Entry* FakeServiceManager::Find(const std::string& name) {
  auto it = services_.find(AsciiLower(name));
  return it == services_.end() ? nullptr : &it->second;
}

const FakeServiceManager::Entry* FakeServiceManager::Find(const std::string& name) const {
  return const_cast<FakeServiceManager*>(this)->Find(name);
}

void FakeServiceManager::SetState(const std::string& name, ServiceState state) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (Entry* e = Find(name)) e->state = state;
}

ServiceState FakeServiceManager::StateOf(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const Entry* e = Find(name);
  return e != nullptr ? e->state : ServiceState::kStopped;
}

void FakeServiceManager::SetReachable(std::function<bool()> reachable) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  reachable_ = std::move(reachable);
}

std::uint32_t FakeServiceManager::Query(const std::string& name, ServiceStatus* status) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (reachable_ && !reachable_()) return scm_error::kServiceManagerUnavailable;
  Entry* e = Find(name);
  if (e == nullptr) return scm_error::kServiceDoesNotExist;
  // Each Query advances a pending service at most one step. Example: kReady with polls 2 answers
  // start-pending twice (polls_left counts 2 to 1, then 1 to 0) and running at the third Query; a
  // kNeverReady entry stays as it is.
  if (e->state == ServiceState::kStartPending) {
    if (e->behaviour == Behaviour::kFailsToStart) {
      e->state = ServiceState::kStopped;
    } else if (e->behaviour == Behaviour::kReady) {
      if (e->polls_left == 0) {
        e->state = ServiceState::kRunning;
      } else {
        --e->polls_left;
      }
    }
  } else if (e->state == ServiceState::kStopPending) {
    e->state = ServiceState::kStopped;
  }
  status->name = e->config.name;
  status->type = e->config.type;
  status->state = e->state;
  return scm_error::kSuccess;
}

std::uint32_t FakeServiceManager::Start(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Entry* e = Find(name);
  if (e == nullptr) return scm_error::kServiceDoesNotExist;
  // The checks run in this order, so a running disabled service answers kServiceAlreadyRunning,
  // not kServiceDisabled.
  if (e->state != ServiceState::kStopped) return scm_error::kServiceAlreadyRunning;
  if (e->config.start == kServiceDisabled) return scm_error::kServiceDisabled;
  if (e->behaviour == Behaviour::kRefusesStart) return scm_error::kServiceNoThread;
  // Dependencies are started first; one already active is accepted, and any other failure fails
  // this start, leaving this service stopped while dependencies already started keep running.
  for (const std::string& dependency : e->config.depend_on) {
    const std::uint32_t error = Start(dependency);
    if (error != scm_error::kSuccess && error != scm_error::kServiceAlreadyRunning) return scm_error::kServiceDependencyFail;
  }
  log_.push_back("start " + e->config.name);
  // Only kReady with zero polls runs at once; every other accepted start stays start-pending for
  // Query to settle.
  const bool at_once = e->behaviour == Behaviour::kReady && e->polls == 0;
  e->state = at_once ? ServiceState::kRunning : ServiceState::kStartPending;
  e->polls_left = e->polls;
  return scm_error::kSuccess;
}

std::uint32_t FakeServiceManager::Stop(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Entry* e = Find(name);
  if (e == nullptr) return scm_error::kServiceDoesNotExist;
  if (e->state == ServiceState::kStopped) return scm_error::kServiceNotActive;
  // Only dependents that are not stopped block the stop.
  std::vector<std::string> active;
  EnumDependents(name, true, &active);
  if (!active.empty()) return scm_error::kDependentServicesRunning;
  log_.push_back("stop " + e->config.name);
  e->state = ServiceState::kStopPending;
  return scm_error::kSuccess;
}

// Depth-first walk listing every direct and indirect dependent of `name`, each after its own
// dependents. Example: C depends on B and B on A; Order(A) finds B, recurses to C, appends C, then
// B, giving [C, B]. `seen` holds lower-case keys so a service reached twice is listed once.
void FakeServiceManager::Order(const std::string& name, std::vector<std::string>* out,
                               std::vector<std::string>* seen) const {
  for (const auto& [key, e] : services_) {
    const auto& deps = e.config.depend_on;
    const bool depends = std::any_of(deps.begin(), deps.end(), [&](const std::string& d) { return EqualsIgnoreCase(d, name); });
    if (!depends || std::find(seen->begin(), seen->end(), key) != seen->end()) continue;
    seen->push_back(key);
    Order(e.config.name, out, seen);
    out->push_back(e.config.name);
  }
}

std::uint32_t FakeServiceManager::EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (Find(name) == nullptr) return scm_error::kServiceDoesNotExist;
  // Seeding `seen` with the service itself keeps a dependency loop from listing it among its own
  // dependents.
  std::vector<std::string> all, seen{AsciiLower(name)};
  Order(name, &all, &seen);
  names->clear();
  for (const std::string& n : all) {
    // `active` true keeps the dependents not stopped, pending states included; false keeps the
    // stopped ones.
    if ((StateOf(n) != ServiceState::kStopped) == active) names->push_back(n);
  }
  return scm_error::kSuccess;
}

std::uint32_t FakeServiceManager::EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  out->clear();
  for (const auto& [key, e] : services_) {
    if (e.state != ServiceState::kStopped && (e.config.type & type_mask) != 0) {
      out->push_back(ServiceStatus{e.config.name, e.config.type, e.state, 0});
    }
  }
  return scm_error::kSuccess;
}

std::uint32_t FakeServiceManager::Create(const ServiceConfig& config) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (Find(config.name) != nullptr) return scm_error::kServiceExists;
  // Added with the defaults: ready at once when started, stopped now.
  Add(config);
  return scm_error::kSuccess;
}

std::uint32_t FakeServiceManager::Delete(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (Find(name) == nullptr) return scm_error::kServiceDoesNotExist;
  // Erased even while running or while other services depend on it.
  services_.erase(AsciiLower(name));
  return scm_error::kSuccess;
}

std::vector<std::string> FakeServiceManager::log() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return log_;
}

}  // namespace airhop::platform
