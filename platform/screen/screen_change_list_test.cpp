// The change list of one display in the driver's count-and-records form.
#include "platform/screen/screen_change_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/screen/fake_screen.h"

namespace airhop::platform {
namespace {

// The list accepts whatever two codes it is built with; these are the ones every test passes.
constexpr std::uint32_t kCount = 0x8000E038, kRecords = 0x8000E03C;

// Two displays of the same size, so a change on one can be shown not to reach the other's list.
struct Fixture {
  FakeScreen screen;
  int first, second;
  Fixture() {
    ScreenDisplay d;
    d.width = 64;
    d.height = 48;
    first = screen.AddDisplay(d);
    second = screen.AddDisplay(d);
  }
};

std::uint32_t Count(ScreenChangeList& list) {
  std::uint32_t count = 0, returned = 0;
  EXPECT_TRUE(list.IoControl(kCount, nullptr, 0, &count, 4, &returned));
  EXPECT_EQ(returned, 4u);
  return count;
}

std::vector<RECT> Records(ScreenChangeList& list, std::uint32_t wanted) {
  // One spare record, and every byte preset to 0xEE, so a reserved byte the list failed to zero
  // shows up as non-zero.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(wanted) * 28 + 28, 0xEE);
  std::uint32_t returned = 0;
  EXPECT_TRUE(list.IoControl(kRecords, &wanted, 4, out.data(), static_cast<std::uint32_t>(out.size()), &returned));
  std::vector<RECT> rects;
  // Only the bytes the call says it wrote are read back, in whole 28-byte records.
  for (std::uint32_t at = 0; at + 28 <= returned; at += 28) {
    std::int32_t v[4];
    std::memcpy(v, out.data() + at, sizeof v);
    rects.push_back({v[0], v[1], v[2], v[3]});
    for (int i = 16; i < 28; ++i) EXPECT_EQ(out[at + i], 0) << "reserved byte " << i;
  }
  return rects;
}

TEST(ScreenChangeList, GivesItsDisplaysChangesOnceInTheDriversForm) {
  Fixture f;
  ScreenChangeList list(f.screen, f.second, kCount, kRecords);
  f.screen.AddChange(f.first, {0, 0, 8, 8});
  f.screen.AddChange(f.second, {1, 2, 3, 4});
  f.screen.AddChange(f.second, {10, 10, 20, 30});
  ASSERT_EQ(Count(list), 2u);
  // Taken one at a time: the rest waits for the next query.
  auto one = Records(list, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].left, 1);
  EXPECT_EQ(one[0].bottom, 4);
  ASSERT_EQ(Count(list), 1u);
  auto rest = Records(list, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].right, 20);
  EXPECT_EQ(Count(list), 0u);
  // The other display's change was not this list's.
  EXPECT_EQ(f.screen.TakeChanges(f.first).size(), 1u);
}

TEST(ScreenChangeList, RefusesOtherCodesAndBlocksTooSmall) {
  Fixture f;
  ScreenChangeList list(f.screen, f.first, kCount, kRecords);
  f.screen.AddChange(f.first, {0, 0, 8, 8});
  std::uint32_t word = 0, returned = 7;
  // An unknown code fails and still resets the returned size from 7 to 0.
  EXPECT_FALSE(list.IoControl(0x8000E008, nullptr, 0, &word, 4, &returned));
  EXPECT_EQ(returned, 0u);
  // A 3-byte block cannot hold the 4-byte count, so the call fails and takes nothing.
  EXPECT_FALSE(list.IoControl(kCount, nullptr, 0, &word, 3, &returned));
  ASSERT_EQ(Count(list), 1u);
  std::uint32_t wanted = 2;
  std::uint8_t small[28];
  // Two records need 56 bytes, so a 28-byte block is refused; the pending record stays and is read
  // afterwards.
  EXPECT_FALSE(list.IoControl(kRecords, &wanted, 4, small, sizeof small, &returned));
  EXPECT_EQ(Records(list, 1).size(), 1u);
}

TEST(ScreenChangeList, BeyondTheCapChangesMergeAndNoneIsLost) {
  Fixture f;
  ScreenChangeList list(f.screen, f.first, kCount, kRecords);
  // 1005 one-pixel changes along row 0 fill the list and merge the last six into its last
  // rectangle.
  for (std::size_t i = 0; i < ScreenChangeList::kMaxPending + 5; ++i)
    f.screen.AddChange(f.first, {static_cast<int>(i % 60), 0, static_cast<int>(i % 60) + 1, 1});
  // This band at the bottom merges into that last rectangle too: top stays min(0, 40) = 0 and
  // bottom grows to 48.
  f.screen.AddChange(f.first, {0, 40, 64, 48});
  ASSERT_EQ(Count(list), ScreenChangeList::kMaxPending);
  const auto rects = Records(list, static_cast<std::uint32_t>(ScreenChangeList::kMaxPending));
  ASSERT_EQ(rects.size(), ScreenChangeList::kMaxPending);
  EXPECT_EQ(rects.back().bottom, 48);
  EXPECT_EQ(rects.back().top, 0);
}

}  // namespace
}  // namespace airhop::platform
