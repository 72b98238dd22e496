#include "app/accessory/usb_accessory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

struct Device {
  const char* name;
  const char* vendor;   // file content; null: no file
  const char* product;
};

// A sysfs of USB devices below the test's root: the devices' folders, and the bus's links to them.
void MakeSysfs(const fs::path& root, const std::vector<Device>& devices) {
  const fs::path list = root / "sys/bus/usb/devices";
  fs::create_directories(list);
  for (const Device& d : devices) {
    const fs::path folder = root / "sys/devices/pci0000:00/usb" / d.name;
    fs::create_directories(folder);
    if (d.vendor) std::ofstream(folder / "idVendor") << d.vendor;
    if (d.product) std::ofstream(folder / "idProduct") << d.product;
    fs::create_directory_symlink(folder, list / d.name);
  }
}

TEST(UsbAccessory, FixturesOfTheUsbTree) {
  const Device root_hub{"usb1", "1d6b\n", "0002\n"};
  const Device hub{"1-1", "05e3\n", "0608\n"};
  const Device mouse{"1-2", "046d\n", "c077\n"};
  const Device interface{"1-1:1.0", nullptr, nullptr};
  struct Case {
    const char* name;
    std::vector<Device> devices;
    bool present;
  } cases[] = {
      {"no USB at all", {}, false},
      {"only other devices", {root_hub, hub, mouse, interface}, false},
      {"behind a hub", {root_hub, hub, interface, {"1-1.3", "fff0\n", "0126\n"}}, true},
      {"upper-case digits, no line end", {{"2-1", "FFF0", "0126"}}, true},
      {"the vendor's other product", {root_hub, {"1-1.3", "fff0\n", "0127\n"}}, false},
      {"garbage ids", {{"1-4", "fff0x\n", "0126\n"}, {"1-5", "0xfff0", "0126"}, {"1-6", "fff00\n", "0126\n"},
                       {"1-7", "ff0\n", "0126\n"}, {"1-8", "fff0\n", "012 \n"}}, false},
      {"no product file", {{"1-9", "fff0\n", nullptr}}, false},
  };
  for (const Case& c : cases) {
    testing::TempSysRoot root;
    if (!c.devices.empty() || std::string(c.name) != "no USB at all") MakeSysfs(root.path(), c.devices);
    UsbAccessorySearch search;
    EXPECT_EQ(ScanUsbHostControllers(&search), c.present ? kAccessoryFound : 0) << c.name;
    EXPECT_EQ(IsUsbAccessoryPresent(), c.present) << c.name;
  }
}

// Id files that cannot be read as files are skipped, and the walk goes on.
TEST(UsbAccessory, UnreadableDevicesAreSkipped) {
  testing::TempSysRoot root;
  MakeSysfs(root.path(), {{"1-1", nullptr, "0126\n"}, {"1-2", "fff0\n", "0126\n"}});
  const fs::path first = root.path() / "sys/devices/pci0000:00/usb/1-1";
  fs::create_directory(first / "idVendor");  // a folder where the file belongs
  const fs::path second = root.path() / "sys/devices/pci0000:00/usb/1-2";
  fs::remove(second / "idVendor");
  fs::create_symlink(first / "idProduct", second / "idVendor");  // a link is not followed
  fs::create_symlink(root.path() / "nowhere", root.path() / "sys/bus/usb/devices/dangling");
  EXPECT_FALSE(IsUsbAccessoryPresent());

  // A found value stays found: the caller clears it.
  MakeSysfs(root.path(), {{"3-1", "fff0\n", "0126\n"}});
  UsbAccessorySearch search;
  EXPECT_EQ(ScanUsbHostControllers(&search), kAccessoryFound);
  search.vendor = 0x1234;
  EXPECT_EQ(ScanUsbHostControllers(&search), kAccessoryFound);
}

}  // namespace
}  // namespace airhop
