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

// 256 samples (every fourth pixel of 64 x 64) holding exactly `distinct` keys: the answer flips
// where threshold < distinct x 100 / 256 stops holding, and colours whose keys coincide (a byte
// shifted by 4 bits per place, so blue 16 and green 1 make one key) count once.
TEST(NaturalImage, CountsDistinctKeysExactlyAtTheThreshold) {
  auto image = [](int distinct, bool collide) {
    CDib d;
    d.Create(64, 64, 32);
    int i = 0;
    for (int y = 0; y < 64; y += 4)
      for (int x = 0; x < 64; x += 4, ++i) {
        std::uint8_t* p = d.Row(y) + x * 4;
        const int k = i % distinct;
        // Key k as blue k; colliding (k below 16), key 16 k as green k or as blue 16 k.
        if (!collide) p[0] = static_cast<std::uint8_t>(k);
        else if (k % 2) p[1] = static_cast<std::uint8_t>(k);
        else p[0] = static_cast<std::uint8_t>(16 * k);
      }
    return d;
  };
  struct Case {
    int distinct;
    bool collide;
    int threshold;
    bool natural;
  };
  // 13 keys: 5.07 per cent; 16 keys: 6.25 per cent.
  const Case cases[] = {{13, false, 4, true}, {13, false, 5, false}, {16, false, 5, true}, {16, false, 6, false},
                        {16, true, 5, true},  {16, true, 6, false},  {1, false, 1, false}, {256, false, 99, true}};
  for (const Case& c : cases) {
    const CDib d = image(c.distinct, c.collide);
    EXPECT_EQ(IsNaturalImage(d, RECT{0, 0, 64, 64}, c.threshold), c.natural)
        << c.distinct << " keys, threshold " << c.threshold << (c.collide ? ", colliding" : "");
  }
}

}  // namespace
}  // namespace airhop
