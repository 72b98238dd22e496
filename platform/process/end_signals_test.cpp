#include "platform/process/end_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/support/child_process.h"

namespace airhop::platform {
namespace {

// Each case runs in a child of its own: blocking signals there leaves the test program alone.
TEST(EndSignalWatcherTest, EachSignalReachesTheCallbackInsteadOfEndingTheProcess) {
  ::airhop::testing::ChildProcess child([] {
    std::mutex mutex;
    std::condition_variable arrived_cv;
    std::vector<int> arrived;
    EndSignalWatcher watcher;
    if (!watcher.Start([&](int signal) {
          std::lock_guard lock(mutex);
          arrived.push_back(signal);
          arrived_cv.notify_all();
        })) {
      return 10;
    }
    // A thread made afterwards inherits the block: the signal is not delivered to it either.
    std::thread other([] { kill(getpid(), SIGTERM); });
    other.join();
    kill(getpid(), SIGHUP);
    std::unique_lock lock(mutex);
    if (!arrived_cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived.size() == 2; })) return 11;
    // Two pending signals are read lowest number first, whatever their order of arrival.
    std::sort(arrived.begin(), arrived.end());
    return arrived == std::vector<int>{SIGHUP, SIGTERM} ? 0 : 12;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(EndSignalWatcherTest, StopEndsTheWatchAndLeavesLaterSignalsPending) {
  ::airhop::testing::ChildProcess child([] {
    EndSignalWatcher watcher;
    int calls = 0;
    if (!watcher.Start([&](int) { ++calls; })) return 10;
    watcher.Stop();
    kill(getpid(), SIGTERM);
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGTERM) == 1 && calls == 0 ? 0 : 11;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace airhop::platform
