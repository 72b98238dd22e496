// Named network namespaces, made and removed as iproute2 does (a namespace kept alive by a bind
// mount on /run/netns/<name>), so that `ip netns exec <name>` reaches them.
#pragma once

#include <string>
#include <system_error>

#include "platform/net/unique_fd.h"

namespace airhop::platform::wlan {

inline constexpr char kNetnsDir[] = "/run/netns";

// Errors: file_exists when the name is taken, or the errno of the mount calls.
std::error_code CreateNamedNetns(const std::string& name);
std::error_code DeleteNamedNetns(const std::string& name);
// O_RDONLY descriptor of the namespace, invalid when it does not exist.
net::UniqueFd OpenNamedNetns(const std::string& name);
// The caller's own network namespace.
net::UniqueFd OpenOwnNetns();

}  // namespace airhop::platform::wlan
