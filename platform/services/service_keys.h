// Services as registry keys: HKLM\SYSTEM\CurrentControlSet\Services\<name>, as on Windows.
//
// Values: "Type" and "Start" (REG_DWORD), "DisplayName" (REG_SZ), "DependOnService" (REG_MULTI_SZ)
// and "ImagePath", which here is the argument vector (REG_MULTI_SZ: the absolute program path, then
// its arguments) rather than a command line, so that nothing is ever split by a shell. A key that
// anyone but root could change is not a service: it steers what root runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_manager.h"

namespace airhop::platform {

inline constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::size_t kMaxServiceName = 256;

// A name a service key can have: 1 to 256 bytes, no backslash, slash, NUL, control character or
// line break, not "." or "..".
bool IsValidServiceName(std::string_view name);

// scm_error::kSuccess, kServiceDoesNotExist (no key), kAccessDenied (a key root does not own
// alone, or values of the wrong type), kInvalidParameter (a bad name).
std::uint32_t ReadServiceKey(std::string_view name, ServiceConfig* config);
// Creates or replaces the key with the configuration, root-only.
std::uint32_t WriteServiceKey(const ServiceConfig& config);
std::uint32_t DeleteServiceKey(std::string_view name);
// The names of every service key, in the registry's order.
std::vector<std::string> ListServiceKeys();

}  // namespace airhop::platform
