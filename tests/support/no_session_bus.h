// The session bus of a program a test starts on its own X server: none.
//
// A desktop has a session bus; a test's X server has none. Without one, the bus library a Qt program
// loads on X starts a bus of its own through the X server (dbus-launch --autolaunch): a daemon and a
// socket in /tmp that outlive the test. An address naming a socket that does not exist, in the test's
// own folder, gives the program no bus, and it goes on as on a desktop without one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace airhop::testing {

inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// The value for kSessionBusVariable: a socket in `folder` that nothing makes.
inline std::string NoSessionBus(const std::filesystem::path& folder) {
  return "unix:path=" + (folder / "no-session-bus").string();
}

// For programs whose environment the test does not choose (the suite's own starts of a program as
// the desktop user): the session bus's socket as a login leaves it in the user's runtime folder,
// "<runtime>/bus", owned by `uid` (whom the bus library trusts it from), with nothing listening. A
// program given no address takes it for the session's bus, as on a desktop, and finds no bus there.
// False when it could not be made.
bool MakeSilentSessionBus(const std::filesystem::path& runtime, uid_t uid);

}  // namespace airhop::testing
