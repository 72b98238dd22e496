// Datagrams from the LAN on the search's port, several per input, from up to 64 senders, through the
// search's own reading of a datagram and its answer handler into one real search object's lists.
//
// Input: records of [sender][length, 2 bytes little-endian][datagram]. The sender byte's low six
// bits pick the sending host (192.0.2.1 to .64); bit 6 hands the message over as the answer of a
// search connection (the PC address of the connection given), as the connection threads do with the
// messages their stream reader cuts out.
//
// After every datagram the list must be what the projector manager relies on when it copies it out:
// within its bounds, one entry per unique info and only for answers addressed to this PC, names and
// keywords ended within their arrays, an address for every projector that sent its information (and
// none for one that sent only its capability body), the capability lists whole inside the copy, and
// every projector another PC shows on marked.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "session/message/ovel_command.h"
#include "session/search/ov_search_client.h"
#include "tests/support/own_folder.h"

namespace {

using namespace airhop;

constexpr std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 | static_cast<std::uint32_t>(c) << 16 |
         static_cast<std::uint32_t>(d) << 24;
}

const std::uint32_t kOwnIp = Ip(192, 0, 2, 200);

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

std::uint64_t Key(const std::uint8_t* unique) {
  std::uint64_t key = 0;
  std::memcpy(&key, unique, 6);
  return key;
}

void CheckLists(const COVSearchClient& search, const std::set<std::uint64_t>& addressedToUs) {
  const int count = search.GetClientCount();
  Check(count >= 0 && static_cast<std::size_t>(count) <= COVSearchClient::kMaxEntries);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < count; ++i) {
    OVCLIENTINFO e;
    Check(search.GetClientInfo(i, &e) == 1);
    Check(e.source == kSourceClientInfo || e.source == kSourceCapability ||
          e.source == (kSourceClientInfo | kSourceCapability));
    Check(std::memchr(e.name, 0, sizeof(e.name)) != nullptr);
    Check(std::memchr(e.keyword, 0, sizeof(e.keyword)) != nullptr);
    Check(seen.insert(Key(e.uniqueInfo)).second);
    Check(addressedToUs.count(Key(e.uniqueInfo)) != 0);
    OVCLIENTINFO same;
    Check(search.GetClientInfoByUniqueInfo(e.uniqueInfo, &same) == 1 && std::memcmp(&same, &e, sizeof(e)) == 0);
    // Only the projector's information says where it is: a capability body alone leaves it open.
    if ((e.source & kSourceClientInfo) != 0) Check(e.projectorAddress != 0);
    else Check(e.projectorAddress == 0);
    if (e.projectorAddress != 0 && search.IsBreakIntoIP(e.projectorAddress) == 1) Check(e.notInterrupt == 1);
    Check(e.viaTcp <= 1);
    for (std::size_t k = 0; k < e.capability.view.framebuffers.count; ++k)
      Check(e.capability.FramebufferEntry(k) != nullptr);
    for (std::size_t k = 0; k < e.capability.view.encodings.count; ++k)
      Check(e.capability.EncodingEntry(k) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The search's log ring below a root of this process's own, not in the machine's.
  static const airhop::testing::OwnFolder root("airhop-search-datagram-fuzz");
  ::setenv("AIRHOP_SYSROOT", root.path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  COVSearchClient search(nullptr, kOwnIp, kOvelPort);
  search.SetSrvAddr(kOwnIp, Ip(255, 255, 255, 0), Ip(192, 0, 2, 254));
  search.SetKeyword("keyword", 0, 0, 7);
  // Unique infos of the answers that named this PC: the only ones that may make entries.
  std::set<std::uint64_t> addressedToUs;
  std::size_t pos = 0;
  while (pos + 3 <= size) {
    const std::uint8_t sender = data[pos];
    std::size_t length = static_cast<std::size_t>(data[pos + 1] | (data[pos + 2] << 8));
    pos += 3;
    length = std::min(length, size - pos);
    const std::uint8_t* datagram = data + pos;
    pos += length;

    const std::uint32_t src = Ip(192, 0, 2, static_cast<std::uint8_t>(1 + (sender & 0x3F)));
    const std::uint32_t pc = (sender & 0x40) != 0 ? kOwnIp : 0;
    COvelCommand message;
    if (!ReadSearchDatagram(datagram, length, &message)) {
      // Refused: too short, another protocol's magic or version, or a command id beyond the int the
      // header check reports (as every reader of the protocol takes such a header).
      std::uint32_t command = 0;
      if (length >= kOvelHeaderSize) std::memcpy(&command, datagram + 12, 4);
      Check(length < kOvelHeaderSize || std::memcmp(datagram, "TKVP", 4) != 0 ||
            std::memcmp(datagram + 4, "01", 2) != 0 || command > 0x7FFFFFFFu);
      continue;
    }
    Check(length >= kOvelHeaderSize);
    if (message.GetIPAddress() == kOwnIp) {
      if (message.GetCommandID() == e_cmd_clientinfo && message.GetRecordCount() > 0)
        addressedToUs.insert(Key(message.GetRecord(0)->uniqueInfo));
      if (message.GetCommandID() == e_cmd_capability)
        addressedToUs.insert(Key(message.GetCapability().view.record0.uniqueInfo));
    }
    search.OnReceive(&message, src, pc);
    CheckLists(search, addressedToUs);
  }
  return 0;
}
