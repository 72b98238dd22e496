// The ServiceManager of root code: requests to the supervisor airhop_scm on its root-only socket.
// A call that cannot reach the supervisor reports scm_error::kServiceManagerUnavailable; the
// connection is made on first use and made again after the supervisor went away.
#pragma once

#include <filesystem>
#include <mutex>

#include "platform/ipc/client.h"
#include "platform/services/service_manager.h"

namespace airhop::platform {

class ScmClient : public ServiceManager {
 public:
  static constexpr int kCallTimeoutMs = 10000;

  ScmClient();  // run/airhop/sock/scm below the system root
  explicit ScmClient(std::filesystem::path socket);

  std::uint32_t Query(const std::string& name, ServiceStatus* status) override;
  std::uint32_t Start(const std::string& name) override;
  std::uint32_t Stop(const std::string& name) override;
  std::uint32_t EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) override;
  std::uint32_t EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* services) override;
  std::uint32_t Create(const ServiceConfig& config) override;
  std::uint32_t Delete(const std::string& name) override;

 private:
  // Sends the request built by `fill`; on success hands the reply's fields after the error number
  // to `read`, which returns false for a malformed reply.
  template <typename Fill, typename Read>
  std::uint32_t Call(std::uint32_t method, Fill fill, Read read);

  std::filesystem::path socket_;
  std::mutex lock_;
  ipc::Client client_;
};

}  // namespace airhop::platform
