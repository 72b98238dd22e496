// The driver installer's work, shared by its library (KVP_ID.so) and its 64-bit helper program
// (KVP_ID64): placing a driver package in the machine's driver store and drivers folder.
//
// Installing copies the INF into the driver store ("inf" below the Windows folder) as the first free
// "oem<N>.inf" (an identical copy already there is reused) and the driver file the INF names beside
// it into "system32/drivers". Only the virtual audio driver's hardware id is known; an INF that does
// not name that id is refused. Uninstalling removes the device only: the driver store and the driver
// file are left for the caller to clean, as on the platform this stands in for.
#pragma once

#include <filesystem>
#include <string_view>

namespace airhop::outside {

// 0 installed; else an errno-style reason (EINVAL unknown id or INF without it, ENOENT a missing
// INF or driver file, other values from the file system).
int InstallDriverPackage(std::string_view hardware_id, const std::filesystem::path& inf);
// 0 when the hardware id is known; EINVAL otherwise.
int UninstallDriverPackage(std::string_view hardware_id);

}  // namespace airhop::outside
