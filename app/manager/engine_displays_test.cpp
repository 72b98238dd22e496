// The engine's displays as the manager hands them over: one for each display of the list, a screen's
// RandR monitors each on its own, so that the number and the size in the connect request name the
// monitor the engine sends.
#include "app/manager/engine_displays.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

platform::DisplayDevice Device(const char* id, int x, int width, int height, bool primary) {
  platform::DisplayDevice d;
  d.deviceId = id;
  d.deviceName = std::string("\\\\.\\") + id;
  d.stateFlags = platform::kDisplayDeviceAttachedToDesktop | (primary ? platform::kDisplayDevicePrimaryDevice : 0);
  d.current = {width, height, x, 0, 32, 0};
  d.modes = {d.current};
  return d;
}

TEST(EngineDisplays, EachMonitorOfAScreenIsADisplayOfItsOwn) {
  platform::FakeDisplaySource source;
  source.devices = {Device("x11screen0.0", 1280, 1920, 1080, true), Device("x11screen0.1", 0, 1280, 800, false),
                    Device("x11screen1", 3200, 640, 480, false)};
  CDisplayList list(&source);
  ASSERT_EQ(list.Enumerate(), 1);
  const std::vector<EngineDisplay> displays = EngineDisplays(list);
  ASSERT_EQ(displays.size(), 3u);
  struct Expect {
    int width, height;
    bool primary;
  } expected[] = {{1920, 1080, true}, {1280, 800, false}, {640, 480, false}};
  for (std::size_t i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(displays[i].width, expected[i].width) << i;
    EXPECT_EQ(displays[i].height, expected[i].height) << i;
    EXPECT_EQ(displays[i].bitsPerPixel, 32) << i;
    EXPECT_EQ(displays[i].primary, expected[i].primary) << i;
  }
}

}  // namespace
}  // namespace airhop
