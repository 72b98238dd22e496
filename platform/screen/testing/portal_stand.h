// A fake screen-cast portal for tests (fake_screencast_portal.py) on a session bus of the test's own:
// DBUS_SESSION_BUS_ADDRESS names the bus while the object lives; both processes are killed when it
// goes, and by the kernel when the test process dies first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace airhop::platform::testing {

class PortalStand {
 public:
  PortalStand();
  ~PortalStand();
  PortalStand(const PortalStand&) = delete;
  PortalStand& operator=(const PortalStand&) = delete;
  bool busReady() const { return busReady_; }

  // (Re)starts the portal with `options` (fake_screencast_portal.py's); true once it is on the bus.
  // The portal's state (questions asked, tokens, sessions closed) outlives a restart, as the
  // desktop's portal outlives a program.
  bool StartPortal(std::initializer_list<std::string> options = {});
  // The portal's state file (JSON), and one of its counters.
  std::string State() const;
  int Count(const std::string& key) const;
  std::string Errors() const;

 private:
  std::filesystem::path dir_;
  pid_t bus_ = -1, portal_ = -1;
  bool busReady_ = false;
};

}  // namespace airhop::platform::testing
