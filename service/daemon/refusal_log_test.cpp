/*
 * Tests RefusalLog with a fake clock that returns `now` and a sink that collects lines. It checks
 * the one-line-per-interval rule, the counts carried on the next line and written at destruction,
 * and the bound on the table.
 */
#include "service/daemon/refusal_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace airhop::service {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLogTest, OneLineAUserAnIntervalWithTheCountOfTheRest) {
  std::vector<std::string> lines;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  {
    RefusalLog log(10s, [&](const std::string& line) { lines.push_back(line); }, [&] { return now; });
    // All 20000 calls happen at the same instant: the first is written and 19999 are counted; the
    // refusal at 9s below brings the count to the 20000 shown on the third line.
    for (int i = 0; i < 20000; ++i) log.Refused(4899, 100 + i, 0, "not admitted");
    log.Refused(4801, 7, 9, "service not listed");  // another user has a line of their own
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "KVP_AHSA: refused uid 4899 pid 100: not admitted");
    EXPECT_EQ(lines[1], "KVP_AHSA: refused uid 4801 pid 7 method 9: service not listed");

    now += 9s;
    log.Refused(4899, 1, 0, "not admitted");
    EXPECT_EQ(lines.size(), 2u);
    // Exactly one interval after the last line, so this refusal is written and carries the count.
    now += 1s;
    log.Refused(4899, 2, 0, "too many connections of this user");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "KVP_AHSA: refused uid 4899 pid 2: too many connections of this user (20000 more refused "
                        "since the last line)");
    // These two are counted, then written by the destructor when the block ends.
    log.Refused(4899, 3, 0, "not admitted");
    log.Refused(4899, 4, 0, "not admitted");
  }
  // What was still counted is written when the log ends.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "KVP_AHSA: refused uid 4899 2 more times, not logged one by one");
}

TEST(RefusalLogTest, ManyUsersKeepABoundedTable) {
  std::vector<std::string> lines;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  RefusalLog log(10s, [&](const std::string& line) { lines.push_back(line); }, [&] { return now; });
  // The table holds no stale entries because every call happens at the same instant. Each of the
  // 50 users past kMaxUsers therefore evicts the lowest remaining uid, whose count line follows
  // the 256 first lines, so uid 1's count is at index kMaxUsers.
  for (uid_t uid = 1; uid <= RefusalLog::kMaxUsers + 50; ++uid) {
    log.Refused(uid, 1, 0, "not admitted");
    log.Refused(uid, 1, 0, "not admitted");  // counted
  }
  // Each user's line, and for every user pushed out of the table the count it held.
  EXPECT_EQ(lines.size(), RefusalLog::kMaxUsers + 50 + 50);
  EXPECT_EQ(lines[RefusalLog::kMaxUsers], "KVP_AHSA: refused uid 1 1 more times, not logged one by one");
}

}  // namespace
}  // namespace airhop::service
