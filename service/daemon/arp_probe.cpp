/*
 * Sends ARP probes from an interface's own hardware address with a zero sender IP, then watches
 * incoming ARP for anyone who already uses the address or is probing for it. Probes go out at even
 * steps across the wait, and between probes the code polls the socket until the next probe or the
 * deadline.
 */
#include "service/daemon/arp_probe.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace airhop::service {
namespace {

// The ARP body for Ethernet and IPv4, in wire order; packing keeps it at exactly 28 bytes.
struct ArpPacket {
  std::uint16_t hardware_type;
  std::uint16_t protocol_type;
  std::uint8_t hardware_length;
  std::uint8_t protocol_length;
  std::uint16_t operation;
  std::uint8_t sender_mac[6];
  std::uint8_t sender_ip[4];
  std::uint8_t target_mac[6];
  std::uint8_t target_ip[4];
} __attribute__((packed));
static_assert(sizeof(ArpPacket) == 28);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// SIOCGIFHWADDR looks an interface up by name, so the name is fetched from the index first.
// Adapters that are not Ethernet are rejected.
bool OwnMac(int fd, int index, std::uint8_t mac[6]) {
  ifreq request{};
  request.ifr_ifindex = index;
  if (::ioctl(fd, SIOCGIFNAME, &request) != 0) return false;
  if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return false;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  return true;
}

}  // namespace

ArpResult ProbeAddress(int index, std::uint32_t address, std::uint32_t wait_ms, std::uint8_t mac[6]) {
  // A datagram packet socket, so the kernel adds and strips the Ethernet header and only the ARP
  // body is handled here.
  Fd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (fd.get() < 0) return ArpResult::kFailed;
  std::uint8_t own[6];
  if (!OwnMac(fd.get(), index, own)) return ArpResult::kFailed;
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = index;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return ArpResult::kFailed;

  ArpPacket probe{};
  probe.hardware_type = htons(ARPHRD_ETHER);
  probe.protocol_type = htons(ETH_P_IP);
  probe.hardware_length = 6;
  probe.protocol_length = 4;
  probe.operation = htons(ARPOP_REQUEST);
  std::memcpy(probe.sender_mac, own, 6);
  std::memcpy(probe.target_ip, &address, 4);  // sender IP stays 0.0.0.0
  sockaddr_ll broadcast = local;
  broadcast.sll_halen = 6;
  // The all-ones hardware address broadcasts each probe to the whole segment.
  std::memset(broadcast.sll_addr, 0xFF, 6);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(wait_ms);
  int sent = 0;
  for (;;) {
    const auto now = Clock::now();
    // Probe k is due at start + wait_ms·k/3. For wait_ms 900, probes go out at 0, 300 and 600 ms,
    // and the wait ends at 900 ms.
    if (sent < kArpProbeCount && now >= start + std::chrono::milliseconds(wait_ms) * sent / kArpProbeCount) {
      if (::sendto(fd.get(), &probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&broadcast), sizeof broadcast) !=
          static_cast<ssize_t>(sizeof probe)) {
        return ArpResult::kFailed;
      }
      ++sent;
      // Looping back at once lets probes that are overdue go out back to back; with wait_ms 0, all
      // three are sent and then kFree is returned.
      continue;
    }
    if (now >= deadline) return ArpResult::kFree;
    auto until = deadline;
    if (sent < kArpProbeCount) until = std::min(until, start + std::chrono::milliseconds(wait_ms) * sent / kArpProbeCount);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd.get(), POLLIN, 0};
    // A timeout or a poll error just restarts the loop, which sends the next probe or ends at the
    // deadline.
    if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
    ArpPacket packet{};
    sockaddr_ll from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(fd.get(), &packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Short frames, our own outgoing frames and frames sent from our own hardware address are
    // ignored.
    if (got < static_cast<ssize_t>(sizeof packet) || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (ntohs(packet.hardware_type) != ARPHRD_ETHER || ntohs(packet.protocol_type) != ETH_P_IP ||
        packet.hardware_length != 6 || packet.protocol_length != 4 || std::memcmp(packet.sender_mac, own, 6) == 0) {
      continue;
    }
    // "holds" means a host answering for the address; "probes" means another prober targeting it
    // with a zero sender IP. Either one marks the address as in use.
    const bool holds = std::memcmp(packet.sender_ip, &address, 4) == 0;
    static const std::uint8_t zero[4] = {};
    const bool probes = ntohs(packet.operation) == ARPOP_REQUEST && std::memcmp(packet.sender_ip, zero, 4) == 0 &&
                        std::memcmp(packet.target_ip, &address, 4) == 0;
    if (holds || probes) {
      std::memcpy(mac, packet.sender_mac, 6);
      return ArpResult::kAnswered;
    }
  }
}

}  // namespace airhop::service
