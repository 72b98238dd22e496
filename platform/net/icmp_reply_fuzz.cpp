// Packets read from the echo socket of the free-address finder: which of them count as the answer
// to its request. A packet counted as a reply marks the address as taken, so a wrong yes hands out
// an address that is in use, a wrong no hands out one that answered.
//
// Input: [kind: bit 0 a raw socket][source address, 4][probed address, 4][identifier, 2]
// [sequence, 2] (both as the request carried them) then the packet as the socket returned it.
// A packet counts only from the probed address, as an echo reply (type 0) to that sequence (and, on
// a raw socket, that identifier), read from an ICMP header that lies whole after a whole IPv4 header
// on a raw socket.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net/icmp_echo.h"

namespace {

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPrefix = 13;
  if (size < kPrefix) return 0;
  const bool raw = (data[0] & 1) != 0;
  std::uint32_t from, ip;
  std::memcpy(&from, data + 1, 4);
  std::memcpy(&ip, data + 5, 4);
  const std::uint16_t id = static_cast<std::uint16_t>(data[9] << 8 | data[10]);
  const std::uint16_t sequence = static_cast<std::uint16_t>(data[11] << 8 | data[12]);
  const std::uint8_t* packet = data + kPrefix;
  const std::size_t length = size - kPrefix;
  if (!airhop::platform::net::IsEchoReply(packet, length, raw, from, ip, id, sequence)) return 0;
  Check(from == ip);
  std::size_t offset = 0;
  if (raw) {
    Check(length >= 20 && (packet[0] >> 4) == 4);
    offset = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    Check(offset >= 20 && offset <= length);
  }
  Check(length >= offset + 8);
  const std::uint8_t* icmp = packet + offset;
  Check(icmp[0] == 0);
  Check((icmp[6] << 8 | icmp[7]) == sequence);
  if (raw) Check((icmp[4] << 8 | icmp[5]) == id);
  return 0;
}
