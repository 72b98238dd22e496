// The projector maker's remote-control accessory: whether a USB device with its vendor and product
// id is plugged in anywhere on the PC, behind any hub. On Linux every USB device, on every bus and
// behind every hub, is listed once in sys/bus/usb/devices (below the system root) with its ids in the
// files idVendor and idProduct.
#pragma once

#include <cstdint>

namespace airhop {

// The ids of the accessory to support. The maker's accessory ids are configured here; until then
// they are placeholders no device of this suite's test fixtures carries by chance.
inline constexpr std::uint16_t kAccessoryVendorId = 0xFFF0;
inline constexpr std::uint16_t kAccessoryProductId = 0x0126;

// The search state the caller sets before a walk and reads after it.
struct UsbAccessorySearch {
  std::uint16_t vendor = kAccessoryVendorId;
  std::uint16_t product = kAccessoryProductId;
  std::uint16_t found = 0;  // set to kFound by a walk that finds the device; cleared by the caller
};

inline constexpr std::uint16_t kAccessoryFound = 8;

// `ScanUsbHostControllers`: walks every USB device; sets `found` to 8 when one has the wanted ids.
// Devices whose id files cannot be read or are not exactly four hexadecimal digits are skipped.
// Returns the found value.
std::uint16_t ScanUsbHostControllers(UsbAccessorySearch* search);

// The walk with fresh state: whether the accessory is present (found value 8 or more).
bool IsUsbAccessoryPresent(std::uint16_t vendor = kAccessoryVendorId, std::uint16_t product = kAccessoryProductId);

}  // namespace airhop
