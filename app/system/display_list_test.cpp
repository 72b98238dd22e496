/*
 * Tests CDisplayList against a FakeDisplaySource that holds five devices: a primary display, a
 * mirroring driver, a detached device, a device named as a virtual display and one after it. The
 * tests check each entry's mode and flags, the filtering of mirroring drivers, the virtual-name
 * matcher, lookup by mode number, and that an unavailable source empties the list.
 */
#include "app/system/display_list.h"

#include <gtest/gtest.h>

namespace airhop {
namespace {

using platform::DisplayDevice;
using platform::kDisplayDeviceAttachedToDesktop;
using platform::kDisplayDeviceMirroringDriver;
using platform::kDisplayDevicePrimaryDevice;

DisplayDevice Device(const char* id, std::uint32_t flags, platform::DisplayMode current) {
  DisplayDevice d;
  d.deviceName = std::string("\\\\.\\") + id;
  d.deviceId = id;
  d.stateFlags = flags;
  d.current = current;
  // Every device gets two modes, 640x480 at index 0 and its current mode at index 1, so mode
  // number 2 is out of range.
  d.modes = {{640, 480, 0, 0, 32, 60}, current};
  return d;
}

// A primary display, a mirror driver, a detached device, a virtual display and one after it.
platform::FakeDisplaySource Machine() {
  platform::FakeDisplaySource source;
  source.devices = {
      Device("PCI\\VEN_1", kDisplayDeviceAttachedToDesktop | kDisplayDevicePrimaryDevice, {1920, 1080, 0, 0, 32, 60}),
      Device("mirror", kDisplayDeviceMirroringDriver, {}),
      Device("PCI\\VEN_2", 0, {1024, 768, 1920, 0, 32, 60}),
      Device("KVPVD2", kDisplayDeviceAttachedToDesktop, {1280, 800, 1920, 0, 16, 0}),
      Device("PCI\\VEN_3", kDisplayDeviceAttachedToDesktop, {800, 600, 3200, 0, 32, 0}),
  };
  return source;
}

TEST(CDisplayList, EntriesCarryModesPrimaryAndVirtualFlags) {
  platform::FakeDisplaySource source = Machine();
  CDisplayList list(&source);
  ASSERT_EQ(list.Enumerate(true), 1);
  ASSERT_EQ(list.GetCount(), 5);
  struct Expect {
    int width, height, x, bpp;
    bool primary, primaryOrVirtual;
  } expected[] = {
      {1920, 1080, 0, 32, true, true},
      {0, 0, 0, 0, false, false},  // not attached: no mode
      {0, 0, 0, 0, false, false},
      {1280, 800, 1920, 16, false, true},
      {800, 600, 3200, 32, false, true},  // after a virtual display: virtual too
  };
  for (int i = 0; i < 5; ++i) {
    const auto* e = list.GetAt(i);
    EXPECT_EQ(e->width, expected[i].width) << i;
    EXPECT_EQ(e->height, expected[i].height) << i;
    EXPECT_EQ(e->x, expected[i].x) << i;
    EXPECT_EQ(e->bitsPerPixel, expected[i].bpp) << i;
    EXPECT_EQ(e->primary, expected[i].primary) << i;
    EXPECT_EQ(e->primaryOrVirtual, expected[i].primaryOrVirtual) << i;
    EXPECT_EQ(list.HasMode(i), expected[i].width != 0) << i;
    EXPECT_EQ(list.IsPrimary(i), expected[i].primary) << i;
  }
  // Index 5 is one past the end, so GetAt yields null and IsPrimary gives 0.
  EXPECT_EQ(list.IsPrimary(5), 0);
  EXPECT_EQ(list.HasMode(-1), 0);
}

TEST(CDisplayList, MirrorDriversOnlyWhenAskedAndEveryVirtualName) {
  platform::FakeDisplaySource source = Machine();
  CDisplayList list(&source);
  list.Enumerate(false);
  // Without the mirroring driver, index 1 is the detached device.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetAt(1)->device.deviceId, "PCI\\VEN_2");

  for (const char* id : {"virtualdisplay", "VirtualDisplay2", "virtualdisplay4", "kvpvd1", "KVPVD4"}) {
    EXPECT_TRUE(CDisplayList::IsVirtualDeviceId(id)) << id;
  }
  // "virtualdisplay1" fails because n = 1 uses the bare name; 5 and 0 are outside 1 to 4;
  // "xvirtualdisplay" fails because the whole id must match.
  for (const char* id : {"virtualdisplay1", "virtualdisplay5", "kvpvd", "kvpvd5", "kvpvd0", "xvirtualdisplay"}) {
    EXPECT_FALSE(CDisplayList::IsVirtualDeviceId(id)) << id;
  }
}

TEST(CDisplayList, DisplaySettingsByModeNumber) {
  platform::FakeDisplaySource source = Machine();
  CDisplayList list(&source);
  list.Enumerate();
  platform::DisplayMode mode;
  ASSERT_EQ(list.GetDisplaySettings(0, CDisplayList::kEnumCurrentSettings, &mode), 1);
  EXPECT_EQ(mode.width, 1920);
  ASSERT_EQ(list.GetDisplaySettings(0, 0, &mode), 1);
  EXPECT_EQ(mode.width, 640);
  EXPECT_EQ(list.GetDisplaySettings(0, 2, &mode), 0);
  EXPECT_EQ(list.GetDisplaySettings(2, CDisplayList::kEnumCurrentSettings, &mode), 0);  // detached
  EXPECT_EQ(list.GetDisplaySettings(9, 0, &mode), 0);
  EXPECT_EQ(list.GetDisplaySettings(0, 0, nullptr), 0);
}

TEST(CDisplayList, NoDisplaySystemGivesNoEntries) {
  platform::FakeDisplaySource source = Machine();
  CDisplayList list(&source);
  list.Enumerate();
  // The source is switched off only after a full enumeration, to show that the second call drops
  // the earlier five entries.
  source.available = false;
  EXPECT_EQ(list.Enumerate(), 1);
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
}  // namespace airhop
