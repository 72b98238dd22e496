/*
 * Checks the accessors, each of which returns one function-local static channel of its name,
 * opened on first use. Also checks that a single CLogChannel object keeps lines whole, and each
 * thread's lines in order, while several threads write and another thread reads.
 */
#include "common/log/log_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(LogChannels, EachAccessorHoldsOneOpenChannelOfItsName) {
  testing::TempSysRoot root;
  struct Case {
    CLogChannel& (*accessor)();
    const char* name;
    bool stamps;
  };
  const Case cases[] = {
      {logs::RvcGlobal, "RVCGLOBALLOG", true},
      {logs::WvInfo, "WVINFOLOG", true},
      {logs::WvReceive, "WVRECEIVELOG", true},
      {logs::RvcFunction, "RVCFUNCTIONLOG", true},
      {logs::RvcPerformance, "RVCPERFORMANCELOG", true},
      {logs::RvcPerformance2, "RVCPERFORMANCELOG2", false},
      {logs::RvcEncode, "RVCENCODELOG", true},
      {logs::RvcRect, "RVCRECTLOG", true},
      {logs::RvcWorkflow, "RVCWORKFLOWLOG", true},
      {logs::RvcSocket, "RVCSOCKETLOG", true},
      {logs::RvcPrjManag, "RVCPRJMANAGLOG", true},
      {logs::RvcAutoMode, "RVCAUTOMODELOG", true},
      {logs::RvcSendCtrl, "RVCSENDCTRLLOG", true},
      {logs::RvcSearchConnect, "RVC_SEARCH_CONNECT_LOG", true},
      {logs::RvcAudio, "RVCAUDIOLOG", true},
      {logs::RvcAudioP, "RVCAUDIOPLOG", true},
      {logs::RvcAudioT, "RVCAUDIOTLOG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLogChannel& channel = c.accessor();
    // A second call returns the same static object, not a new channel.
    EXPECT_EQ(&channel, &c.accessor());
    EXPECT_STREQ(channel.name(), c.name);
    ASSERT_TRUE(channel.IsOpen());
    EXPECT_FALSE(channel.IsEnabled());
    // The stamps the ring was created with show in the lines once it is switched on.
    channel.Enable(true);
    channel.Print("x");
    const char* line = nullptr;
    ASSERT_TRUE(channel.ReadLine(&line));
    // A stamped line holds the 11-character date prefix and the 13-character time prefix before
    // the one printed character, 25 in all. RvcPerformance2 created its ring with both stamps off,
    // which leaves 1.
    EXPECT_EQ(std::string(line).size(), c.stamps ? 1u + 11 + 13 : 1u);
    channel.Enable(false);
  }
}

// Many threads log through one channel object while a reader follows; every line arrives whole.
TEST(LogChannelThreads, ConcurrentWritersAndAReaderKeepLinesWhole) {
  testing::TempSysRoot root;
  CLogChannel channel("THREADSLOG", false, false);
  channel.Enable(true);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;  // below one ring, so no slot is overwritten while it is read
  std::vector<std::string> seen;
  std::thread reader([&] {
    const char* line = nullptr;
    // The reader stops after all 800 lines. ReadLine returns false while the reader has caught up,
    // and the yield lets the writers run.
    while (seen.size() < kThreads * kLinesEach) {
      if (channel.ReadLine(&line)) {
        seen.emplace_back(line);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&channel, t] {
      // WriteLine holds the object's lock across filling the slot and storing the index, so lines
      // from different threads interleave but never mix within one slot.
      for (int i = 0; i < kLinesEach; ++i) channel.Print("writer %d line %03d", t, i);
    });
  }
  for (std::thread& w : writers) w.join();
  reader.join();
  EXPECT_EQ(channel.WriteIndex(), static_cast<std::uint32_t>(kThreads * kLinesEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : seen) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each writer's lines were written in order under the lock, so its numbers must arrive as 0,
    // 1, 2 and so on, with no gaps.
    EXPECT_EQ(i, next[t]++) << "lines of one writer stay in order";
  }
}

}  // namespace
}  // namespace airhop
