#include "platform/core/event.h"

#include <thread>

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

TEST(Event, WakesAWaiterOnAnotherThread) {
  Event ready(Event::Reset::kAuto);
  std::thread setter([&] { ready.Set(); });
  EXPECT_TRUE(ready.Wait(10000));
  setter.join();
}

}  // namespace
}  // namespace airhop::platform
