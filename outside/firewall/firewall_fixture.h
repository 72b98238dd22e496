// Firewall set-ups for the tests of the libraries' callers (the main program's check and opening, the
// firewall helper, the uninstaller's clean-up): the states that make each caller branch reachable,
// and the libraries put into (or left out of) the folder a caller loads them from.
#pragma once

#include <filesystem>
#include <string>

#include "outside/firewall/firewall_model.h"

namespace airhop::outside::fixture {

inline constexpr char kEntryName[] = "TARVO Airhop Connection Ver.1.26";
inline constexpr int kSessionPort = 3620;
inline constexpr int kImagePort = 3621;

// Port entries (KVP_AHFW): the adapter's connection firewall is on and lets none of the four
// projector ports through, or is on with all four entries present and enabled.
FirewallState BlockingPorts(const std::string& adapter);
FirewallState OpenPorts(const std::string& adapter);
// Program rules (TR_AHFW7): every profile on, the private and public profiles blocking all inbound
// traffic and no rule for the program; or an enabled rule for the program on every profile.
FirewallState BlockingProgram();
FirewallState OpenProgram(const std::string& program);

// Copies the built libraries into `folder` as the installer would, each as a new file; a library
// left out is removed: the "library missing" case. False when a copy fails.
bool PlaceLibraries(const std::filesystem::path& built, const std::filesystem::path& folder, bool kvp_ahfw,
                    bool tr_ahfw7);

}  // namespace airhop::outside::fixture
