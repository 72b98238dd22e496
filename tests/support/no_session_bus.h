// The session bus of a program a test starts on its own X server: none.
//
// A desktop has a session bus; a test's X server has none. Without one, the bus library a Qt program
// loads on X starts a bus of its own through the X server (dbus-launch --autolaunch): a daemon and a
// socket in /tmp that outlive the test. An address naming a socket that does not exist, in the test's
// own folder, gives the program no bus, and it goes on as on a desktop without one.
#pragma once

#include <filesystem>
#include <string>

namespace airhop::testing {

inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// The value for kSessionBusVariable: a socket in `folder` that nothing makes.
inline std::string NoSessionBus(const std::filesystem::path& folder) {
  return "unix:path=" + (folder / "no-session-bus").string();
}

}  // namespace airhop::testing
