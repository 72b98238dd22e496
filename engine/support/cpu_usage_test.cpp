/*
 * Checks CCpuUsage against stat files written into a temporary root, and once against the
 * machine's own counters.
 */
#include "engine/support/cpu_usage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(CpuUsage, LoadIsTheBusyShareBetweenCollections) {
  testing::TempSysRoot root;
  const auto stat = root.path() / "stat";
  auto write = [&](const char* first) { std::ofstream(stat) << first << "\ncpu0 1 2 3 4\n"; };
  // Only the first line counts, and only its first eight values: total 1000, idle plus iowait 800,
  // busy 200.
  write("cpu  100 0 100 700 100 0 0 0 0 0");
  CCpuUsage usage;
  ASSERT_TRUE(usage.Open(stat));
  // 300 more ticks, of which 60 user, 30 system, 150 idle, 60 waiting: 30 % busy.
  write("cpu  160 0 130 850 160 0 0 0 0 0");
  double load = -1;
  ASSERT_TRUE(usage.GetLoad(&load));
  EXPECT_DOUBLE_EQ(load, 30.0);
  ASSERT_TRUE(usage.GetLoad(&load));  // no time passed
  EXPECT_DOUBLE_EQ(load, 0.0);
  // Five values give a total of 30, below the previous 1300, so the load is 0.
  write("cpu  10 0 10 10 0");  // counters went backwards
  ASSERT_TRUE(usage.GetLoad(&load));
  EXPECT_DOUBLE_EQ(load, 0.0);
}

TEST(CpuUsage, UnreadableCountersFail) {
  testing::TempSysRoot root;
  CCpuUsage usage;
  EXPECT_FALSE(usage.Open(root.path() / "missing"));
  double load = 5;
  EXPECT_FALSE(usage.GetLoad(&load));
  std::ofstream(root.path() / "bad") << "intr 1 2 3\n";
  // The first line's name is not cpu, so Open fails.
  EXPECT_FALSE(usage.Open(root.path() / "bad"));
  ASSERT_TRUE(usage.Open());  // the machine's own counters
  EXPECT_TRUE(usage.GetLoad(&load));
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);
  usage.Close();
  EXPECT_FALSE(usage.GetLoad(&load));
}

}  // namespace
}  // namespace airhop
