// The guard's sweep over the desktop: the file manager's windows that the desktop opened for the
// key's two volumes are asked to close, by the installer's window rules (setup/installer/key_windows.h:
// a file manager's window whose whole title is a volume's mount path, its folder name or label).
#pragma once

#include <string>

#include "tools/autoplay_guard/u3_disk_mgr.h"

namespace airhop {

// The sweep on `display` ($DISPLAY when empty); without a display a sweep does nothing.
KeyWindowSweep DesktopKeyWindowSweep(const std::string& display = "");

}  // namespace airhop
