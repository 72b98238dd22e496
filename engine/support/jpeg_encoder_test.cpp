#include "engine/support/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "tests/support/library_jpeg.h"

namespace airhop {
namespace {

// Decodes to red-green-blue with the library's plain interface.
std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& jpeg, int* w, int* h) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *w = info.output_width;
  *h = info.output_height;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*w) * *h * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + static_cast<std::size_t>(info.output_scanline) * *w * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

TEST(JpegMemoryEncoder, EncodesBlueGreenRedRowsAsTheirColours) {
  const int w = 40, h = 24;
  // Left half pure blue, right half pure red, given in blue-green-red order.
  std::vector<std::uint8_t> bgr(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &bgr[(y * w + x) * 3];
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
    }
  std::vector<std::uint8_t> out(bgr.size());
  std::size_t length = 0;
  CJpegMemoryEncoder encoder;
  ASSERT_EQ(encoder.Encode(out.data(), out.size(), &length, bgr.data(), bgr.size(), w, h, 90), 1);
  ASSERT_GT(length, 2u);
  out.resize(length);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  int dw = 0, dh = 0;
  const auto rgb = Decode(out, &dw, &dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  auto at = [&](int x, int y, int c) { return rgb[(y * w + x) * 3 + c]; };
  EXPECT_GT(at(5, 5, 2), 200);  // blue
  EXPECT_LT(at(5, 5, 0), 60);
  EXPECT_GT(at(35, 5, 0), 200);  // red
  EXPECT_LT(at(35, 5, 2), 60);

  // The same encoder works again after a run.
  std::size_t again = 0;
  std::vector<std::uint8_t> out2(bgr.size());
  ASSERT_EQ(encoder.Encode(out2.data(), out2.size(), &again, bgr.data(), bgr.size(), w, h, 90), 1);
  EXPECT_EQ(again, length);
}

TEST(JpegMemoryEncoder, OutputLargerThanItsRoomFails) {
  const int w = 16, h = 16;
  std::vector<std::uint8_t> noise(w * h * 3);
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> out(noise.size());
  std::size_t length = 12345;
  CJpegMemoryEncoder encoder;
  // Noise at full quality is larger than its raw pixels.
  EXPECT_EQ(encoder.Encode(out.data(), out.size(), &length, noise.data(), noise.size(), w, h, 100), 0);
  // A small room fails even for a picture that compresses well.
  std::vector<std::uint8_t> flat(w * h * 3, 128);
  EXPECT_EQ(encoder.Encode(out.data(), 100, &length, flat.data(), flat.size(), w, h, 80), 0);
  EXPECT_EQ(length, 12345u);
  // And after failures the encoder still succeeds with room.
  EXPECT_EQ(encoder.Encode(out.data(), out.size(), &length, flat.data(), flat.size(), w, h, 80), 1);
}

// Rows taken straight from an image (32-bit, 16-bit, every other row) give the same bytes as the
// packed 24-bit pixels of the same picture.
TEST(JpegMemoryEncoder, RowsOfAnImageEncodeAsTheirTwentyFourBitPixels) {
  const int w = 37, h = 21;
  std::mt19937 random(3);
  struct Case {
    const char* name;
    int bytes;  // per pixel in the image
    int step;   // rows apart
  };
  for (const Case c : {Case{"32-bit", 4, 1}, Case{"16-bit", 2, 1}, Case{"32-bit, every other row", 4, 2}}) {
    SCOPED_TRACE(c.name);
    const std::size_t stride = static_cast<std::size_t>(w) * c.bytes + 4;  // padded rows
    std::vector<std::uint8_t> image(stride * h * c.step);
    for (auto& b : image) b = static_cast<std::uint8_t>(random() % 64 + 96);
    std::vector<std::uint8_t> packed;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = image.data() + stride * y * c.step;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = row + x * c.bytes;
        if (c.bytes == 4) {
          packed.insert(packed.end(), {p[0], p[1], p[2]});
        } else {
          const unsigned v = p[0] | (p[1] << 8);
          packed.insert(packed.end(), {static_cast<std::uint8_t>((v & 0x1F) << 3), static_cast<std::uint8_t>((v >> 3) & 0xFC),
                                       static_cast<std::uint8_t>((v >> 8) & 0xF8)});
        }
      }
    }
    CJpegMemoryEncoder encoder;
    std::vector<std::uint8_t> a(packed.size()), b(packed.size());
    std::size_t la = 0, lb = 0;
    ASSERT_EQ(encoder.Encode(a.data(), a.size(), &la, packed.data(), packed.size(), w, h, 80), 1);
    ASSERT_EQ(encoder.EncodeRows(b.data(), b.size() + 1000, &lb, image.data(),
                                 static_cast<std::ptrdiff_t>(stride) * c.step, c.bytes, w, h, 80), 1);
    a.resize(la);
    b.resize(lb);
    EXPECT_EQ(a, b);
  }
}

// 32-bit rows give the library's own bytes whatever the size: edges that end inside a macroblock,
// odd heights, a single pixel, rows taken from the middle of a wider image, the unused byte set.
// With vector instructions the encoder converts the pixels itself (ycc_rows.h); without, it is the
// library's conversion on both sides.
TEST(JpegMemoryEncoder, ThirtyTwoBitRowsGiveTheLibrarysOwnBytesAtEverySize) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1},   {2, 3},    {15, 1},    {16, 16},   {17, 33},  {31, 15},  {33, 47},
                        {60, 61}, {128, 56}, {256, 256}, {255, 257}, {300, 37}, {641, 18}, {1000, 3}};
  std::mt19937 random(11);
  CJpegMemoryEncoder encoder;  // one encoder for all, as the engine uses it
  for (const Size size : sizes) {
    const int imageW = size.w + 23, left = 7, top = 3;
    const std::size_t stride = static_cast<std::size_t>(imageW) * 4;
    std::vector<std::uint8_t> image(stride * (size.h + top + 2));
    // Smooth colour with noise on it: every sample value range is met, and a sample one off shows.
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>((i / 4 % imageW) * 3 + (i / stride) * 5 + (i % 4) * 60 + random() % 24);
    const std::uint8_t* first = image.data() + stride * top + left * 4;
    for (const int quality : {30, 80, 100}) {
      SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " at " << quality);
      std::vector<std::uint8_t> expected(static_cast<std::size_t>(size.w) * size.h * 4 + 4096);
      expected.resize(testing::LibraryJpeg(first, static_cast<std::ptrdiff_t>(stride), size.w, size.h, quality, expected));
      const std::size_t raw = static_cast<std::size_t>(size.w) * size.h * 3;
      std::vector<std::uint8_t> out(raw);
      std::size_t length = 0;
      const int ok = encoder.EncodeRows(out.data(), out.size(), &length, first, static_cast<std::ptrdiff_t>(stride), 4,
                                        size.w, size.h, quality);
      // A JPEG no smaller than the 24-bit pixels is refused: the tiny sizes check only that.
      ASSERT_EQ(ok, expected.size() < raw ? 1 : 0);
      if (!ok) continue;
      out.resize(length);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(JpegMemoryEncoder, InconsistentArgumentsFail) {
  std::vector<std::uint8_t> in(10 * 10 * 3, 0), out(in.size());
  std::size_t length = 0;
  CJpegMemoryEncoder encoder;
  EXPECT_EQ(encoder.Encode(out.data(), out.size(), &length, in.data(), in.size() - 1, 10, 10, 80), 0);
  EXPECT_EQ(encoder.Encode(out.data(), out.size(), &length, in.data(), in.size(), 0, 10, 80), 0);
  EXPECT_EQ(encoder.Encode(out.data(), out.size(), &length, in.data(), in.size(), 10, -1, 80), 0);
  EXPECT_EQ(encoder.Encode(nullptr, out.size(), &length, in.data(), in.size(), 10, 10, 80), 0);
}

}  // namespace
}  // namespace airhop
