/*
 * Checks the acceleration value against a fake screen and a temporary system root. It covers a
 * round trip through Get and Set, the key the value lands in, and that an unknown name fails
 * without writing anything.
 */
#include "engine/timing/acceleration_level.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

constexpr const char* kKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{card}\\0000";

TEST(AccelerationLevel, ReadsAndWritesTheDevicesValue) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  screen.AddDisplay({.deviceName = "\\\\.\\DISPLAY1", .deviceKey = kKey, .width = 8, .height = 8, .primary = true});
  // Starts at 99 so the test shows that a missing value overwrites it with 0.
  std::uint32_t level = 99;
  // No value yet: level 0, and the device was found.
  EXPECT_EQ(GetAccelerationLevel(screen, "\\\\.\\DISPLAY1", &level), 1);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(SetAccelerationLevel(screen, "\\\\.\\DISPLAY1", 3), 1);
  EXPECT_EQ(GetAccelerationLevel(screen, "\\\\.\\DISPLAY1", &level), 1);
  EXPECT_EQ(level, 3u);
  // The value sits in the key below the machine hive.
  std::uint32_t stored = 0;
  // This is kKey without its 18-character machine-hive prefix, the path the value is expected
  // under.
  CRegistryKey key(platform::RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Video\\{card}\\0000");
  EXPECT_EQ(key.ReadDword("Acceleration.Level", &stored), 1);
  EXPECT_EQ(stored, 3u);
}

TEST(AccelerationLevel, UnknownDeviceFailsAndChangesNothing) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  screen.AddDisplay({.deviceName = "\\\\.\\DISPLAY1", .deviceKey = kKey, .width = 8, .height = 8, .primary = true});
  std::uint32_t level = 7;
  EXPECT_EQ(GetAccelerationLevel(screen, "\\\\.\\display1", &level), 0);  // the comparison is exact
  EXPECT_EQ(level, 7u);
  EXPECT_EQ(SetAccelerationLevel(screen, "\\\\.\\DISPLAY2", 1), 0);
  // Nothing below System may exist in the temporary registry store, so the failed Set created no
  // key.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "var/lib/airhop/registry/HKLM/System"));
}

}  // namespace
}  // namespace airhop
