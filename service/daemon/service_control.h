// CServiceControl: services started and stopped with their dependents, waiting until each settles.
//
// Starting: with dependents, the inactive services that depend on the service are started first,
// from the last listed to the first, then the service itself. Stopping: with dependents, the active
// ones are stopped first to last, then the service. Each start or stop is polled every `poll_ms`
// while it is pending, for at most `wait_ms`. The result is 1 when every one of them ends where it
// should (a service that already runs, or is already stopped, counts as done), 0 when any start or
// stop fails, is refused, or does not settle in time.
//
// A caller may restrict which services are touched: when any dependent that would be started or
// stopped is not one `may_change` accepts, nothing is started or stopped and the result is
// kDependentNotAllowed. The check is on the very list that is then acted on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/services/service_manager.h"

namespace airhop::service {

class CServiceControl {
 public:
  using MayChange = std::function<bool(const std::string& name)>;
  static constexpr int kDependentNotAllowed = -1;

  CServiceControl(platform::ServiceManager& manager, std::uint32_t poll_ms, std::uint32_t wait_ms)
      : manager_(manager), poll_ms_(poll_ms), wait_ms_(wait_ms) {}

  int StartService(const std::string& name, bool with_dependents, const MayChange& may_change = nullptr);
  int StopService(const std::string& name, bool with_dependents, const MayChange& may_change = nullptr);
  // 1 when an active service of a type in `type_mask` has the name (compared without case).
  int IsServiceActive(const std::string& name, std::uint32_t type_mask);

 private:
  int StartOne(const std::string& name);
  int StopOne(const std::string& name);
  // Polls until the service leaves `pending`; true when it ended in `wanted`.
  bool Settle(const std::string& name, platform::ServiceState pending, platform::ServiceState wanted);

  platform::ServiceManager& manager_;
  std::uint32_t poll_ms_;
  std::uint32_t wait_ms_;
};

}  // namespace airhop::service
