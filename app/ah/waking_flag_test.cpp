#include "app/ah/waking_flag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include "app/ah/worker_signals.h"

namespace airhop {
namespace {

using namespace std::chrono_literals;

// A worker waiting for the user's answer sleeps on the board until a flag of the dialog or the
// program, or the end request, changes; whichever of them another thread changes wakes it.
TEST(WakingFlagTest, AWaitOnTheBoardEndsAtAChangeOfAnyFlagItLooksAt) {
  struct Case {
    const char* what;
    std::function<void(WakingFlag& cancel, WakingFlag& end, WorkerSignals& signals)> change;
  };
  const Case cases[] = {
      {"a flag of one object", [](WakingFlag& cancel, WakingFlag&, WorkerSignals&) { cancel = true; }},
      {"a flag of another", [](WakingFlag&, WakingFlag& end, WorkerSignals&) { end = true; }},
      {"the worker's end request", [](WakingFlag&, WakingFlag&, WorkerSignals& s) { s.SetEndRequest(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WakingFlag cancel, end;
    WorkerSignals signals;
    std::promise<void> looking;
    auto waited = std::async(std::launch::async, [&] {
      bool first = true;
      FlagBoard::Shared().Wait([&] {
        if (std::exchange(first, false)) looking.set_value();
        return cancel.load() || end.load() || signals.EndRequested();
      });
    });
    looking.get_future().wait();  // the waiter has looked once and goes to sleep, or already sleeps
    c.change(cancel, end, signals);
    if (waited.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the change did not wake the waiter";
      cancel = true;  // the waiter is let go all the same, by a change it sees
    }
  }
}

// A bounded wait says whether its condition came or the time ran out.
TEST(WakingFlagTest, ABoundedWaitEndsAtItsDeadlineWithoutAChange) {
  WakingFlag flag;
  const auto deadline = std::chrono::steady_clock::now() + 50ms;
  EXPECT_FALSE(FlagBoard::Shared().WaitUntil([&] { return flag.load(); }, deadline));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  flag = true;
  EXPECT_TRUE(FlagBoard::Shared().WaitUntil([&] { return flag.load(); }, std::chrono::steady_clock::now() + 30s));
}

}  // namespace
}  // namespace airhop
