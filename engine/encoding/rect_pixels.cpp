#include "engine/encoding/rect_pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/support/dib.h"
#include "engine/support/pixel_converters.h"

namespace airhop {

int PickedRows(int height, RowPick pick) { return pick == RowPick::kAll ? height : (height + 1) / 2; }

std::size_t CopyRectPixels(const CDib& image, const platform::RECT& rect, RowPick pick, std::uint8_t* out,
                           std::size_t capacity) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0 || !image.IsValid()) return 0;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * image.GetBytesPerPixel();
  const int rows = PickedRows(height, pick);
  if (row_bytes * rows > capacity) return 0;
  const int step = pick == RowPick::kEveryOther ? 2 : 1;
  const std::size_t x_offset = static_cast<std::size_t>(rect.left) * image.GetBytesPerPixel();
  for (int i = 0; i < rows; ++i) {
    std::memcpy(out + row_bytes * i, image.Row(rect.top + i * step) + x_offset, row_bytes);
  }
  return row_bytes * rows;
}

std::size_t ConvertTo24(const std::uint8_t* in, std::size_t inBytes, int bpp, std::uint8_t* out) {
  switch (bpp) {
    case 32:
      return CConvert32To24().Convert(out, in, inBytes);
    case 16:
      return CConvert16To24().Convert(out, in, inBytes);
    default:
      std::memmove(out, in, inBytes);
      return inBytes;
  }
}

void PaintBorder(std::uint8_t* pixels, int width, int rows, int bpp, std::uint32_t colour32, std::uint16_t colour16) {
  if (width <= 0 || rows <= 0) return;
  const int bytes = bpp / 8;
  auto put = [&](int x, int y) {
    std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * bytes;
    if (bpp == 16) {
      p[0] = static_cast<std::uint8_t>(colour16);
      p[1] = static_cast<std::uint8_t>(colour16 >> 8);
    } else {
      p[0] = static_cast<std::uint8_t>(colour32);
      p[1] = static_cast<std::uint8_t>(colour32 >> 8);
      p[2] = static_cast<std::uint8_t>(colour32 >> 16);
    }
  };
  for (int x = 0; x < width; ++x) {
    put(x, 0);
    put(x, rows - 1);
  }
  for (int y = 0; y < rows; ++y) {
    put(0, y);
    put(width - 1, y);
  }
}

bool IsNaturalImage(const CDib& image, const platform::RECT& rect, int threshold) {
  if (threshold == 0) return true;
  if (!image.IsValid()) return false;
  // Never sample outside the image, whatever rectangle the caller maps here.
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, image.GetWidth());
  const int bottom = std::min(rect.bottom, image.GetHeight());
  const int bytes = image.GetBytesPerPixel();
  std::vector<std::uint32_t> keys;
  for (int y = top; y < bottom - 1; y += 4) {
    const std::uint8_t* row = image.Row(y);
    for (int x = left; x < right - 1; x += 4) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
      std::uint32_t key = 0;
      for (int i = 0; i < bytes; ++i) key += static_cast<std::uint32_t>(p[i]) << (4 * i);
      keys.push_back(key);
    }
  }
  if (keys.empty()) return false;
  const std::size_t samples = keys.size();
  std::sort(keys.begin(), keys.end());
  const std::size_t distinct = static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  return static_cast<unsigned>(threshold) < distinct * 100 / samples;
}

}  // namespace airhop
