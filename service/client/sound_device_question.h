// A question the service program answers when root runs it with a switch rather than as the
// service: does anything play to the projector's sound device, or record from it, in the desktop
// user's own sound server? The service program asks that server as the user (only the user is let
// in), so root programs of the suite (the uninstaller) ask it through the installed service program.
// The answer is the exit code.
#pragma once

namespace airhop::service {

inline constexpr char kSoundDeviceInUseSwitch[] = "--sound-device-in-use";
inline constexpr int kDeviceNotInUse = 0;
inline constexpr int kDeviceInUse = 1;
inline constexpr int kDeviceInUseUnknown = 2;  // nobody could be asked, or no answer came

}  // namespace airhop::service
