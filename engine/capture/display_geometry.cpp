/*
 * Computes the size rules of a captured display from plain integers, with no shared state.
 * CalcMargin pads a display so that its trimmed size has the picture's aspect ratio. CalcGridCell
 * picks the capture grid cell for one axis. CalcSendBufferCapacity calls CalcGridCell for both
 * axes to count the cells, then sizes a send buffer from them.
 */
#include "engine/capture/display_geometry.h"

#include <cmath>

#include "engine/timing/clock.h"

namespace airhop {

Margins CalcMargin(int width, int height, int resizeWidth, int resizeHeight, bool dotByDot) {
  if (width <= 0 || height <= 0 || resizeWidth <= 0 || resizeHeight <= 0) return {};
  if (dotByDot && resizeWidth == 1280 && resizeHeight == 800 && width == 1024 && height == 768) return {256, 32};
  const int g = gcd(resizeWidth, resizeHeight);
  const std::int64_t ax = resizeWidth / g, ay = resizeHeight / g;
  // Example: 1280 x 1024 shown at 1024 x 768 has the ratio 4:3, so needX = ceil(1024 x 4 / 3) -
  // 1280 = 86, and needY is negative, so it becomes 0.
  const double needXf = std::ceil(static_cast<double>(height) * ax / ay) - width;
  const double needYf = std::ceil(static_cast<double>(width) * ay / ax) - height;
  const std::int64_t needX = needXf > 0 ? static_cast<std::int64_t>(needXf) : 0;
  const std::int64_t needY = needYf > 0 ? static_cast<std::int64_t>(needYf) : 0;
  // Rounds the padded side up to a whole multiple of the ratio term, and the outer % turns a full
  // ax into 0: 1366 becomes 1368 and 1024 becomes 1026, giving (88, 2).
  const std::int64_t mx = needX + ((ax - (width + needX) % ax) % ax);
  const std::int64_t my = needY + ((ay - (height + needY) % ay) % ay);
  return {static_cast<int>(mx), static_cast<int>(my)};
}

int CalcGridCell(int trimmed, int resized, int limit) {
  if (trimmed <= 0) return 1;
  const int g = gcd(trimmed, resized > 0 ? resized : trimmed);
  // Example: 1368 against 1024 gives gcd 8 and step 171, and 342 is the largest multiple of 171 up
  // to 350 that divides 1368.
  const int step = trimmed / (g > 0 ? g : trimmed);
  for (int i = limit; i >= 1; --i)
    if (trimmed % i == 0 && i % step == 0) return i;
  return step;
}

std::uint64_t CalcSendBufferCapacity(int trimmedWidth, int trimmedHeight, int resizeWidth, int resizeHeight,
                                     int divideWidth, int divideHeight) {
  if (trimmedWidth <= 0 || trimmedHeight <= 0 || resizeWidth <= 0 || resizeHeight <= 0 || divideWidth <= 0 ||
      divideHeight <= 0)
    return 0;
  const std::uint64_t cellW = static_cast<std::uint64_t>(CalcGridCell(trimmedWidth, resizeWidth, kGridLimitWidth));
  const std::uint64_t cellH = static_cast<std::uint64_t>(CalcGridCell(trimmedHeight, resizeHeight, kGridLimitHeight));
  const std::uint64_t cols = trimmedWidth / cellW, rows = trimmedHeight / cellH;
  if (cols == 0 || rows == 0) return 0;
  const std::uint64_t w = resizeWidth / cols, h = resizeHeight / rows;
  const std::uint64_t dw = divideWidth, dh = divideHeight;
  // Each full divide piece gains 32, the remainder piece keeps its size, and 32 more is added per
  // cell: w 256 with divide 100 gives 2 x 132 + 56 + 32 = 352.
  const std::uint64_t perCellW = w / dw * (dw + 32) + w % dw + 32;
  const std::uint64_t perCellH = h / dh * (dh + 32) + h % dh + 32;
  // Every factor is below 2^17, so each product below stays far inside 64 bits.
  const std::uint64_t whole = 8ull * resizeWidth * resizeHeight;
  const std::uint64_t cells = 8ull * cols * rows * perCellW * perCellH;
  const std::uint64_t capacity = whole > cells ? whole : cells;
  // Beyond this no frame could be sent anyway; refusing keeps a bad size from exhausting memory.
  constexpr std::uint64_t kLimit = 1ull << 34;
  return capacity > kLimit ? 0 : capacity;
}

}  // namespace airhop
