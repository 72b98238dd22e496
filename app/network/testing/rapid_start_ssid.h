// Rapid-start SSIDs made for tests, written from the format (not by the parser): the projector's name,
// "-", any character, the state digit, the network type, the creation counter, the MAC's low 24 bits,
// the OUI type, the version and flags, the length and the CRC-12/DECT, all in the format's b64.
#pragma once

#include <cstdint>
#include <string>

namespace airhop::testing {

std::string MakeRapidStartSsid(const std::string& name, int state, int networkType, std::uint32_t counter,
                               std::uint32_t macLow24, int ouiType = 1);

}  // namespace airhop::testing
