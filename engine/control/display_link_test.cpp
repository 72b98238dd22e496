// The per-display cycle glue: what a cycle that delivers nothing leaves behind.
#include "engine/control/display_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/capability/capability.h"
#include "engine/capture/display.h"
#include "engine/control/display_encoder.h"
#include "engine/stream/projector.h"
#include "engine/support/encode_types.h"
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

// A display with one projector that has not connected, so it offers ready only when the test
// says so.
struct WaitingProjectorFixture {
  testing::TempSysRoot root;
  platform::FakeScreen screen;
  platform::Event stop{platform::Event::Reset::kManual};
  CCapability capability;
  CProjector projector;
  std::unique_ptr<CDisplayLink> link;

  WaitingProjectorFixture() {
    platform::ScreenDisplay d;
    d.deviceName = "\\\\.\\DISPLAY1";
    d.width = 320;
    d.height = 240;
    d.primary = true;
    screen.AddDisplay(d);
    capability.applyPlatformDefaults();
    CDisplayLink::Environment env;
    env.screen = &screen;
    env.stop = &stop;
    link = std::make_unique<CDisplayLink>(std::move(env));
    projector.Init(1, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), 32, 320, 240, 0, "");
    EXPECT_EQ(link->Init(0, htonl(INADDR_LOOPBACK), 0), 1);
    EXPECT_TRUE(link->AddProjector(&projector, &capability));
    EXPECT_EQ(link->Start(), 1);
  }
};

// The screen is read once the projectors are ready for the picture, not before: a picture read
// earlier would wait for the link and show the projector an older screen.
TEST(DisplayLinkTest, TheScreenIsReadOnlyOnceEveryProjectorIsReady) {
  WaitingProjectorFixture fx;
  std::atomic<bool> readyGiven{false};
  std::atomic<int> readsBeforeReady{0};
  fx.screen.SetReadHook([&] {
    if (!readyGiven.load()) ++readsBeforeReady;
  });
  std::thread cycle([&] { fx.link->Cycle(); });
  // A capture that did not wait would come within this time; the test cannot fail by waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  readyGiven = true;
  fx.projector.ImageReady().Set();
  cycle.join();
  EXPECT_EQ(readsBeforeReady.load(), 0);
  EXPECT_GT(fx.screen.ReadCount(), 0);
}

TEST(DisplayLinkTest, AStopWhileAProjectorIsBusyEndsTheCycleWithoutReadingTheScreen) {
  WaitingProjectorFixture fx;
  fx.stop.Set();
  EXPECT_FALSE(fx.link->Cycle());
  EXPECT_EQ(fx.screen.ReadCount(), 0);
}

TEST(DisplayLinkTest, CycleEncodeTypeTable) {
  struct Case {
    bool vok, lzo, zlib, resend, mayWithhold;
    int display;
    int want;
    bool jpeg = true;
  };
  const Case cases[] = {
      {false, false, false, false, false, kEncodeAuto, kEncodeAuto},  // the display's own type
      {true, true, true, true, false, kEncodeAuto, kEncodeVok},       // a resend takes the first lossless codec
      {false, true, true, true, false, kEncodeAuto, kEncodeLzo},
      {false, false, true, true, false, kEncodeAuto, kEncodeZlib},
      {false, false, false, true, false, kEncodeAuto, kEncodeJpeg},
      // A frame that a projector may not get: JPEG unless LZO serves, and never zlib.
      {true, false, true, true, true, kEncodeAuto, kEncodeJpeg},
      {false, false, true, false, true, kEncodeZlib, kEncodeJpeg},
      {false, true, false, false, true, kEncodeAuto, kEncodeAuto},
      {false, true, true, false, true, kEncodeZlib, kEncodeLzo},
      {false, true, true, false, false, kEncodeZlib, kEncodeZlib},
      // ... and no JPEG either where it was not declared.
      {false, false, true, false, true, kEncodeAuto, kEncodeRaw, false},
      {true, false, true, false, true, kEncodeAuto, kEncodeVok, false},
      {false, true, true, false, true, kEncodeAuto, kEncodeAuto, false},
  };
  for (const Case& c : cases) {
    CDisplayEncoder::Settings s;
    s.vok = c.vok;
    s.lzo = c.lzo;
    s.zlib = c.zlib;
    s.jpeg = c.jpeg;
    EXPECT_EQ(CDisplayEncoder::CycleEncodeType(s, c.resend, c.display, c.mayWithhold), c.want)
        << c.vok << c.lzo << c.zlib << c.jpeg << c.resend << c.mayWithhold << " " << c.display;
  }
}

}  // namespace
}  // namespace airhop
