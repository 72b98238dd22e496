#include "engine/encoding/rect_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/support/dib.h"

namespace airhop {
namespace {

using platform::RECT;

TEST(RectPixels, CopiesAllEveryOtherOrUpperHalfRows) {
  CDib img;
  ASSERT_TRUE(img.Create(10, 7, 16));  // stride 20: no padding, but rows of 5 pixels are 10 bytes
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) img.Row(y)[x * 2] = static_cast<std::uint8_t>(y * 16 + x), img.Row(y)[x * 2 + 1] = 0;
  const RECT r{2, 0, 7, 7};  // 5 x 7
  struct Case {
    RowPick pick;
    std::vector<int> rows;
  };
  const Case cases[] = {{RowPick::kAll, {0, 1, 2, 3, 4, 5, 6}}, {RowPick::kEveryOther, {0, 2, 4, 6}}, {RowPick::kUpperHalf, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(200, 0xEE);
    const std::size_t n = CopyRectPixels(img, r, c.pick, out.data(), out.size());
    ASSERT_EQ(n, c.rows.size() * 10);
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(out[i * 10 + x * 2], c.rows[i] * 16 + 2 + x);
  }
  std::vector<std::uint8_t> small(69);
  EXPECT_EQ(CopyRectPixels(img, r, RowPick::kAll, small.data(), small.size()), 0u);
}

TEST(NaturalImage, ThresholdAgainstShareOfDistinctSamples) {
  CDib flat, noisy;
  ASSERT_TRUE(flat.Create(64, 64, 32));
  ASSERT_TRUE(noisy.Create(64, 64, 32));
  std::uint32_t s = 1;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) noisy.Row(y)[x] = static_cast<std::uint8_t>((s = s * 1664525 + 1013904223) >> 24);
  // Two colours in 256 samples: 0 per cent distinct.
  for (int y = 0; y < 64; ++y) flat.Row(y)[(y % 2) * 4] = 0xFF;
  struct Case {
    const CDib* image;
    int threshold;
    bool natural;
  };
  const Case cases[] = {{&flat, 0, true}, {&flat, 5, false}, {&noisy, 5, true}, {&noisy, 99, true}, {&noisy, 100, false}};
  for (const Case& c : cases) EXPECT_EQ(IsNaturalImage(*c.image, RECT{0, 0, 64, 64}, c.threshold), c.natural) << c.threshold;
  // A rectangle one pixel wide has no sample: lossless, and no division by zero.
  EXPECT_FALSE(IsNaturalImage(noisy, RECT{5, 0, 6, 64}, 5));
}

}  // namespace
}  // namespace airhop
