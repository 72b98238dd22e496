// The screen saver, in place of SPI_GETSCREENSAVEACTIVE and SPI_SETSCREENSAVEACTIVE: the X server's
// screen-saver time-out. Switching it off keeps the time-out it had, so switching it on again
// restores that time-out.
#pragma once

#include <memory>

namespace airhop::platform {

class ScreenSaver {
 public:
  virtual ~ScreenSaver() = default;
  // True when the screen saver would start after a time-out.
  virtual bool IsActive() = 0;
  // False when the display system cannot be reached.
  virtual bool SetActive(bool on) = 0;
};

// The X server named `displayName` ($DISPLAY when null), connected for each call only.
std::unique_ptr<ScreenSaver> MakeX11ScreenSaver(const char* displayName = nullptr);

}  // namespace airhop::platform
