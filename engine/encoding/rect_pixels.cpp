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
  // The share of distinct samples is at most 100 per cent, so no threshold from 100 up (nor a
  // negative one, which compares as a huge unsigned value) is ever exceeded.
  if (!image.IsValid() || threshold < 0 || threshold >= 100) return false;
  // Never sample outside the image, whatever rectangle the caller maps here.
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, image.GetWidth());
  const int bottom = std::min(rect.bottom, image.GetHeight());
  const int columns = right - 1 > left ? (right - 1 - left + 3) / 4 : 0;
  const int rows = bottom - 1 > top ? (bottom - 1 - top + 3) / 4 : 0;
  const std::uint64_t samples = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);
  if (samples == 0) return false;
  // Natural when threshold < distinct x 100 / samples (integer division), that is once
  // distinct x 100 reaches (threshold + 1) x samples: the count can stop there.
  const std::uint64_t enough = (static_cast<std::uint64_t>(threshold) + 1) * samples;

  // Keys have at most 4 x 4 + 8 bits: a bitmap of them, cleared word by word after use.
  static constexpr std::size_t kKeyBits = 21;
  thread_local std::vector<std::uint64_t> seen(std::size_t{1} << (kKeyBits - 6), 0);
  thread_local std::vector<std::uint32_t> touched;
  touched.clear();
  const int bytes = image.GetBytesPerPixel();
  std::uint64_t distinct = 0;
  bool natural = false;
  for (int y = top; y < bottom - 1 && !natural; y += 4) {
    const std::uint8_t* row = image.Row(y);
    for (int x = left; x < right - 1; x += 4) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
      std::uint32_t key = 0;
      for (int i = 0; i < bytes; ++i) key += static_cast<std::uint32_t>(p[i]) << (4 * i);
      std::uint64_t& word = seen[key >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (key & 63);
      if (word & bit) continue;
      if (word == 0) touched.push_back(key >> 6);
      word |= bit;
      if (++distinct * 100 >= enough) {
        natural = true;
        break;
      }
    }
  }
  for (std::uint32_t w : touched) seen[w] = 0;
  return natural;
}

}  // namespace airhop
