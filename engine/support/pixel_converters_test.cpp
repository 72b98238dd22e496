/*
 * Checks the converters on known pixels, on a 32-to-16-to-24 round trip and on the half-lines row
 * selection. A shared helper sizes each output with Size and checks that Convert writes exactly
 * that many bytes.
 */
#include "engine/support/pixel_converters.h"

#include <gtest/gtest.h>

#include <vector>

namespace airhop {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Convert(const CPixelConverter& c, const Bytes& in) {
  // Prefilled with 0xEE, so any byte that Convert leaves unwritten shows up as a mismatch.
  Bytes out(c.Size(in.size()), 0xEE);
  EXPECT_EQ(c.Convert(out.data(), in.data(), in.size()), out.size());
  return out;
}

TEST(PixelConverters, ConvertKnownPixels) {
  struct Case {
    const char* name;
    const CPixelConverter& converter;
    Bytes in, out;
  };
  const CConvert16To24 c16to24;
  const CConvert32To16 c32to16;
  const CConvert32To24 c32to24;
  // Every expected output follows from the bit layouts in Convert. For example, the 5-byte input
  // holds one white pixel plus a stray byte, and it yields one FF FF word.
  const Case cases[] = {
      {"white565", c16to24, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
      {"pure565", c16to24, {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8}, {0xF8, 0, 0, 0, 0xFC, 0, 0, 0, 0xF8}},
      {"to565", c32to16, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},
       {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8}},
      {"odd bytes ignored", c32to16, {0xFF, 0xFF, 0xFF, 0, 9}, {0xFF, 0xFF}},
      {"drop fourth", c32to24, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.converter, c.in), c.out);
  }
}

TEST(PixelConverters, RoundTripThrough565KeepsTheTopBits) {
  const CConvert32To16 down;
  const CConvert16To24 up;
  // v runs 0, 7, ..., 252; the other channels are derived from it so that all three differ.
  for (unsigned v = 0; v < 256; v += 7) {
    const Bytes bgr0{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v ^ 0x5A), 0};
    const Bytes back = Convert(up, Convert(down, bgr0));
    EXPECT_EQ(back[0], bgr0[0] & 0xF8);
    EXPECT_EQ(back[1], bgr0[1] & 0xFC);
    EXPECT_EQ(back[2], bgr0[2] & 0xF8);
  }
}

TEST(PixelConverters, HalfLinesKeepsEvenRows) {
  for (int height : {1, 4, 5}) {
    SCOPED_TRACE(height);
    const int width = 2;
    Bytes in;
    // Each pixel's blue byte is its row number and its green byte is its column, so the output
    // shows which rows were kept.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) in.insert(in.end(), {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), 9, 0});
    CConvert32To24HalfLines half(width, height);
    const Bytes out = Convert(half, in);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(width * ((height + 1) / 2) * 3));
    for (std::size_t row = 0; row < out.size() / 6; ++row) {
      // Output row r comes from input row 2r; byte 4 is the green of the second pixel, column 1.
      EXPECT_EQ(out[row * 6], row * 2);
      EXPECT_EQ(out[row * 6 + 4], 1);
    }
  }
  // A block shorter than the size claimed is never read past.
  CConvert32To24HalfLines half(2, 4);
  // Three 8-byte rows of a 2 x 4 block; rows 0 and 2 are still present, so the converter writes 2
  // x 6 = 12 bytes and reads nothing past the 24.
  Bytes in(8 * 3, 1), out(half.Size(0), 0);
  EXPECT_EQ(half.Convert(out.data(), in.data(), in.size()), 12u);
}

}  // namespace
}  // namespace airhop
