// A display's changed areas in the form a display driver hands them out, in place of the virtual
// display driver's control channel: the screen source's change reports (XDamage on an X server) for
// that one display, kept until they are taken.
//
// The count code (no input, 4 bytes out) answers how many changed rectangles wait; the records code
// (input: that count, 4 bytes) returns up to that many 28-byte records and removes them: left, top,
// right, bottom (signed 32-bit, display coordinates, right and bottom exclusive), then 12 bytes of
// zero. An output block too small for the count, or another code, fails. At most kMaxPending
// rectangles wait; beyond that they are merged into the last one's bounding box, so nothing is lost.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/region/rect.h"
#include "platform/screen/device_control.h"
#include "platform/screen/screen_source.h"

namespace airhop::platform {

class ScreenChangeList : public DeviceControl {
 public:
  static constexpr std::uint32_t kRecordSize = 28;
  static constexpr std::size_t kMaxPending = 1000;

  ScreenChangeList(ScreenSource& screen, int display, std::uint32_t countCode, std::uint32_t recordsCode)
      : screen_(screen), display_(display), count_code_(countCode), records_code_(recordsCode) {}

  bool IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override;

 private:
  ScreenSource& screen_;
  const int display_;
  const std::uint32_t count_code_, records_code_;
  std::mutex lock_;
  std::vector<RECT> pending_;
};

}  // namespace airhop::platform
