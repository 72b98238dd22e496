// The video acceleration level of a display device, kept as "Acceleration.Level" (REG_DWORD) in the
// device's settings key below HKEY_LOCAL_MACHINE. The device's key is its DISPLAY_DEVICE key path
// without the 18 characters "\Registry\Machine\" that name the machine hive.
//
// The X server has no acceleration level to apply: writing the value is the whole of the change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen/screen_source.h"

namespace airhop {

// 1 with *level (0 when the value is missing) when a device of that exact name exists, else 0.
int GetAccelerationLevel(platform::ScreenSource& screen, const std::string& deviceName, std::uint32_t* level);
// 1 when the value was written, else 0 (a device that matches no display changes nothing).
int SetAccelerationLevel(platform::ScreenSource& screen, const std::string& deviceName, std::uint32_t level);

}  // namespace airhop
