#include "tests/support/temp_sysroot.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace airhop::testing {

TempSysRoot::TempSysRoot() {
  if (const char* old = ::getenv("AIRHOP_SYSROOT")) {
    previous_ = old;
    had_previous_ = true;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "airhop-root-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::setenv("AIRHOP_SYSROOT", path_.c_str(), 1);
  // The machine's system bus is the machine too: a NetworkManager on it would otherwise serve the
  // WLAN-API library in place of the simulation. A test's own bus (NmStandIn) is kept.
  if (::getenv("DBUS_SYSTEM_BUS_ADDRESS") == nullptr) {
    hid_system_bus_ = true;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (path_ / "no-system-bus").string()).c_str(), 1);
  }
}

TempSysRoot::~TempSysRoot() {
  if (had_previous_) {
    ::setenv("AIRHOP_SYSROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("AIRHOP_SYSROOT");
  }
  if (hid_system_bus_) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static std::filesystem::path FromEnv(const char* name, const char* fallback) {
  const char* value = ::getenv(name);
  return std::filesystem::path(value != nullptr && *value != '\0' ? value : fallback);
}

std::filesystem::path BinDir() { return FromEnv("AIRHOP_BIN_DIR", AIRHOP_BUILT_BIN_DIR); }
std::filesystem::path SourceDir() { return FromEnv("AIRHOP_SOURCE_DIR", AIRHOP_BUILT_SOURCE_DIR); }

}  // namespace airhop::testing
