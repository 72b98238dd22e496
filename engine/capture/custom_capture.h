// The capture interface a display holds. The base answers every operation with 1 and does nothing.
#pragma once

#include <cstdint>

#include "common/geometry/update_rect_list.h"
#include "engine/support/dib.h"

namespace airhop {

class CCustomCapture {
 public:
  virtual ~CCustomCapture() = default;
  virtual int Open(int, int, int, int) { return 1; }
  virtual int Release() { return 1; }
  // The current image (owned by the capture object, valid until the next call) and the changed
  // rectangles in its coordinates.
  virtual int GetData(const CDib** image, CUpdateRectList* list) {
    if (image) *image = nullptr;
    return 1;
  }
  virtual int GetTimes(int* captureMs, int* compareMs, int* resizeMs, int* rectCount, std::int64_t* area) {
    return 1;
  }
};

}  // namespace airhop
