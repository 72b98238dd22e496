// The per-display cycle glue: what a cycle that delivers nothing leaves behind.
#include "engine/control/display_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "engine/capture/display.h"
#include "platform/core/event.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

// The frame sent before may still be on its way from the other send buffer; a cycle whose
// StretchJPEG frame cannot be made must not leave the next cycle to build its frame there.
TEST(DisplayLinkTest, AFailedStretchCycleKeepsTheNextSendBuffer) {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  platform::ScreenDisplay d;
  d.deviceName = "\\\\.\\DISPLAY1";
  d.width = 320;
  d.height = 240;
  d.primary = true;
  screen.AddDisplay(d);
  platform::Event stop{platform::Event::Reset::kManual};
  CDisplayLink::Environment env;
  env.screen = &screen;
  env.stop = &stop;
  CDisplayLink link(std::move(env));
  ASSERT_EQ(link.Init(0, htonl(INADDR_LOOPBACK), 0), 1);

  CSendDataBuffer* const first = &link.display().GetNextSendDataBuffer();
  CSendDataBuffer* const second = &link.display().GetNextSendDataBuffer();
  ASSERT_NE(first, second);
  // `second` stands for the buffer of the frame in flight; `first` is the next one. No hook
  // picture: the StretchJPEG frame cannot be made.
  link.SetHookStretch(nullptr, 100, 100);
  EXPECT_FALSE(link.Cycle());
  EXPECT_EQ(&link.display().GetNextSendDataBuffer(), first);
}

}  // namespace
}  // namespace airhop
