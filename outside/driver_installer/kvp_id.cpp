// KVP_ID.so: the driver installer library, loaded by file name and bound by the names below.
#include "outside/driver_installer/driver_package.h"

#define KVP_ID_EXPORT __attribute__((visibility("default")))

extern "C" {

// Nonzero when installed; `detail` receives 0 or the reason it was not.
KVP_ID_EXPORT int InstallDriver(const char* hardware_id, const char* inf, int* detail) {
  const int error = hardware_id != nullptr && inf != nullptr
                        ? airhop::outside::InstallDriverPackage(hardware_id, inf)
                        : 22;  // EINVAL
  if (detail != nullptr) *detail = error;
  return error == 0 ? 1 : 0;
}

KVP_ID_EXPORT int UnInstallDriver(const char* hardware_id) {
  return hardware_id != nullptr && airhop::outside::UninstallDriverPackage(hardware_id) == 0 ? 1 : 0;
}

}  // extern "C"
