/*
 * Tells whether a USB device with a given vendor and product id is listed under the system root's
 * sys/bus/usb/devices. ScanUsbHostControllers opens each entry's folder and reads its two id files
 * through ReadId. A device matches only when both ids parse and equal the search's ids, and then
 * the search's found field is set to kAccessoryFound. IsUsbAccessoryPresent runs the same walk on
 * a fresh search.
 */
#include "app/accessory/usb_accessory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "platform/core/sysroot.h"

namespace airhop {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An id file: exactly four hexadecimal digits, with the line end sysfs adds.
std::optional<std::uint16_t> ReadId(int device, const char* name) {
  // O_NOFOLLOW makes a link in place of the id file fail to open. A folder there opens but its
  // read fails, so n is negative and the id is rejected.
  const int fd = ::openat(device, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[16];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 4) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  // Only a single line end may follow the digits: "fff0\n" gives 0xFFF0, while "fff00\n" and
  // "fff0x\n" are rejected.
  if (text.size() > 4 && text.substr(4) != "\n") return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 4)) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t ScanUsbHostControllers(UsbAccessorySearch* search) {
  const std::filesystem::path folder = platform::SysRoot::Root() / "sys/bus/usb/devices";
  const int devices = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (devices < 0) return search->found;
  DIR* dir = ::fdopendir(devices);
  if (dir == nullptr) {
    ::close(devices);
    return search->found;
  }
  while (dirent* entry = ::readdir(dir)) {
    // Skips "." and "..", and any other name that starts with a dot.
    if (entry->d_name[0] == '.') continue;
    // The entries are the kernel's links to the devices' folders.
    const int device = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (device < 0) continue;
    const std::optional<std::uint16_t> vendor = ReadId(device, "idVendor");
    const std::optional<std::uint16_t> product = ReadId(device, "idProduct");
    ::close(device);
    // The walk only ever sets found and never clears it, so a value left from an earlier walk
    // stays.
    if (vendor && product && *vendor == search->vendor && *product == search->product) search->found = kAccessoryFound;
  }
  ::closedir(dir);
  return search->found;
}

bool IsUsbAccessoryPresent(std::uint16_t vendor, std::uint16_t product) {
  UsbAccessorySearch search{vendor, product, 0};
  // A search that starts at 0 makes this true only when a device matched during this walk.
  return ScanUsbHostControllers(&search) >= kAccessoryFound;
}

}  // namespace airhop
