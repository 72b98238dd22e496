// Whether the projector's sound device is in use (something plays to it or records from it), which
// makes the uninstaller refuse. The device lives in the desktop user's own sound server, which lets
// in only that user: the uninstaller (root) asks the installed service program, which asks the
// server as the console user, the way the service does its sound work. A server named in
// PULSE_SERVER (passed on through the elevation) is asked directly as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace airhop::setup {

// 1 while the device is in use on either server, else 0 (also when neither could answer: an
// uninstall is not held up by a server that is gone). `service_program` is the installed service
// program, waited for at most `wait_ms`.
std::uint32_t SoundDeviceInUse(const std::filesystem::path& service_program, const std::string& pulse_server,
                               unsigned wait_ms = 15000);

}  // namespace airhop::setup
