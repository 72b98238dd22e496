// A picture of screen text for compression tests: dark glyphs on white, 32-bit pixels (blue, green,
// red, unused), in lines of cells. The glyphs are a fixed set of made-up shapes with a softened
// edge colour, so the picture has the few colours and the repeats at a distance of real text, which
// a stronger LZO search finds and LZO1X-1 does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace airhop::testing {

inline std::vector<std::uint8_t> TextPicture(int width, int height) {
  constexpr int kCellW = 8, kCellH = 14, kGlyphs = 48;
  std::uint32_t seed = 0x2545F491u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  // Each glyph: 6 x 10 dots, each dot ink, edge or paper.
  std::vector<std::uint8_t> glyphs(static_cast<std::size_t>(kGlyphs) * 60);
  for (auto& dot : glyphs) {
    const std::uint32_t r = next() % 10;
    dot = r < 3 ? 2 : (r < 4 ? 1 : 0);
  }
  const std::uint32_t colours[3] = {0x00FFFFFFu, 0x00A0A0A8u, 0x00202028u};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int cy = 0; cy * kCellH < height; ++cy) {
    const int lineLength = static_cast<int>(next() % (width / kCellW + 1));
    for (int cx = 0; cx * kCellW < width; ++cx) {
      // Words of a few letters, lines of different lengths.
      const bool space = cx >= lineLength || next() % 6 == 0;
      const int glyph = static_cast<int>(next() % kGlyphs);
      for (int y = 0; y < kCellH; ++y) {
        for (int x = 0; x < kCellW; ++x) {
          const int px = cx * kCellW + x, py = cy * kCellH + y;
          if (px >= width || py >= height) continue;
          std::uint32_t c = colours[0];
          if (!space && x >= 1 && x < 7 && y >= 2 && y < 12)
            c = colours[glyphs[static_cast<std::size_t>(glyph) * 60 + (y - 2) * 6 + (x - 1)]];
          std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * width + px) * 4];
          p[0] = static_cast<std::uint8_t>(c);
          p[1] = static_cast<std::uint8_t>(c >> 8);
          p[2] = static_cast<std::uint8_t>(c >> 16);
          p[3] = 0;
        }
      }
    }
  }
  return pixels;
}

}  // namespace airhop::testing
