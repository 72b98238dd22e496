/*
 * Builds the messages a projector sends to a search and feeds them to a search client's OnReceive.
 * ClientInfo writes an Answer's fields at fixed byte offsets of the record, and CapabilityAnswer
 * assembles a capability message from a raw header and body. Feed sends the first, plus the second
 * for display type 5 or above. Fake adapters come from a fixed table source.
 */
#include "app/manager/testing/answers.h"

#include <cstring>

#include "common/capability/capability.h"

namespace airhop::testing {

COvelCommand ClientInfo(std::uint32_t pc, const Answer& a) {
  COvelCommand m(pc, kOvelPort);
  m.SetCommandID(e_cmd_clientinfo);
  m.AddRecord(a.unique, "", 0);
  OVELCOMMAND* b = m.GetCommand();
  // Names longer than 31 characters are cut.
  std::strncpy(reinterpret_cast<char*>(b->bytes + 4), a.name.c_str(), 31);
  b->bytes[36] = a.status;
  b->bytes[37] = a.useKeyword;
  b->bytes[38] = a.displayType;
  b->bytes[39] = a.notInterrupt;
  b->bytes[41] = a.extra;
  return m;
}

COvelCommand CapabilityAnswer(std::uint32_t pc, const Answer& a, std::uint8_t platform) {
  std::vector<std::uint8_t> body(kOvelCapabilityBodySize, 0);
  std::memcpy(body.data(), a.unique, 6);
  const std::vector<std::uint8_t> block = CCapability(platform, 0, "0100").toBytes();
  // The block is cut to fit the body after record 0, and a shorter block leaves the rest zero.
  std::memcpy(body.data() + kOvelRecordSize, block.data(),
              std::min(block.size(), kOvelCapabilityBodySize - kOvelRecordSize));
  OVELHEADER h = COvelCommand(pc, kOvelPort).GetHeader();
  h.commandID = e_cmd_capability;
  h.dataSize = kOvelCapabilityBodySize;
  COvelCommand m;
  m.Recv(h, body.data(), body.size());
  return m;
}

void Feed(COVSearchClient* search, std::uint32_t pc, const Answer& a, bool withCapability) {
  COvelCommand info = ClientInfo(pc, a);
  search->OnReceive(&info, a.from, 0);
  if (withCapability && a.displayType >= 5) {
    COvelCommand cap = CapabilityAnswer(pc, a, a.displayType);
    search->OnReceive(&cap, a.from, 0);
  }
}

platform::NetAdapter MakeAdapter(const char* name, std::uint8_t lastMacByte,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses,
                                 std::uint32_t gateway) {
  platform::NetAdapter n;
  n.index = lastMacByte;
  n.name = name;
  n.mac = {0x02, 0x00, 0x00, 0x00, 0x00, lastMacByte, 0, 0};
  n.mac_length = 6;
  n.up = n.carrier = true;
  for (auto [ip, mask] : addresses) n.addresses.push_back({ip, mask, false});
  if (gateway != 0) n.gateways.push_back(gateway);
  return n;
}

CAdapterList::Source StaticAdapters(std::vector<platform::NetAdapter> adapters) {
  // The lambda holds its own copy of the adapters and returns it on each call with no error.
  return [adapters](std::vector<platform::NetAdapter>* out) {
    *out = adapters;
    return std::error_code{};
  };
}

}  // namespace airhop::testing
