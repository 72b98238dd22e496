// CAHSA: one client connection of the service, with what that client chose. Requests are read
// (request.h), carried out by the worker, and answered in the protocol's reply layout; the
// connection's leftovers are undone when it ends.
#pragma once

#include <cstdint>

#include "platform/ipc/server.h"
#include "service/daemon/worker.h"

namespace airhop::service {

class CAHSA : public platform::ipc::Session {
 public:
  CAHSA(CAHSAWorker& worker, const platform::ipc::PeerCredentials& peer, std::uint64_t id);
  ~CAHSA() override;

  void OnRequest(const platform::ipc::Message& request, platform::ipc::MessageWriter* reply) override;

 private:
  CAHSAWorker& worker_;
  SessionState state_;
};

}  // namespace airhop::service
