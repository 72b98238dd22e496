// Wireless profiles as XML in the published WLAN profile schema (version 1): reading a profile that
// a caller hands over, and writing the simulation's stored profiles back out.
//
// Profiles come from users and are read by a root process, so reading goes through expat with every
// document type declaration refused (no DTD, no entities), a size limit, a depth limit and a limit on
// each element's text.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/wlan/scenario.h"

namespace airhop::platform::wlan {

inline constexpr char kProfileNamespace[] = "http://www.microsoft.com/networking/WLAN/profile/v1";
constexpr std::size_t kMaxProfileXmlBytes = 0x10000;

// Reads a profile given as UTF-16LE bytes (whatever encoding its declaration names). The reason on
// failure is short and never quotes the document (it may hold a key).
std::variant<ProfileSpec, std::string> ParseProfileXml(std::string_view utf16le);
// The same for UTF-8 text (scenario tools and tests).
std::variant<ProfileSpec, std::string> ParseProfileXmlUtf8(std::string_view utf8);

// Writes a profile as XML text (UTF-8). Without `withKey` the key material is left out.
std::string RenderProfileXml(const ProfileSpec& profile, bool withKey);

}  // namespace airhop::platform::wlan
