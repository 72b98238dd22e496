// The displays as the engine numbers them. The engine and the display list enumerate the X server's
// displays the same way (platform/screen/x11_monitors.h: every RandR monitor is a display), so the
// display number the manager hands the engine and the size it puts into the connect request name the
// same picture: entry i of the list is the engine's display i.
#pragma once

#include <vector>

#include "app/system/display_list.h"

namespace airhop {

struct EngineDisplay {
  int width = 0, height = 0;
  int bitsPerPixel = 0;
  bool primary = false;
};

// The engine's displays, in its order, from a display list that was enumerated.
std::vector<EngineDisplay> EngineDisplays(const CDisplayList& list);

}  // namespace airhop
