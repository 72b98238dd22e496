/*
 * One session per connection: it parses each request, has the worker carry it out, and writes the
 * answer in the protocol's layout. Slow requests are packed into jobs for the work pool, and each
 * job answers through a pending reply. A shared open flag tells jobs still queued that the
 * connection has ended.
 */
#include "service/daemon/ahsa_session.h"

#include <atomic>
#include <utility>

#include "service/daemon/request.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;
using platform::ipc::Status;

CAHSA::CAHSA(CAHSAWorker& worker, WorkPool& pool, const platform::ipc::PeerCredentials& peer, std::uint64_t id)
    : worker_(worker), pool_(pool), open_(std::make_shared<std::atomic<bool>>(true)) {
  state_.id = id;
  state_.peer = peer;
}

// The flag is cleared before the worker undoes the session, so a job that starts after this point
// skips its reply.
CAHSA::~CAHSA() {
  open_->store(false);
  worker_.EndSession(state_);
}

// Every answered method carries hr and result; only the four methods listed below add fields, and
// a refusal carries a status and no fields.
void WriteAnswer(std::uint32_t method, const Answer& answer, platform::ipc::MessageWriter* reply) {
  if (answer.refused) {
    reply->set_status(Status::kRefused);
    return;
  }
  reply->I32(answer.hr).I32(answer.result);
  switch (method) {
    case proto::kGetOIDData:
    case proto::kReadBlock:
      reply->Bytes(answer.array);
      break;
    case proto::kAddIPAddressSV:
      reply->U32(answer.context).U32(answer.instance);
      break;
    case proto::kArpProbe:
      reply->Bytes(answer.mac);
      break;
  }
}

void CAHSA::OnRequest(const platform::ipc::Message& request, platform::ipc::MessageWriter* reply) {
  Request parsed;
  bool known = false;
  // A known method with bad fields is reported as a bad request; an unrecognised method is
  // reported as unknown.
  if (!ParseRequest(request, &parsed, &known)) {
    reply->set_status(known ? Status::kBadRequest : Status::kUnknownMethod);
    return;
  }
  WriteAnswer(parsed.method, worker_.Execute(state_, parsed), reply);
}

bool CAHSA::Defer(const platform::ipc::Message& request, std::shared_ptr<platform::ipc::PendingReply> later) {
  // Returning false hands the request to OnRequest, which covers fast methods and also answers
  // malformed slow ones.
  if (!worker_.IsSlow(request.method)) return false;
  Request parsed;
  bool known = false;
  if (!ParseRequest(request, &parsed, &known)) return false;  // answered at once as malformed
  CAHSAWorker* worker = &worker_;
  // The job copies the caller's credentials and the open flag, not the session, so it never
  // touches a session that has been destroyed.
  auto job = [worker, later, open = open_, caller = state_.peer, parsed = std::move(parsed)] {
    if (!open->load()) return;  // the client is gone; the reply would go nowhere
    platform::ipc::MessageWriter reply = later->NewReply();
    WriteAnswer(parsed.method, worker->ExecuteSlow(caller, parsed), &reply);
    later->Send(reply);
  };
  if (!pool_.Post(state_.peer.uid, std::move(job))) {
    // As much of this user's slow work waits already as the pool takes: busy, try again later.
    platform::ipc::MessageWriter reply = later->NewReply();
    reply.set_status(Status::kUnavailable);
    later->Send(reply);
  }
  return true;
}

}  // namespace airhop::service
