// Datagrams on the hub's UDP port: what the hub reads from them and from their source address
// before it acts under its lock.
//
// Input: the source address (4 bytes, network order as the endpoint reports it), then the datagram.
// Whatever the bytes, only whole headers of this protocol count, a search is answerable only when it
// names the address it came from and that is not this PC's (so an answer can never be aimed at a
// third host or at ourselves), and a keep-alive's sound buffer sizes are taken only from bytes that
// arrived and that its data size covers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/message/ovel_types.h"
#include "session/server/hub_datagram.h"

namespace {

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr std::uint32_t kOwnIp = 192u | 0u << 8 | 2u << 16 | 1u << 24;  // 192.0.2.1

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using airhop::HubDatagram;
  if (size < 4) return 0;
  const std::uint32_t src = U32(data);
  const std::uint8_t* datagram = data + 4;
  const std::size_t length = size - 4;
  const HubDatagram d = airhop::ReadHubDatagram(datagram, length, src, kOwnIp);
  if (d.kind == HubDatagram::Kind::kIgnored) {
    Check(!d.answerable && !d.hasBufferSizes);
    return 0;
  }
  Check(length >= airhop::kOvelHeaderSize);
  Check(std::memcmp(datagram, "TKVP", 4) == 0 && std::memcmp(datagram + 4, "01", 2) == 0);
  const std::uint32_t command = U32(datagram + 12);
  Check(d.namedIp == U32(datagram + 8) && d.dataSize == U32(datagram + 16));
  if (d.kind == HubDatagram::Kind::kSearch) {
    Check(command == airhop::e_cmd_easysearch && !d.hasBufferSizes);
    if (d.answerable) Check(d.namedIp == src && src != kOwnIp);
    else Check(d.namedIp != src || src == kOwnIp);
  } else {
    Check(command == airhop::e_cmd_keepalive && !d.answerable);
    if (d.hasBufferSizes) {
      Check(length >= airhop::kOvelHeaderSize + 12 && d.dataSize >= 12);
      Check(d.audioRemainder == U32(datagram + 24) && d.audioSize == U32(datagram + 28));
    }
  }
  return 0;
}
