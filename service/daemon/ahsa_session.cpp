#include "service/daemon/ahsa_session.h"

#include "service/daemon/request.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;
using platform::ipc::Status;

CAHSA::CAHSA(CAHSAWorker& worker, const platform::ipc::PeerCredentials& peer, std::uint64_t id) : worker_(worker) {
  state_.id = id;
  state_.peer = peer;
}

CAHSA::~CAHSA() { worker_.EndSession(state_); }

void CAHSA::OnRequest(const platform::ipc::Message& request, platform::ipc::MessageWriter* reply) {
  Request parsed;
  bool known = false;
  if (!ParseRequest(request, &parsed, &known)) {
    reply->set_status(known ? Status::kBadRequest : Status::kUnknownMethod);
    return;
  }
  const Answer answer = worker_.Execute(state_, parsed);
  if (answer.refused) {
    reply->set_status(Status::kRefused);
    return;
  }
  reply->I32(answer.hr).I32(answer.result);
  switch (parsed.method) {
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

}  // namespace airhop::service
