// NetworkManager's stand-in for one test: a dbus-daemon of its own on a private socket, playing the
// system bus, and nm_stand_in.py (python3-dbusmock's NetworkManager template with the calls it lacks)
// on it. DBUS_SYSTEM_BUS_ADDRESS points at that bus while the object lives; both processes are killed
// when it goes, and by the kernel when the test process dies first.
//
// Control() sends one of the stand-in's commands (adapters, networks and their keys, the user's own
// connections, and questions about what NetworkManager holds); see nm_stand_in.py.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace airhop::testing {

class NmStandIn {
 public:
  // With `startedBySystemd` the stand-in plays systemd's manager too, and NetworkManager's name
  // appears only once the service manager is asked to start its unit.
  explicit NmStandIn(bool startedBySystemd = false);
  ~NmStandIn();
  NmStandIn(const NmStandIn&) = delete;
  NmStandIn& operator=(const NmStandIn&) = delete;

  // False when dbus-daemon or python3-dbusmock is missing or did not come up; why in error().
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The command's answer; a failed command gives "error: " and the stand-in's reason.
  std::string Control(const std::string& command);
  // Ends the stand-in at once (NetworkManager stops); the bus stays.
  void StopNetworkManager();

 private:
  std::filesystem::path dir_;
  std::string address_, error_, previous_;
  bool had_previous_ = false, ready_ = false, started_by_systemd_ = false;
  pid_t bus_ = -1, stand_in_ = -1;
};

}  // namespace airhop::testing
