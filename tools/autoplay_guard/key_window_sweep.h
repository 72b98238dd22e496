// The guard's sweep over the desktop: the windows the desktop opened for the key's volumes.
#pragma once

#include "tools/autoplay_guard/u3_disk_mgr.h"

namespace airhop {

// The sweep on the user's display ($DISPLAY); without a display a sweep does nothing.
KeyWindowSweep DesktopKeyWindowSweep();

}  // namespace airhop
