// The display list from an Xvfb server with two screens, started and stopped by the test.
#include <gtest/gtest.h>

#include "app/system/display_list.h"
#include "platform/screen/x11_screen.h"
#include "tests/support/xvfb.h"

namespace airhop {
namespace {

TEST(XvfbDisplays, TwoScreensSideBySideWithTheFirstPrimary) {
  testing::Xvfb server({"800x600x24", "640x480x16"});
  if (!server.ok()) GTEST_SKIP() << server.error();
  auto source = platform::MakeX11DisplaySource(server.display().c_str());
  CDisplayList list(source.get());
  ASSERT_EQ(list.Enumerate(), 1);
  ASSERT_EQ(list.GetCount(), 2);

  const auto* first = list.GetAt(0);
  EXPECT_EQ(first->device.deviceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(first->width, 800);
  EXPECT_EQ(first->height, 600);
  EXPECT_EQ(first->x, 0);
  EXPECT_EQ(first->bitsPerPixel, 32);
  EXPECT_TRUE(first->primary);
  EXPECT_TRUE(first->primaryOrVirtual);

  const auto* second = list.GetAt(1);
  EXPECT_EQ(second->device.deviceName, "\\\\.\\DISPLAY2");
  EXPECT_EQ(second->width, 640);
  EXPECT_EQ(second->height, 480);
  EXPECT_EQ(second->x, 800);
  EXPECT_EQ(second->y, 0);
  EXPECT_EQ(second->bitsPerPixel, 16);
  EXPECT_FALSE(second->primary);
  EXPECT_FALSE(second->primaryOrVirtual);

  platform::DisplayMode mode;
  ASSERT_EQ(list.GetDisplaySettings(1, CDisplayList::kEnumCurrentSettings, &mode), 1);
  EXPECT_EQ(mode.width, 640);
  ASSERT_EQ(list.GetDisplaySettings(1, 0, &mode), 1);  // the screen's first RandR size
  EXPECT_GT(mode.width, 0);
}

// A screen with two monitors lists each monitor at its place, RandR's primary first as the primary
// display; the next screen follows to the right of the whole first screen.
TEST(XvfbDisplays, MonitorsOfAScreenAreListedEachAtItsPlace) {
  testing::Xvfb server({"1600x600x24", "640x480x16"});
  if (!server.ok()) GTEST_SKIP() << server.error();
  ASSERT_TRUE(server.SplitFirstScreen(1600, 600));
  auto source = platform::MakeX11DisplaySource(server.display().c_str());
  CDisplayList list(source.get());
  ASSERT_EQ(list.Enumerate(), 1);
  ASSERT_EQ(list.GetCount(), 3);
  struct Expect {
    const char* name;
    int x, width, height;
    bool primary;
  } expected[] = {
      {"RIGHT", 800, 800, 600, true},
      {"LEFT", 0, 800, 600, false},
      {nullptr, 1600, 640, 480, false},
  };
  for (int i = 0; i < 3; ++i) {
    const auto* entry = list.GetAt(i);
    EXPECT_EQ(entry->device.deviceName, "\\\\.\\DISPLAY" + std::to_string(i + 1)) << i;
    if (expected[i].name != nullptr) EXPECT_EQ(entry->device.deviceString, expected[i].name) << i;
    EXPECT_EQ(entry->x, expected[i].x) << i;
    EXPECT_EQ(entry->y, 0) << i;
    EXPECT_EQ(entry->width, expected[i].width) << i;
    EXPECT_EQ(entry->height, expected[i].height) << i;
    EXPECT_EQ(entry->primary, expected[i].primary) << i;
  }
}

// The engine's capture and the main program's list number the displays alike, and a capture opened
// before the monitors were set sees them.
TEST(XvfbDisplays, TheCaptureAndTheListGiveTheSameDisplaysInTheSameOrder) {
  testing::Xvfb server({"1600x600x24", "640x480x16"});
  if (!server.ok()) GTEST_SKIP() << server.error();
  auto screen = platform::X11Screen::Open(server.display().c_str());
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->Displays().size(), 2u);
  ASSERT_TRUE(server.SplitFirstScreen(1600, 600));
  auto source = platform::MakeX11DisplaySource(server.display().c_str());
  CDisplayList list(source.get());
  ASSERT_EQ(list.Enumerate(), 1);
  const auto displays = screen->Displays();
  ASSERT_EQ(static_cast<int>(displays.size()), list.GetCount());
  ASSERT_EQ(displays.size(), 3u);
  for (int i = 0; i < list.GetCount(); ++i) {
    const auto* entry = list.GetAt(i);
    const auto& d = displays[static_cast<std::size_t>(i)];
    EXPECT_EQ(d.deviceName, entry->device.deviceName) << i;
    EXPECT_EQ(d.deviceString, entry->device.deviceString) << i;
    EXPECT_EQ(d.deviceId, entry->device.deviceId) << i;
    EXPECT_EQ(d.x, entry->x) << i;
    EXPECT_EQ(d.y, entry->y) << i;
    EXPECT_EQ(d.width, entry->width) << i;
    EXPECT_EQ(d.height, entry->height) << i;
    EXPECT_EQ(d.bpp, entry->bitsPerPixel) << i;
    EXPECT_EQ(d.primary, entry->primary) << i;
  }
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].deviceString, "RIGHT");
}

}  // namespace
}  // namespace airhop
