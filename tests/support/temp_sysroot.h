// A fresh system root for one test: a temporary folder set as $AIRHOP_SYSROOT for the test's
// lifetime and removed afterwards, so that tests never touch the machine and can run side by side.
// Unless a test bus is set already, $DBUS_SYSTEM_BUS_ADDRESS names no bus meanwhile.
#pragma once

#include <filesystem>
#include <string>

namespace airhop::testing {

class TempSysRoot {
 public:
  TempSysRoot();
  ~TempSysRoot();
  TempSysRoot(const TempSysRoot&) = delete;
  TempSysRoot& operator=(const TempSysRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
  bool hid_system_bus_ = false;
};

// Folder of the built deliverables (build/bin); $AIRHOP_BIN_DIR overrides it.
std::filesystem::path BinDir();
// The source tree; $AIRHOP_SOURCE_DIR overrides it.
std::filesystem::path SourceDir();

}  // namespace airhop::testing
