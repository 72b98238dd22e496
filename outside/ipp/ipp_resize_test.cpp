/*
 * Tests the two exported resize calls against hand-traced results. It checks exact pixels for
 * nearest sampling, a flat colour under every filter, averaging and refusal for super sampling, a
 * three-channel write into an unaligned destination, and the status for each kind of bad argument.
 * Destinations start filled with 0xEE, so any byte written outside the expected area shows.
 */
#include "outside/ipp/ipp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A 4-channel image with every pixel (b, g, r, 0) set from a function of its position.
template <typename F>
std::vector<Ipp8u> Image4(int w, int h, F colour) {
  // Pixels are packed with no row padding, so the row step is w × 4.
  std::vector<Ipp8u> out(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = colour(x, y);
      Ipp8u* p = &out[(y * w + x) * 4];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = 0;
    }
  return out;
}

std::uint32_t At4(const std::vector<Ipp8u>& image, int w, int x, int y) {
  const Ipp8u* p = &image[(y * w + x) * 4];
  // Reads the bytes back in the order Image4 wrote them, so a nonzero fourth byte makes the value
  // differ from the colour.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

TEST(IppResize, NearestDoublingRepeatsEachPixelOfTheRegion) {
  // 4 x 2 source; the region is its right half (2 x 2).
  const auto src = Image4(4, 2, [](int x, int y) { return 0x10 * (y + 1) + x; });
  std::vector<Ipp8u> dst(4 * 4 * 4, 0xEE);
  ASSERT_EQ(ippiResize_8u_C4R(src.data(), {4, 2}, 16, {2, 0, 2, 2}, dst.data(), 16, {4, 4}, 2.0, 2.0, IPPI_INTER_NN),
            ippStsNoErr);
  // Destination (x, y) samples source (2 + x / 2, y / 2). Example: (3, 2) reads source (3, 1),
  // whose value is 0x20 + 3 = 0x23.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At4(dst, 4, x, y), 0x10u * (y / 2 + 1) + 2 + x / 2) << x << "," << y;
}

TEST(IppResize, EveryInterpolationKeepsAFlatColourAndTheFourthByte) {
  const auto src = Image4(64, 48, [](int, int) { return 0x336699; });
  for (int interpolation : {IPPI_INTER_NN, IPPI_INTER_LINEAR, IPPI_INTER_CUBIC, IPPI_INTER_SUPER}) {
    SCOPED_TRACE(interpolation);
    std::vector<Ipp8u> dst(40 * 30 * 4, 0xEE);
    // 64 × 48 at 0.625 is exactly 40 × 30, and each step is width × 4.
    ASSERT_EQ(ippiResize_8u_C4R(src.data(), {64, 48}, 256, {0, 0, 64, 48}, dst.data(), 160, {40, 30}, 0.625, 0.625,
                                interpolation),
              ippStsNoErr);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(At4(dst, 40, x, y), 0x336699u) << x << "," << y;
  }
}

TEST(IppResize, SuperSamplingAveragesAndRefusesEnlargement) {
  // Vertical stripes of black and white halve into mid grey.
  const auto src = Image4(8, 2, [](int x, int) { return x % 2 ? 0xFFFFFF : 0; });
  std::vector<Ipp8u> dst(4 * 1 * 4, 0xEE);
  ASSERT_EQ(ippiResize_8u_C4R(src.data(), {8, 2}, 32, {0, 0, 8, 2}, dst.data(), 16, {4, 1}, 0.5, 0.5, IPPI_INTER_SUPER),
            ippStsNoErr);
  for (int x = 0; x < 4; ++x) {
    // Each destination pixel covers one black and one white column, so its first byte should be
    // near 127.5.
    EXPECT_NEAR(dst[x * 4], 128, 2);
    EXPECT_EQ(dst[x * 4 + 3], 0);
  }
  std::vector<Ipp8u> big(16 * 4 * 4, 0xEE);
  EXPECT_EQ(ippiResize_8u_C4R(src.data(), {8, 2}, 32, {0, 0, 8, 2}, big.data(), 64, {16, 4}, 2.0, 2.0, IPPI_INTER_SUPER),
            ippStsInterpolationErr);
  // A refused call must leave the buffer untouched.
  for (Ipp8u b : big) ASSERT_EQ(b, 0xEE);
}

TEST(IppResize, ThreeChannelsIntoAnUnalignedDestinationStayInsideTheRegion) {
  // 2 x 2 source of 3-byte pixels, rows padded to 8 bytes.
  const std::vector<Ipp8u> src{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // Destination: 4 x 4 pixels at byte offset 3 of rows 13 bytes long; guard bytes around it.
  std::vector<Ipp8u> dst(3 + 13 * 4 + 3, 0xEE);
  // The destination pointer and its 13-byte step are not 4-byte aligned, so this takes the scratch
  // path; each destination pixel copies source (x / 2, y / 2).
  ASSERT_EQ(ippiResize_8u_C3R(src.data(), {2, 2}, 8, {0, 0, 2, 2}, dst.data() + 3, 13, {4, 4}, 2.0, 2.0, IPPI_INTER_NN),
            ippStsNoErr);
  EXPECT_EQ(dst[2], 0xEE);
  EXPECT_EQ(dst[3], 1);
  // Destination x 3 copies source x 1, whose bytes are 4, 5, 6 in row 0 and 10, 11, 12 in row 1.
  EXPECT_EQ(dst[3 + 3 * 3], 4);            // row 0, x 3
  EXPECT_EQ(dst[3 + 13 * 3 + 3 * 3 + 2], 12);  // row 3, x 3, third byte
  EXPECT_EQ(dst[3 + 12], 0xEE);            // the 13th byte of a row is not the picture's
  EXPECT_EQ(dst[dst.size() - 1], 0xEE);
}

TEST(IppResize, BadArgumentsAreRefused) {
  std::vector<Ipp8u> src(16 * 4, 0), dst(16 * 4, 0);
  struct Case {
    const char* name;
    IppiSize srcSize;
    int srcStep;
    IppiRect roi;
    IppiSize dstSize;
    double f;
    int interpolation;
    IppStatus status;
  };
  // Each case breaks exactly one rule and passes every check Resize makes before it, so the status
  // names that rule. For example, a step of 12 is below 4 × 4, and a region at 2 of width 4 ends
  // past the 4-pixel source.
  const Case cases[] = {
      {"empty source", {0, 4}, 16, {0, 0, 1, 1}, {2, 2}, 1, IPPI_INTER_NN, ippStsSizeErr},
      {"short step", {4, 4}, 12, {0, 0, 4, 4}, {2, 2}, 0.5, IPPI_INTER_NN, ippStsStepErr},
      {"region outside", {4, 4}, 16, {2, 2, 4, 4}, {2, 2}, 0.5, IPPI_INTER_NN, ippStsRectErr},
      {"negative region", {4, 4}, 16, {-1, 0, 2, 2}, {2, 2}, 0.5, IPPI_INTER_NN, ippStsRectErr},
      {"zero factor", {4, 4}, 16, {0, 0, 4, 4}, {2, 2}, 0, IPPI_INTER_NN, ippStsResizeFactorErr},
      {"unknown interpolation", {4, 4}, 16, {0, 0, 4, 4}, {2, 2}, 0.5, 3, ippStsInterpolationErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ippiResize_8u_C4R(src.data(), c.srcSize, c.srcStep, c.roi, dst.data(), 16, c.dstSize, c.f, c.f,
                                c.interpolation),
              c.status);
  }
  // The null check comes first, before the otherwise valid sizes are looked at.
  EXPECT_EQ(ippiResize_8u_C4R(nullptr, {4, 4}, 16, {0, 0, 4, 4}, dst.data(), 16, {2, 2}, 0.5, 0.5, IPPI_INTER_NN),
            ippStsNullPtrErr);
}

}  // namespace
