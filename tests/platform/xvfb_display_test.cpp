// The display list from an Xvfb server with two screens, started and stopped by the test.
#include <gtest/gtest.h>

#include "app/system/display_list.h"
#include "tests/platform/xvfb.h"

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

}  // namespace
}  // namespace airhop
