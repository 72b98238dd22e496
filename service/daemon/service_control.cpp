/*
 * Drives the service manager for one service and, on request, its dependents. The public calls
 * first check that the service exists, then vet the dependent list through the caller's predicate,
 * then issue starts or stops one at a time. After each start or stop they poll until it leaves its
 * pending state. Results are combined with bitwise AND, so a failure is recorded without cutting
 * the sequence short.
 */
#include "service/daemon/service_control.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/text.h"

namespace airhop::service {

using platform::ServiceState;
namespace scm_error = platform::scm_error;

bool CServiceControl::Settle(const std::string& name, ServiceState pending, ServiceState wanted) {
  // The deadline is fixed once, so wait_ms_ bounds the whole wait however slow each query is; the
  // state is still read at least once even when wait_ms_ is zero.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms_);
  for (;;) {
    platform::ServiceStatus status;
    if (manager_.Query(name, &status) != scm_error::kSuccess) return false;
    // Any state other than the pending one ends the wait, so a start that lands in stopped returns
    // false at once rather than at the deadline.
    if (status.state != pending) return status.state == wanted;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms_));
  }
}

int CServiceControl::StartOne(const std::string& name) {
  const std::uint32_t error = manager_.Start(name);
  // Already running counts as done, with no polling.
  if (error == scm_error::kServiceAlreadyRunning) return 1;
  if (error != scm_error::kSuccess) return 0;
  return Settle(name, ServiceState::kStartPending, ServiceState::kRunning) ? 1 : 0;
}

int CServiceControl::StopOne(const std::string& name) {
  const std::uint32_t error = manager_.Stop(name);
  if (error == scm_error::kServiceNotActive) return 1;
  if (error != scm_error::kSuccess) return 0;
  return Settle(name, ServiceState::kStopPending, ServiceState::kStopped) ? 1 : 0;
}

namespace {

// With no predicate every name passes; the whole list is checked before anything is acted on.
bool AllAllowed(const std::vector<std::string>& names, const CServiceControl::MayChange& may_change) {
  if (!may_change) return true;
  for (const std::string& name : names) {
    if (!may_change(name)) return false;
  }
  return true;
}

}  // namespace

int CServiceControl::StartService(const std::string& name, bool with_dependents, const MayChange& may_change) {
  platform::ServiceStatus status;
  // The status itself is unused; the query only makes an unknown name return 0 before anything is
  // listed or started.
  if (manager_.Query(name, &status) != scm_error::kSuccess) return 0;
  int result = 1;
  if (with_dependents) {
    std::vector<std::string> dependents;
    if (manager_.EnumDependents(name, false, &dependents) != scm_error::kSuccess) return 0;
    if (!AllAllowed(dependents, may_change)) return kDependentNotAllowed;
    // Iterated from the last listed to the first; &= rather than && keeps the remaining starts
    // running after one fails.
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) result &= StartOne(*it);
  }
  // The service's own start runs even when a dependent failed, and its result is folded in the
  // same way.
  return result & StartOne(name);
}

int CServiceControl::StopService(const std::string& name, bool with_dependents, const MayChange& may_change) {
  platform::ServiceStatus status;
  if (manager_.Query(name, &status) != scm_error::kSuccess) return 0;
  int result = 1;
  if (with_dependents) {
    std::vector<std::string> dependents;
    if (manager_.EnumDependents(name, true, &dependents) != scm_error::kSuccess) return 0;
    if (!AllAllowed(dependents, may_change)) return kDependentNotAllowed;
    // Stops go in list order, and as with starts a failure does not end the loop.
    for (const std::string& dependent : dependents) result &= StopOne(dependent);
  }
  return result & StopOne(name);
}

int CServiceControl::IsServiceActive(const std::string& name, std::uint32_t type_mask) {
  std::vector<platform::ServiceStatus> active;
  // A failed enumeration reads the same as not active.
  if (manager_.EnumActive(type_mask, &active) != scm_error::kSuccess) return 0;
  for (const auto& s : active) {
    if (platform::EqualsIgnoreCase(s.name, name)) return 1;
  }
  return 0;
}

}  // namespace airhop::service
