/*
 * Drives the clock with a fake counter at 10 MHz, where one tick is 0.1 us, so laps, truncation
 * and overflow are checked without sleeping. TearDown restores the monotonic counter.
 */
#include "engine/timing/clock.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

std::int64_t gFakeTicks = 0;
std::int64_t FakeCounter() { return gFakeTicks; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCounterForTesting(FakeCounter, 10000000); }  // 10 MHz
  void TearDown() override { SetCounterForTesting(nullptr, 0); }
};

TEST_F(ClockTest, LapGivesMicrosecondsSinceThePreviousLap) {
  gFakeTicks = 5;
  LapTimer lap;
  lap.Start();
  gFakeTicks += 25000;  // 2.5 ms
  EXPECT_EQ(lap.Lap(), 2500);
  gFakeTicks += 9;  // 0.9 us truncates to 0
  EXPECT_EQ(lap.Lap(), 0);
  gFakeTicks += 11;
  // The 9 ticks of the previous lap were used up when that lap returned 0, so this lap sees only
  // 11 ticks, which is 1.1 us.
  EXPECT_EQ(lap.Lap(), 1);
  gFakeTicks += 1000;
  lap.Reset();
  gFakeTicks += 10;
  EXPECT_EQ(lap.Lap(), 1);
}

TEST_F(ClockTest, ClockTruncatesAndDoesNotOverflowLargeCounters) {
  gFakeTicks = 12345678;
  // 12,345,678 ticks at 10 MHz are 1.2345678 s, which gives 1234 ms and 1234567 us.
  EXPECT_EQ(ClockMilliseconds(), 1234);
  EXPECT_EQ(ClockMicroseconds(), 1234567);
  gFakeTicks = 4000000000000000000;  // counter x 1,000,000 overflows 64 bits
  EXPECT_EQ(ClockMicroseconds(), 400000000000000000);
}

// Runs on the real monotonic counter, whose frequency the new stop watch copies.
TEST(Clock, MonotonicClockAdvancesAndStopWatchKeepsTheFrequency) {
  const std::int64_t a = ClockMicroseconds();
  const std::int64_t b = ClockMicroseconds();
  EXPECT_GE(b, a);
  CStopWatch watch;
  EXPECT_EQ(CStopWatch::Frequency(), QueryFrequency());
}

TEST(Gcd, Euclid) {
  struct Case {
    int a, b, g;
  };
  for (const Case& c : {Case{1024, 1280, 256}, Case{1280, 1024, 256}, Case{7, 0, 7}, Case{0, 9, 9},
                        Case{1368, 1024, 8}, Case{17, 5, 1}}) {
    EXPECT_EQ(gcd(c.a, c.b), c.g) << c.a << "," << c.b;
  }
}

}  // namespace
}  // namespace airhop
