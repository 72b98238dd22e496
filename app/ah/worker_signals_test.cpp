#include "app/ah/worker_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

namespace airhop {
namespace {

// The connected worker's unbounded sleep ends at each request from another thread, whichever comes;
// a reconnect request is taken once, the end request stays.
TEST(WorkerSignalsTest, AnUnboundedWaitEndsAtAReconnectOrTheEnd) {
  WorkerSignals signals;
  auto end = [](WorkerSignals& s) { s.SetEndRequest(true); };
  auto reconnect = [](WorkerSignals& s) { s.RequestReconnect(); };
  for (const auto& [name, request, wake] :
       {std::tuple{"reconnect", +reconnect, WorkerSignals::Wake::kReconnect},
        std::tuple{"end", +end, WorkerSignals::Wake::kEnd}}) {
    SCOPED_TRACE(name);
    auto waited = std::async(std::launch::async, [&] { return signals.Wait(); });
    request(signals);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waited.get(), wake);
  }
  EXPECT_EQ(signals.Wait(0), WorkerSignals::Wake::kEnd) << "the end request stays";
}

}  // namespace
}  // namespace airhop
