// How the worker matches the key's entries with the projectors that answered.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace airhop {

// Match flags of a manual-start entry.
enum : int { kMatchMac = 1, kMatchName = 2, kMatchAddress = 4 };

// `CAHApp::CheckDataManualStart`: sets `flags` (4 the entry's address is set and equal, 2 its name is
// set and equal, 1 with 2 when its MAC is set and equals the unique value) and returns 1 when 4 or 2
// is set. Names compare byte for byte.
int CheckDataManualStart(const std::string& entryName, std::uint32_t entryAddress,
                         const std::array<std::uint8_t, 6>& entryMac, const std::string& projectorName,
                         std::uint32_t projectorAddress, const std::array<std::uint8_t, 6>& uniqueInfo, int* flags);

// `CheckDataFastStart`: 1 when the entry's name is empty or equal, its SSID is empty or equal, and
// `mac` is all zero or equal to the unique value.
int CheckDataFastStart(const std::string& entryName, const std::string& entrySsid,
                       const std::array<std::uint8_t, 6>& mac, const std::string& projectorName,
                       const std::string& projectorSsid, const std::array<std::uint8_t, 6>& uniqueInfo);

}  // namespace airhop
