/*
 * Drives the driver through a fake screen holding the primary display at index 0, virtual display
 * 2 at index 1 and virtual display 3 under the projector name at index 2, checking counts, record
 * layout, refusals and the merging of overflow.
 */
#include "outside/drivers/vdisplay/virtual_display_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/screen/fake_screen.h"

namespace airhop::outside {
namespace {

struct Fixture {
  platform::FakeScreen screen;
  VirtualDisplayDriver driver{screen};
  Fixture() {
    screen.AddDisplay({.deviceString = "X screen 0", .width = 64, .height = 64, .primary = true});
    screen.AddDisplay({.deviceString = "VirtualDisplay 2", .width = 64, .height = 64});
    screen.AddDisplay({.deviceString = "TARVO Projector Virtual Driver 3", .width = 64, .height = 64});
  }
  // Starts at 99 so a call that wrote nothing would show.
  std::uint32_t Count(std::uint32_t code) {
    std::uint32_t count = 99, returned = 0;
    EXPECT_TRUE(driver.IoControl(code, nullptr, 0, &count, 4, &returned));
    EXPECT_EQ(returned, 4u);
    return count;
  }
};

std::int32_t At(const std::vector<std::uint8_t>& b, std::size_t i) {
  std::int32_t v;
  std::memcpy(&v, b.data() + i, 4);
  return v;
}

TEST(VirtualDisplayDriver, ReportsEachDisplaysChangesByItsCodes) {
  Fixture f;
  // Change index 1 is virtual display 2 (codes 0x8000E020/0x8000E024), index 2 is display 3, index
  // 0 the primary.
  f.screen.AddChange(1, {1, 2, 3, 4});
  f.screen.AddChange(1, {-5, 6, 70, 8});
  f.screen.AddChange(2, {9, 9, 10, 10});
  f.screen.AddChange(0, {0, 0, 1, 1});
  EXPECT_EQ(f.Count(0x8000E020), 2u);
  EXPECT_EQ(f.Count(0x8000E028), 1u);
  EXPECT_EQ(f.Count(0x8000E018), 1u);
  // Filled with 0xEE so that a zero in the reserved bytes proves the driver cleared them.
  std::vector<std::uint8_t> out(2 * 28, 0xEE);
  std::uint32_t count = 2, returned = 0;
  ASSERT_TRUE(f.driver.IoControl(0x8000E024, &count, 4, out.data(), 56, &returned));
  EXPECT_EQ(returned, 56u);
  EXPECT_EQ(At(out, 0), 1);
  EXPECT_EQ(At(out, 12), 4);
  // Offsets 28 and 36 are the second record's left and right; a negative coordinate passes through
  // unchanged.
  EXPECT_EQ(At(out, 28), -5);
  EXPECT_EQ(At(out, 36), 70);
  EXPECT_EQ(out[20], 0);  // reserved bytes are zero
  // The read removed both records, so a fresh count finds none.
  EXPECT_EQ(f.Count(0x8000E020), 0u);
}

TEST(VirtualDisplayDriver, RefusesWhatItCannotAnswer) {
  Fixture f;
  f.screen.AddChange(1, {1, 2, 3, 4});
  std::uint32_t value = 0, returned = 7;
  // returned starts at 7 to show that a refused call still zeroes it.
  EXPECT_FALSE(f.driver.IoControl(0x8000E030, nullptr, 0, &value, 4, &returned));  // no display 4
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(f.driver.IoControl(0x12345678, nullptr, 0, &value, 4, &returned));
  // Two output bytes cannot hold the count.
  EXPECT_FALSE(f.driver.IoControl(0x8000E020, nullptr, 0, &value, 2, &returned));
  ASSERT_EQ(f.Count(0x8000E020), 1u);
  std::uint32_t count = 3;
  std::vector<std::uint8_t> small(2 * 28);
  // 3 × 28 = 84 bytes exceed the 56 offered, so the read fails and leaves the record waiting; the
  // next call fails for lack of input.
  EXPECT_FALSE(f.driver.IoControl(0x8000E024, &count, 4, small.data(), 56, &returned));  // 3 records do not fit
  EXPECT_FALSE(f.driver.IoControl(0x8000E024, nullptr, 0, small.data(), 56, &returned));
  // Asking for more than wait gives what waits.
  count = 2;
  ASSERT_TRUE(f.driver.IoControl(0x8000E024, &count, 4, small.data(), 56, &returned));
  EXPECT_EQ(returned, 28u);
}

TEST(VirtualDisplayDriver, ManyChangesAreMergedNotLost) {
  Fixture f;
  // The first 1000 one-pixel changes fill the list; the last 100 widen record 999, whose left
  // stays 999 while its right grows to 1100.
  for (int i = 0; i < 1100; ++i) f.screen.AddChange(1, {i, 0, i + 1, 1});
  ASSERT_EQ(f.Count(0x8000E020), 1000u);
  std::vector<std::uint8_t> out(1000 * 28);
  std::uint32_t count = 1000, returned = 0;
  ASSERT_TRUE(f.driver.IoControl(0x8000E024, &count, 4, out.data(), static_cast<std::uint32_t>(out.size()), &returned));
  EXPECT_EQ(At(out, 999 * 28), 999);
  EXPECT_EQ(At(out, 999 * 28 + 8), 1100);  // the last record covers the overflow
}

}  // namespace
}  // namespace airhop::outside
