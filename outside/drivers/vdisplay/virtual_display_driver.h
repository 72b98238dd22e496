// The virtual display driver's control channel, standing in for the driver the engine asks for the
// changed areas of a display.
//
// Control code pairs (count, records): virtual display 1 0x8000E008 / 0x8000E00C, 2 0x8000E020 /
// 0x8000E024, 3 0x8000E028 / 0x8000E02C, 4 0x8000E030 / 0x8000E034, primary display 0x8000E018 /
// 0x8000E01C. The count code (no input, 4 bytes out) answers how many changed rectangles wait; the
// records code (input: that count, 4 bytes) returns up to that many 28-byte records and removes them:
// left, top, right, bottom (signed 32-bit, display coordinates, right and bottom exclusive), then
// 12 reserved bytes, zero. An output block too small for the count, or an unknown code, fails.
//
// Virtual display N is the display whose description is "VirtualDisplay N" ("VirtualDisplay" for 1)
// or "TARVO Projector Virtual Driver N". The changes come from the screen source's change hints
// (XDamage on an X server). At most 1000 rectangles wait per display; beyond that they are merged
// into their bounding box, so nothing is lost.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/region/rect.h"
#include "platform/screen/device_control.h"
#include "platform/screen/screen_source.h"

namespace airhop::outside {

class VirtualDisplayDriver : public platform::DeviceControl {
 public:
  static constexpr std::uint32_t kRecordSize = 28;
  static constexpr std::size_t kMaxPending = 1000;

  explicit VirtualDisplayDriver(platform::ScreenSource& screen) : screen_(screen) {}

  bool IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override;

 private:
  // The display a code pair serves, or -1.
  int DisplayFor(std::uint32_t code, bool* isCountCode);
  void Collect(int display);

  platform::ScreenSource& screen_;
  std::mutex lock_;
  std::map<int, std::vector<platform::RECT>> pending_;
};

}  // namespace airhop::outside
