// One projector known to the projector manager: what the key, the user or a search said about it,
// and what the connect sequence chose for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/capability/capability.h"

namespace airhop {

// Engine state flags of a projector, applied when it is handed to the engine.
enum : std::uint32_t {
  kEngineStateStopped = 0x1,
  kEngineStatePlaying = 0x2,
  kEngineStatePaused = 0x4,
  kEngineStatePresentation = 0x8,
};

// Status values the manager sets itself (the others are the projector's own state byte).
enum : std::uint32_t {
  kStatusNotFound = 0,
  kStatusSeenOnNetwork = 1,
  kStatusUsedByOtherPc = 2,
  kStatusNotToInterrupt = 4,
  kStatusAddedByAddress = 5,
  kStatusNeverMatched = 6,
};

// Bits of CProjectorProp::received.
enum : std::uint32_t { kReceivedClientInfo = 0x1, kReceivedCapability = 0x2 };

constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
inline bool IsValidAddress(std::uint32_t ip) { return ip != 0 && ip != kNoAddress; }

struct CProjectorProp {
  static constexpr std::size_t kKeywordMax = 15;

  std::string name;                  // "NAME"
  char keyword[kKeywordMax + 1] = {};  // sent in the connect request; never logged
  std::uint32_t address = 0;         // "IPAD", network order; 0 or kNoAddress = unknown
  std::uint32_t subnetMask = 0;
  int useKeyword = 0;                // "USEK"
  std::uint32_t displayType = 0;     // "TYPE"
  std::uint32_t status = 0;          // "STAT"
  std::uint8_t uniqueInfo[6] = {};   // "UNIQ"
  char ssid[33] = {};                // "ESSI"
  int interruptionForbidden = 0;     // "BREA"
  int selected = 0;
  std::uint32_t pcAddress = 0, pcMask = 0, pcGateway = 0;
  int keywordRefused = 0;
  std::int32_t signalLevel = 0;
  int displayNumber = 0;
  int engineIndex = -1;
  int notInterrupt = 0;              // "INTR"
  std::uint32_t engineState = kEngineStatePlaying;
  CCapability m_ccCapability;
  int withoutHeader = 0;
  std::uint32_t received = 0;
  int known = 0;
  int uniDirectional = 0;

  // The unique information is set when its first three bytes are not all zero.
  bool HasUniqueInfo() const { return uniqueInfo[0] != 0 || uniqueInfo[1] != 0 || uniqueInfo[2] != 0; }
  // What a connect needs: client information, and for display type 5 or more the capability too.
  bool IsComplete() const {
    if ((received & kReceivedClientInfo) == 0) return false;
    return displayType <= 4 || (received & kReceivedCapability) != 0;
  }
};

}  // namespace airhop
