#include "platform/net/icmp_echo.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net/ipv4.h"

namespace airhop::platform::net {

namespace {

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8));
  if (size % 2 != 0) sum += data[size - 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

bool IsEchoReply(const std::uint8_t* packet, std::size_t size, bool raw, std::uint32_t from_ip, std::uint32_t ip,
                 std::uint16_t id, std::uint16_t sequence) {
  std::size_t offset = 0;
  if (raw) {
    // A raw socket sees the IP header and every ICMP message of the machine. Only a whole IPv4
    // header says where the ICMP header starts: a length below its 20 bytes would read the ICMP
    // fields out of the IP header itself.
    if (size < sizeof(iphdr) || (packet[0] >> 4) != 4) return false;
    offset = static_cast<std::size_t>((packet[0] & 0x0F) * 4);
    if (offset < sizeof(iphdr)) return false;
  }
  if (size < offset + sizeof(icmphdr)) return false;
  icmphdr got{};
  std::memcpy(&got, packet + offset, sizeof(got));
  if (from_ip != ip || got.type != ICMP_ECHOREPLY || ntohs(got.un.echo.sequence) != sequence) return false;
  // An unprivileged socket's identifier is chosen by the kernel and already matched by it.
  return !raw || ntohs(got.un.echo.id) == id;
}

bool IcmpEcho::Open() {
  fd_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  raw_ = false;
  if (!fd_.valid()) {
    fd_.Reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    raw_ = true;
  }
  id_ = static_cast<std::uint16_t>(::getpid() ^ reinterpret_cast<std::uintptr_t>(this));
  return fd_.valid();
}

IcmpEcho::Result IcmpEcho::Ping(std::uint32_t ip, int timeout_ms, int ttl, int payload_size) {
  if (!fd_.valid() || payload_size < 0 || payload_size > 1024) return Result::kError;
  ::setsockopt(fd_.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
  const std::uint16_t seq = ++sequence_;
  std::vector<std::uint8_t> packet(sizeof(icmphdr) + static_cast<std::size_t>(payload_size), 0);
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.id = htons(id_);
  header.un.echo.sequence = htons(seq);
  std::memcpy(packet.data(), &header, sizeof(header));
  std::uint16_t sum = Checksum(packet.data(), packet.size());
  std::memcpy(packet.data() + offsetof(icmphdr, checksum), &sum, sizeof(sum));

  // An error left over from an earlier probe (an unreachable host reported late) is not this one's.
  int stale = 0;
  socklen_t stale_len = sizeof(stale);
  ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &stale, &stale_len);
  sockaddr_in dest = MakeSockAddr(ip, 0);
  if (::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) < 0) {
    return Result::kError;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint8_t reply[1500];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Result::kTimedOut;
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Result::kError;
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ssize_t n = ::recvfrom(fd_.get(), reply, sizeof(reply), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Result::kError;  // an error report from the network, such as an unreachable host
    }
    if (!IsEchoReply(reply, static_cast<std::size_t>(n), raw_, from.sin_addr.s_addr, ip, id_, seq)) continue;
    return Result::kReply;
  }
}

}  // namespace airhop::platform::net
