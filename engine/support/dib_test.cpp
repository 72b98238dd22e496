/*
 * Exercises CDib: the header and stride for each depth, refusal of sizes it cannot hold, clipped
 * and overlapping blits, the pixel layout of each depth, and ownership of handed-out memory across
 * swap, move and Release. Pixels are written with SetPixel and read back through Row and GetBits.
 */
#include "engine/support/dib.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

TEST(Dib, CreateBuildsATopDownHeaderWithPaddedRows) {
  struct Case {
    int w, h, bpp;
    std::size_t stride;
    std::uint32_t compression;
  };
  // Rows pad to 4 bytes: 3 pixels at 24 bpp are 9 bytes, padded to 12; at 16 bpp 6, padded to 8;
  // at 8 bpp 3, padded to 4.
  for (const Case& c : {Case{3, 2, 24, 12, kBiRgb}, Case{3, 2, 16, 8, kBiBitfields}, Case{5, 1, 32, 20, kBiRgb},
                        Case{3, 4, 8, 4, kBiRgb}}) {
    SCOPED_TRACE(c.bpp);
    CDib dib;
    ASSERT_TRUE(dib.Create(c.w, c.h, c.bpp));
    EXPECT_EQ(dib.GetStride(), c.stride);
    EXPECT_EQ(dib.GetSizeImage(), c.stride * c.h);
    EXPECT_EQ(dib.GetInfo().bmiHeader.biHeight, -c.h);
    EXPECT_EQ(dib.GetInfo().bmiHeader.biBitCount, c.bpp);
    EXPECT_EQ(dib.GetInfo().bmiHeader.biCompression, c.compression);
    for (std::size_t i = 0; i < dib.GetSizeImage(); ++i) ASSERT_EQ(dib.GetBits()[i], 0);
  }
  CDib dib;
  ASSERT_TRUE(dib.Create(2, 2, 16));
  EXPECT_EQ(dib.GetInfo().bmiColors[0], 0xF800u);
  EXPECT_EQ(dib.GetInfo().bmiColors[1], 0x07E0u);
  EXPECT_EQ(dib.GetInfo().bmiColors[2], 0x001Fu);
}

TEST(Dib, CreateRefusesSizesThatCannotBeHeld) {
  struct Case {
    int w, h, bpp;
  };
  // Zero or negative sides, a 12-bit depth, a side one over kMaxSide, and 30000 x 30000 x 4 bytes
  // above kMaxBytes.
  for (const Case& c : {Case{0, 10, 32}, Case{10, 0, 32}, Case{-4, 10, 32}, Case{10, 10, 12},
                        Case{CDib::kMaxSide + 1, 1, 32}, Case{30000, 30000, 32}}) {
    SCOPED_TRACE(c.w);
    CDib dib;
    // A valid image first, so that the test shows a failed Create also drops the earlier image.
    ASSERT_TRUE(dib.Create(4, 4, 32));
    EXPECT_FALSE(dib.Create(c.w, c.h, c.bpp));
    EXPECT_FALSE(dib.IsValid());
    EXPECT_EQ(dib.GetWidth(), 0);
  }
}

TEST(Dib, BitBltClipsToBothImagesAndTheDestinationClip) {
  CDib src, dst;
  ASSERT_TRUE(src.Create(4, 4, 32));
  ASSERT_TRUE(dst.Create(4, 4, 32));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel(x, y, static_cast<std::uint32_t>(0x10 * y + x + 1));

  // Source partly outside its image, destination partly outside too.
  EXPECT_TRUE(src.BitBlt(dst, 2, -1, 4, 4, -1, 0));
  auto red = [&](int x, int y) { return dst.Row(y)[x * 4 + 2]; };
  EXPECT_EQ(red(3, 0), 0x10 + 1);  // src (0,1)
  EXPECT_EQ(red(3, 2), 0x30 + 1);  // src (0,3)
  // Destination (2,0) maps to source x = -1, outside the source image, so it stays zero.
  EXPECT_EQ(red(2, 0), 0);         // src (-1,1) is outside
  EXPECT_EQ(red(1, 1), 0);

  dst.FillZero();
  dst.SetClip({1, 1, 3, 3});
  // Only the 2x2 centre inside the clip (1,1,3,3) receives source pixels.
  EXPECT_TRUE(src.BitBlt(dst, 0, 0, 4, 4, 0, 0));
  EXPECT_EQ(red(0, 0), 0);
  EXPECT_EQ(red(1, 1), 0x11 + 1);
  EXPECT_EQ(red(2, 2), 0x22 + 1);
  EXPECT_EQ(red(3, 3), 0);
  dst.SetPixel(0, 0, 0xFF);  // outside the clip
  EXPECT_EQ(red(0, 0), 0);

  CDib other;
  ASSERT_TRUE(other.Create(4, 4, 16));
  EXPECT_FALSE(src.BitBlt(other, 0, 0, 4, 4, 0, 0));
}

TEST(Dib, OverlappingBlitWithinOneImageKeepsTheSource) {
  CDib dib;
  ASSERT_TRUE(dib.Create(1, 4, 32));
  for (int y = 0; y < 4; ++y) dib.SetPixel(0, y, static_cast<std::uint32_t>(y + 1));
  // Moves rows 0..2 down by one within one image; a top-down copy would smear row 0 into every
  // row, so rows 1..3 must still read 1, 2, 3 in their red byte.
  EXPECT_TRUE(dib.BitBlt(dib, 0, 1, 1, 3, 0, 0));
  for (int y = 1; y < 4; ++y) EXPECT_EQ(dib.Row(y)[2], y) << y;
}

TEST(Dib, SetPixelWritesEachDepthsLayout) {
  CDib d16, d24;
  ASSERT_TRUE(d16.Create(1, 1, 16));
  ASSERT_TRUE(d24.Create(1, 1, 24));
  d16.SetPixel(0, 0, 0x00FF8040);  // blue FF, green 80, red 40
  // Expected value 0x441F: red 0x40 >> 3 into bits 11..15, green 0x80 >> 2 into bits 5..10, blue
  // 0xFF >> 3 into bits 0..4.
  EXPECT_EQ(d16.GetBits()[0] | (d16.GetBits()[1] << 8), (0x40 >> 3 << 11) | (0x80 >> 2 << 5) | (0xFF >> 3));
  d24.SetPixel(0, 0, 0x00FF8040);
  EXPECT_EQ(d24.GetBits()[0], 0xFF);
  EXPECT_EQ(d24.GetBits()[1], 0x80);
  EXPECT_EQ(d24.GetBits()[2], 0x40);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

class HeapMemory : public platform::PixelMemory {
 public:
  explicit HeapMemory(std::size_t size, bool* freed) : bytes_(size, 0), freed_(freed) {}
  // The flag lets the test observe exactly when CDib destroys the memory.
  ~HeapMemory() override { *freed_ = true; }
  std::uint8_t* Data() override { return bytes_.data(); }
  std::size_t Size() const override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  bool* freed_;
};

// An image in memory a screen source handed out draws there, takes it along when moved and frees
// it once released; memory too small for the image is refused.
TEST(Dib, ImageInHandedOutMemoryOwnsIt) {
  bool freed = false, tooSmallFreed = false;
  CDib small;
  // 63 bytes is one short of the 4 x 4 x 4 = 64 the image needs.
  EXPECT_FALSE(small.Create(4, 4, 32, std::make_unique<HeapMemory>(63, &tooSmallFreed)));
  EXPECT_FALSE(small.IsValid());
  EXPECT_TRUE(tooSmallFreed);

  auto memory = std::make_unique<HeapMemory>(64, &freed);
  const std::uint8_t* data = memory->Data();
  CDib a, b;
  ASSERT_TRUE(a.Create(4, 4, 32, std::move(memory)));
  EXPECT_EQ(a.GetBits(), data);
  ASSERT_TRUE(b.Create(4, 4, 32));
  a.SetPixel(1, 1, 0x0000FF);
  // std::swap goes through the move constructor and move assignment, so the handed-out memory must
  // follow its image.
  std::swap(a, b);
  EXPECT_EQ(b.GetBits(), data);
  EXPECT_EQ(b.Row(1)[4 + 2], 0xFF);
  EXPECT_NE(a.GetBits(), data);
  CDib c(std::move(b));
  // The moved-from image is empty, yet the memory stays alive in c until Release.
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(c.GetBits(), data);
  EXPECT_FALSE(freed);
  c.Release();
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace airhop
