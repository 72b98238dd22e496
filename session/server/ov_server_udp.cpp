// The hub's UDP side on the process's shared endpoint: the projectors' keep-alive datagrams and the
// answer to other PCs' searches.
#include <cstring>

#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "session/server/hub_datagram.h"
#include "session/server/ov_server.h"

namespace airhop {

using platform::net::Octet;
#define IP4(ip) Octet(ip, 0), Octet(ip, 1), Octet(ip, 2), Octet(ip, 3)

int COVServer::StartServerThread() {
  std::lock_guard guard(udp_lock_);
  if (subscription_ != nullptr) return 1;
  textlogs::Ov().Print(1, "$$ [COVServer] Start Server Thread $$ ");
  endpoint_ = platform::net::UdpEndpoint::Acquire(port_);
  if (endpoint_ == nullptr) {
    // The socket cannot be opened: say so now instead of letting the caller wait it out.
    textlogs::Ov().Print(1, "$$ [COVServer] Finish Server Thread $$ ");
    return 0;
  }
  subscription_ = endpoint_->Subscribe(own_ip_, [this](const std::uint8_t* data, std::size_t size, std::uint32_t src,
                                                       std::uint16_t, std::uint32_t) { OnReceiveUDP(data, size, src); });
  return 1;
}

void COVServer::StopReceiveUDP() {
  std::lock_guard guard(udp_lock_);
  if (subscription_ == nullptr) return;
  subscription_.reset();  // waits for a datagram being handled
  endpoint_.reset();
  textlogs::Ov().Print(1, "[COVServer] socket close");
  textlogs::Ov().Print(1, "$$ [COVServer] Finish Server Thread $$ ");
}

bool COVServer::IsServerRunning() const {
  std::lock_guard guard(udp_lock_);
  return subscription_ != nullptr;
}

int COVServer::SendUDP(COvelCommand& message, std::uint32_t ip) {
  auto endpoint = platform::net::UdpEndpoint::Acquire(port_);
  if (endpoint == nullptr) return 0;
  return message.SendTo(endpoint.get(), ip);
}

HubDatagram ReadHubDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp, std::uint32_t ownIp) {
  HubDatagram d;
  if (size < kOvelHeaderSize) return d;
  OVELHEADER header;
  std::memcpy(&header, data, sizeof(header));
  const int command = COvelCommand::CheckHeader(header);
  if (command < 0) return d;
  d.namedIp = header.ipAddress;
  d.dataSize = header.dataSize;
  if (command == e_cmd_easysearch) {
    d.kind = HubDatagram::Kind::kSearch;
    // The answer goes to the PC that asked, and only when it names itself.
    d.answerable = header.ipAddress != ownIp && header.ipAddress == srcIp;
  } else if (command == e_cmd_keepalive) {
    d.kind = HubDatagram::Kind::kKeepAlive;
    if (header.dataSize >= 12 && size >= kOvelHeaderSize + 12) {
      d.hasBufferSizes = true;
      std::memcpy(&d.audioRemainder, data + kOvelHeaderSize + 4, 4);
      std::memcpy(&d.audioSize, data + kOvelHeaderSize + 8, 4);
    }
  }
  return d;
}

void COVServer::OnReceiveUDP(const std::uint8_t* data, std::size_t size, std::uint32_t srcIp) {
  const HubDatagram d = ReadHubDatagram(data, size, srcIp, own_ip_);
  if (d.kind == HubDatagram::Kind::kSearch) {
    std::uint32_t addresses[8];
    int count;
    {
      std::lock_guard lock(lock_);
      count = break_into_count_;
      std::copy(break_into_, break_into_ + 8, addresses);
    }
    if (answer_search_ && count != 0 && d.answerable) {
      COvelCommand answer(own_ip_, port_);
      answer.SetBreakIntoInfo(own_ip_, count, addresses);
      SendUDP(answer, srcIp);
    }
    return;
  }
  if (d.kind == HubDatagram::Kind::kKeepAlive) {
    textlogs::Ov().Print(1, "#### Recv e_cmd_keepalive command form %d.%d.%d.%d", IP4(d.namedIp));
    textlogs::Ov().Print(1, "####     datasize =  %d", static_cast<int>(d.dataSize));
    if (d.hasBufferSizes) {
      textlogs::Ov().Print(1, "####     audioBuffRemainderSize / audioBuffSize %d / %d",
                           static_cast<int>(d.audioRemainder), static_cast<int>(d.audioSize));
    }
    // A keep-alive counts for the session of the projector it really came from, whatever address
    // it writes about itself.
    std::lock_guard lock(lock_);
    for (const Session& s : active_) {
      if (s->GetPJAddress() == srcIp) s->StampLastReceive();
    }
  }
}

}  // namespace airhop
