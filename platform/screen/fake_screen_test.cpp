/*
 * Checks FakeScreen's read path: 32-bit copies that give black beyond the display edge, conversion
 * to 16-bit 5-6-5, refusal for an unknown display or when reads are set to fail, and TakeChanges
 * emptying the hint list.
 */
#include "platform/screen/fake_screen.h"

#include <gtest/gtest.h>

namespace airhop::platform {
namespace {

TEST(FakeScreen, ReadGivesBlackOutsideTheDisplayAndConvertsTo565) {
  FakeScreen screen;
  const int d = screen.AddDisplay({.width = 4, .height = 2, .primary = true});
  screen.Fill(d, {0, 0, 4, 2}, 0xFF8040);
  std::uint8_t out[3 * 4] = {};
  ASSERT_TRUE(screen.Read(d, 2, 1, 3, 1, out, 12, 32));
  EXPECT_EQ(out[0], 0x40);  // blue
  EXPECT_EQ(out[2], 0xFF);  // red
  // The read starts at x = 2 and is 3 pixels wide, so its third pixel (bytes 8 to 11) is x = 4,
  // past the 4-wide display.
  EXPECT_EQ(out[8], 0);     // x = 4 lies outside
  EXPECT_EQ(out[10], 0);
  std::uint8_t w565[2] = {};
  ASSERT_TRUE(screen.Read(d, 0, 0, 1, 1, w565, 2, 16));
  // For 0xFF8040: red 0xF8 lands in the top five bits, green 0x80 >> 2 = 0x20 in bits 5 to 10,
  // blue 0x40 >> 3 = 8 in the low five; the low byte is stored first.
  EXPECT_EQ(w565[0] | (w565[1] << 8), (0xF8 << 8) | (0x80 >> 2 << 5) | (0x40 >> 3));
  // Only display 0 was added, so display 1 is refused.
  EXPECT_FALSE(screen.Read(1, 0, 0, 1, 1, out, 4, 32));
  screen.SetReadsFail(true);
  EXPECT_FALSE(screen.Read(d, 0, 0, 1, 1, out, 4, 32));
}

TEST(FakeScreen, ChangesAreTakenOnce) {
  FakeScreen screen;
  const int d = screen.AddDisplay({.width = 4, .height = 4});
  screen.AddChange(d, {0, 0, 1, 1});
  EXPECT_EQ(screen.TakeChanges(d).size(), 1u);
  EXPECT_TRUE(screen.TakeChanges(d).empty());
}

}  // namespace
}  // namespace airhop::platform
