/*
 * Manual start treats address and name as independent matches, and the MAC only refines a name
 * match. In fast start, each non-empty field of the entry must match, so an empty entry matches
 * any projector.
 */
#include "app/ah/match_rules.h"

#include <algorithm>

namespace airhop {

namespace {
// An all-zero MAC counts as unset.
bool AllZero(const std::array<std::uint8_t, 6>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}
}  // namespace

int CheckDataManualStart(const std::string& entryName, std::uint32_t entryAddress,
                         const std::array<std::uint8_t, 6>& entryMac, const std::string& projectorName,
                         std::uint32_t projectorAddress, const std::array<std::uint8_t, 6>& uniqueInfo, int* flags) {
  int f = 0;
  // An entry address of 0 never matches, even against a projector address of 0.
  if (entryAddress != 0 && entryAddress == projectorAddress) f |= kMatchAddress;
  if (!entryName.empty() && entryName == projectorName) {
    f |= kMatchName;
    // The MAC is compared only inside a name match; a differing MAC still leaves flags 2 and
    // result 1.
    if (!AllZero(entryMac) && entryMac == uniqueInfo) f |= kMatchMac;
  }
  // `flags` may be null.
  if (flags != nullptr) *flags = f;
  // `kMatchMac` alone can never make the result 1.
  return (f & (kMatchAddress | kMatchName)) != 0 ? 1 : 0;
}

int CheckDataFastStart(const std::string& entryName, const std::string& entrySsid,
                       const std::array<std::uint8_t, 6>& mac, const std::string& projectorName,
                       const std::string& projectorSsid, const std::array<std::uint8_t, 6>& uniqueInfo) {
  // For example, an entry ("PJ", "", zero MAC) matches projector "PJ" on any network.
  if (!entryName.empty() && entryName != projectorName) return 0;
  if (!entrySsid.empty() && entrySsid != projectorSsid) return 0;
  if (!AllZero(mac) && mac != uniqueInfo) return 0;
  return 1;
}

}  // namespace airhop
