// The size rules of a captured display: the margins that give the picture the projectors' aspect
// ratio, the grid of the primary display's capture, and the size of a display's send buffers.
#pragma once

#include <cstdint>

namespace airhop {

// Picture sizes a projector may ask for; anything else fails the connect.
constexpr int kMinResizeSide = 64;
constexpr int kMaxResizeSide = 16384;
// Largest grid cell of the primary display's capture.
constexpr int kGridLimitWidth = 350;
constexpr int kGridLimitHeight = 240;

struct Margins {
  int x = 0;
  int y = 0;
  bool operator==(const Margins&) const = default;
};

// Margins for a W x H display shown at RW x RH: the trimmed size (W + x, H + y) has the resize aspect
// ratio and is a whole multiple of the reduced ratio. With dotByDot a 1024 x 768 display shown at
// 1280 x 800 is centred unscaled (256, 32). Non-positive sizes give no margins.
Margins CalcMargin(int width, int height, int resizeWidth, int resizeHeight, bool dotByDot);

// The grid rule per axis: step = trimmed / gcd(trimmed, resized); the cell is the largest i up to the
// limit that divides trimmed and is a multiple of step, or step when there is none.
int CalcGridCell(int trimmed, int resized, int limit);

// The capacity of each of a display's send buffers, in 64 bits; 0 when an argument is not positive
// or the size would not fit in memory we would ever allocate.
std::uint64_t CalcSendBufferCapacity(int trimmedWidth, int trimmedHeight, int resizeWidth, int resizeHeight,
                                     int divideWidth, int divideHeight);

}  // namespace airhop
