// A wireless profile (as the WLAN profile XML describes it) as a NetworkManager connection, and back.
//
// The suite gives the adapter its address itself once it has joined, so a connection made from a
// profile has IPv4 switched off ("disabled"): NetworkManager then runs neither DHCP nor link-local on
// it and has no addresses of its own to put in place of the one the suite adds. "manual" would need
// at least one address of NetworkManager's (it refuses "manual" with none), which it would then own.
// IPv6 is left to the kernel ("ignore"): projectors speak IPv4 only.
#pragma once

#include <optional>
#include <string>

#include "platform/nm/nm_settings.h"
#include "platform/wlan/scenario.h"

namespace airhop::wlan {

// A connection bound to `iface`, never activated by NetworkManager by itself; `userData` marks it.
platform::nm::Settings SettingsFromProfile(const platform::wlan::ProfileSpec& profile, const std::string& iface,
                                           const platform::nm::StringMap& userData);
// The profile of a Wi-Fi connection (its secrets merged in, when read); nothing for other kinds.
std::optional<platform::wlan::ProfileSpec> ProfileFromSettings(const platform::nm::Settings& settings);

std::string NewUuid();

}  // namespace airhop::wlan
