/*
 * Checks the encoder's byte layouts against literal expected bytes. It covers compact lengths at
 * the edges of each 7-bit group and the whole resolution-change message at both depths. It also
 * checks that the message replaces earlier buffer content and that a rejected size leaves the
 * buffer empty.
 */
#include "engine/encoding/stream_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/support/send_data_buffer.h"

namespace airhop::stream {
namespace {

TEST(CompactLength, CarriesTwentyTwoBitsInThreeBytes) {
  struct Case {
    std::uint32_t length;
    std::uint8_t b0, b1, b2;
  };
  // 127 and 128 straddle the step from the first byte into the second, and 16383 and 16384 the
  // step from the second into the third.
  const Case cases[] = {
      {0, 0x80, 0x80, 0x00},     {8, 0x88, 0x80, 0x00},       {300, 0xAC, 0x82, 0x00},
      {127, 0xFF, 0x80, 0x00},   {128, 0x80, 0x81, 0x00},     {16383, 0xFF, 0xFF, 0x00},
      {16384, 0x80, 0x80, 0x01}, {kMaxCompactLength, 0xFF, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    std::uint8_t out[3];
    WriteCompactLength(out, c.length);
    EXPECT_EQ(out[0], c.b0) << c.length;
    EXPECT_EQ(out[1], c.b1) << c.length;
    EXPECT_EQ(out[2], c.b2) << c.length;
  }
  EXPECT_EQ(kMaxCompactLength, 4194304u - 1);
}

TEST(ChangeResolution, IsTheWholeFrameWithTheRfbPixelFormat) {
  CSendDataBuffer b;
  ASSERT_TRUE(b.Init(64));
  std::uint8_t junk[5] = {1, 2, 3, 4, 5};
  // Leftover bytes, so the checks below show that the message replaces them rather than following
  // them.
  b.Append(junk, sizeof junk);
  ASSERT_TRUE(MakeChangeResolutionMsg(b, 1280, 800, 32));
  const std::vector<std::uint8_t> m32(b.GetBuffer(), b.GetBuffer() + b.GetTotal());
  // Width 1280 is 0x0500 and height 800 is 0x0320, written into bytes 4 to 7.
  EXPECT_EQ(m32, (std::vector<std::uint8_t>{0xC8, 0, 0, 0, 0x05, 0x00, 0x03, 0x20, 32, 32, 0, 1, 0, 255, 0, 255,
                                            0, 255, 16, 8, 0, 0, 0, 0}));
  ASSERT_TRUE(MakeChangeResolutionMsg(b, 800, 600, 16));
  const std::vector<std::uint8_t> m16(b.GetBuffer(), b.GetBuffer() + b.GetTotal());
  EXPECT_EQ(m16, (std::vector<std::uint8_t>{0xC8, 0, 0, 0, 0x03, 0x20, 0x02, 0x58, 16, 16, 0, 1, 0, 31, 0, 63, 0,
                                            31, 11, 5, 0, 0, 0, 0}));
  // The second message also replaced the first, leaving a single appended chunk.
  EXPECT_EQ(b.GetCount(), 1);
  // 70000 does not fit the 16-bit width field, so the message is refused and the buffer stays
  // empty.
  EXPECT_FALSE(MakeChangeResolutionMsg(b, 70000, 600, 32));
  EXPECT_EQ(b.GetTotal(), 0u);
}

}  // namespace
}  // namespace airhop::stream
