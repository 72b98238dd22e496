#include "platform/core/event.h"

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace airhop::platform {
namespace {

TEST(Event, ManualStaysSetAutoReleasesOneWait) {
  Event manual(Event::Reset::kManual);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());

  Event automatic(Event::Reset::kAuto, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
}

// A wait with no time looks and returns: the thread never sleeps (a timed sleep to a deadline already
// due is still a trip through the scheduler, one wake-up each time a loop looks).
TEST(Event, AWaitWithNoTimeNeverSleeps) {
  Event manual(Event::Reset::kManual), automatic(Event::Reset::kAuto);
  auto sleeps = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;  // voluntary switches: the thread blocked (preemption is counted apart)
  };
  constexpr int kLooks = 200;
  const long before = sleeps();
  for (int i = 0; i < kLooks; ++i) {
    ASSERT_FALSE(manual.Wait(0));
    ASSERT_FALSE(automatic.Wait(0));
    ASSERT_EQ(Event::WaitAny({&manual, &automatic}, 0), -1);
  }
  EXPECT_LT(sleeps() - before, kLooks / 10);
  automatic.Set();
  EXPECT_EQ(Event::WaitAny({&manual, &automatic}, 0), 1);
  EXPECT_FALSE(automatic.IsSet());
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  Event ready(Event::Reset::kAuto);
  std::thread setter([&] { ready.Set(); });
  EXPECT_TRUE(ready.Wait(10000));
  setter.join();
}

TEST(Event, WaitAnyTakesTheFirstSetEventInListOrder) {
  Event data(Event::Reset::kAuto), stop(Event::Reset::kManual);
  EXPECT_EQ(Event::WaitAny({&data, &stop}, 0), -1);
  EXPECT_EQ(Event::WaitAny({&data, &stop}, 20), -1);  // times out

  data.Set();
  stop.Set();
  EXPECT_EQ(Event::WaitAny({&data, &stop}, 0), 0);  // the auto-reset one is consumed...
  EXPECT_FALSE(data.IsSet());
  EXPECT_EQ(Event::WaitAny({&data, &stop}, 0), 1);  // ...the manual one stays set
  EXPECT_TRUE(stop.IsSet());
  EXPECT_EQ(Event::WaitAny({&stop, &data}, 0), 0);
}

TEST(Event, WaitAnyWakesForWhicheverEventAnotherThreadSets) {
  for (int which : {0, 1}) {
    Event a(Event::Reset::kAuto), b(Event::Reset::kAuto);
    std::thread setter([&] { (which == 0 ? a : b).Set(); });
    EXPECT_EQ(Event::WaitAny({&a, &b}, 10000), which);
    setter.join();
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
  }
}

// A producer hands items one at a time, as the stream threads do (ready, then data), while the
// consumer sleeps on its data or a stop event: no hand-over is lost or taken twice, and the stop
// ends the consumer once every item arrived.
TEST(Event, WaitAnyLosesNoHandOverBetweenThreads) {
  constexpr int kItems = 2000;
  Event ready(Event::Reset::kAuto, true), data(Event::Reset::kAuto), stop(Event::Reset::kManual);
  std::atomic<int> item{-1};
  std::vector<int> seen;
  std::thread consumer([&] {
    for (;;) {
      const int got = Event::WaitAny({&data, &stop}, 10000);
      if (got != 0) break;
      seen.push_back(item.load());
      ready.Set();
    }
  });
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(ready.Wait(10000)) << "item " << i;
    item.store(i);
    data.Set();
  }
  ASSERT_TRUE(ready.Wait(10000));
  stop.Set();
  consumer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

// The descriptor polls readable exactly while the event is set, whichever way it was cleared, and
// a poll on it wakes when another thread sets the event.
TEST(Event, PollFdFollowsTheEventsState) {
  auto readable = [](int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  };
  Event manual(Event::Reset::kManual, true);
  const int m = manual.PollFd();
  ASSERT_GE(m, 0);
  EXPECT_EQ(manual.PollFd(), m);
  EXPECT_TRUE(readable(m, 0));
  manual.Set();
  manual.ResetEvent();
  EXPECT_FALSE(readable(m, 0));
  manual.Set();
  manual.Set();
  EXPECT_TRUE(readable(m, 0));
  manual.ResetEvent();
  EXPECT_FALSE(readable(m, 0));

  Event automatic(Event::Reset::kAuto);
  const int a = automatic.PollFd();
  automatic.Set();
  EXPECT_TRUE(readable(a, 0));
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(readable(a, 0));
  automatic.Set();
  EXPECT_EQ(Event::WaitAny({&manual, &automatic}, 0), 1);
  EXPECT_FALSE(readable(a, 0));

  std::thread setter([&] { manual.Set(); });
  EXPECT_TRUE(readable(m, 10000));
  setter.join();
  EXPECT_TRUE(manual.IsSet());
}

}  // namespace
}  // namespace airhop::platform
