// CAHSA: one client connection of the service, with what that client chose. Requests are read
// (request.h), carried out by the worker, and answered in the protocol's reply layout; the
// connection's leftovers are undone when it ends.
//
// Slow requests (CAHSAWorker::IsSlow) go to the work pool and are answered from there, so they hold
// up neither the server's loop nor any other connection; this connection waits for its answer as
// its client does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/ipc/server.h"
#include "service/daemon/work_pool.h"
#include "service/daemon/worker.h"

namespace airhop::service {

class CAHSA : public platform::ipc::Session {
 public:
  CAHSA(CAHSAWorker& worker, WorkPool& pool, const platform::ipc::PeerCredentials& peer, std::uint64_t id);
  ~CAHSA() override;

  void OnRequest(const platform::ipc::Message& request, platform::ipc::MessageWriter* reply) override;
  bool Defer(const platform::ipc::Message& request, std::shared_ptr<platform::ipc::PendingReply> later) override;

 private:
  CAHSAWorker& worker_;
  WorkPool& pool_;
  SessionState state_;
  // Cleared when the connection ends: its slow requests still waiting in the pool are then skipped.
  std::shared_ptr<std::atomic<bool>> open_;
};

// The reply's fields for `answer` to `method`, or the refusal.
void WriteAnswer(std::uint32_t method, const Answer& answer, platform::ipc::MessageWriter* reply);

}  // namespace airhop::service
