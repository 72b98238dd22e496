/*
 * Copies each display-list entry's width, height, depth and primary flag, in list order, as the
 * engine's displays.
 */
#include "app/manager/engine_displays.h"

namespace airhop {

std::vector<EngineDisplay> EngineDisplays(const CDisplayList& list) {
  std::vector<EngineDisplay> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    const CDisplayList::DisplayEntry* e = list.GetAt(i);
    out.push_back({e->width, e->height, e->bitsPerPixel, e->primary});
  }
  return out;
}

}  // namespace airhop
