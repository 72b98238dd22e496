// The displays as the engine numbers them. The engine captures whole X screens; the display list
// lists a screen's RandR monitors one by one when it has several. The manager hands the engine a
// display number and puts that display's size into the connect request, so both must name the same
// picture: the monitors of one screen are gathered back into the screen they belong to.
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
