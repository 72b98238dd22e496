// Test helpers of the manager's unit tests: search answers as projectors send them, fed straight to
// the manager's search client, and an adapter table without the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/system/adapter_list.h"
#include "platform/net/ipv4.h"
#include "session/message/ovel_command.h"
#include "session/search/ov_search_client.h"
#include "tests/support/private_network.h"  // Host(n): addresses of the test's own network

namespace airhop::testing {

// The PC's address on the test's own network, and that network's mask.
inline const std::uint32_t kPc = Host(1);
inline const std::uint32_t kMask = platform::net::ParseIp("255.0.0.0");

struct Answer {
  std::uint32_t from = 0;  // the projector's address
  std::string name;
  std::uint8_t unique[6] = {};
  std::uint8_t displayType = 4;
  std::uint8_t status = 1;
  std::uint8_t useKeyword = 0;
  std::uint8_t notInterrupt = 0;
  std::uint8_t extra = 0;  // 1: the projector takes a session over one TCP connection
};

// e_cmd_clientinfo to the PC at `pc`.
COvelCommand ClientInfo(std::uint32_t pc, const Answer& a);
// e_cmd_capability to the PC at `pc`: record 0 and the capability block of a projector of platform
// `platform` (the block of CCapability's defaults for it).
COvelCommand CapabilityAnswer(std::uint32_t pc, const Answer& a, std::uint8_t platform);
// Both answers (the capability only for display type 5 or more), as a datagram from a.from.
void Feed(COVSearchClient* search, std::uint32_t pc, const Answer& a, bool withCapability = true);

// One adapter with these addresses (/mask) and gateway, for CAdapterList's source.
platform::NetAdapter MakeAdapter(const char* name, std::uint8_t lastMacByte,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses,
                                 std::uint32_t gateway = 0);
CAdapterList::Source StaticAdapters(std::vector<platform::NetAdapter> adapters);

}  // namespace airhop::testing
