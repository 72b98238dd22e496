// One projector as the search found it, and the capability view assumed for a projector that
// answered with its client information only.
#pragma once

#include <cstdint>

#include "session/message/ovel_capability.h"

namespace airhop {

// Bits of OVCLIENTINFO::source.
enum : std::uint32_t { kSourceClientInfo = 0x1, kSourceCapability = 0x2 };

struct OVCLIENTINFO {
  std::uint32_t source = 0;
  std::uint32_t extra = 0;   // client information block byte 41, kept unchanged
  std::uint32_t viaTcp = 0;  // the last client information came over a search connection
  std::uint32_t tag = 0;
  std::uint32_t projectorAddress = 0;  // where the answer came from (network order)
  std::uint32_t status = 0;
  char name[32] = {};  // NUL-terminated, at most 31 characters
  std::uint8_t uniqueInfo[6] = {};
  std::uint32_t useKeyword = 0;
  std::uint32_t reserved = 0;
  std::uint32_t displayType = 0;
  char keyword[33] = {};  // the search keyword in force when the entry was made or updated
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t pcAddress = 0;
  std::uint32_t subnetMask = 0;
  std::uint32_t gateway = 0;
  std::uint32_t notInterrupt = 0;
  std::int32_t rssi = 0;
  OVCAPABILITY capability;
};

// The view of a projector of this display type that sent no capability body; the body stays zero.
OVCAPABILITY MakeDefaultCapability(std::uint32_t displayType);

}  // namespace airhop
