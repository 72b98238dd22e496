// NetworkManager as a service: whether it runs (its name is on the system bus), and starting it
// through the service manager (systemd's StartUnit) when it does not. Nothing here stops it: the
// rest of the PC's networking depends on it.
#pragma once

namespace airhop::platform::nm {

inline constexpr char kUnitName[] = "NetworkManager.service";

bool NetworkManagerRuns();
// Asks systemd to start NetworkManager unless it runs, and waits at most `timeoutMs` for its name to
// appear on the system bus. True when it runs afterwards.
bool StartNetworkManager(int timeoutMs);

}  // namespace airhop::platform::nm
