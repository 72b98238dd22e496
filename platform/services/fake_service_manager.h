// A service manager in memory for the tests of code that starts and stops services: services with
// dependencies and a scripted way of starting, no processes. Safe to use from several threads (a
// test thread changing states while a server thread asks).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/service_manager.h"

namespace airhop::platform {

class FakeServiceManager : public ServiceManager {
 public:
  enum class Behaviour {
    kReady,         // runs after `polls` queries while start-pending (0: at once)
    kNeverReady,    // stays start-pending
    kFailsToStart,  // ends stopped at the first query after its start
    kRefusesStart,  // Start itself fails (ERROR_SERVICE_NO_THREAD)
  };

  void Add(ServiceConfig config, Behaviour behaviour = Behaviour::kReady, unsigned polls = 0);
  void SetState(const std::string& name, ServiceState state);
  ServiceState StateOf(const std::string& name) const;
  // Whether the manager can be reached; while this says no, Query answers kServiceManagerUnavailable
  // as a client does when no supervisor listens. Always reachable unless set.
  void SetReachable(std::function<bool()> reachable);
  // "start X" and "stop X", in call order, for the calls that were accepted.
  std::vector<std::string> log() const;

  std::uint32_t Query(const std::string& name, ServiceStatus* status) override;
  std::uint32_t Start(const std::string& name) override;
  std::uint32_t Stop(const std::string& name) override;
  std::uint32_t EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) override;
  std::uint32_t EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* services) override;
  std::uint32_t Create(const ServiceConfig& config) override;
  std::uint32_t Delete(const std::string& name) override;

 private:
  struct Entry {
    ServiceConfig config;
    Behaviour behaviour = Behaviour::kReady;
    unsigned polls = 0;
    unsigned polls_left = 0;
    ServiceState state = ServiceState::kStopped;
  };
  Entry* Find(const std::string& name);
  const Entry* Find(const std::string& name) const;
  void Order(const std::string& name, std::vector<std::string>* out, std::vector<std::string>* seen) const;

  mutable std::recursive_mutex lock_;
  std::map<std::string, Entry> services_;  // by lower-case name
  std::vector<std::string> log_;
  std::function<bool()> reachable_;
};

}  // namespace airhop::platform
