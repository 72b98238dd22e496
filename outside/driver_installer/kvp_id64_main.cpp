// KVP_ID64: the driver installer's 64-bit helper program.
//   KVP_ID64 /INSTALL /INF:<path of the INF> /DEV:<hardware id>
//   KVP_ID64 /UNINSTALL /DEV:<hardware id>
// The INF's path may be in double quotes. Its exit code is nonzero on success (1) and 0 on failure,
// as its callers expect.
#include <cctype>
#include <string>
#include <string_view>

#include "outside/driver_installer/driver_package.h"

namespace {

bool TakeValue(std::string_view argument, std::string_view name, std::string* value) {
  if (argument.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(argument[i])) != name[i]) return false;
  }
  argument.remove_prefix(name.size());
  if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
    argument = argument.substr(1, argument.size() - 2);
  }
  *value = std::string(argument);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false, uninstall = false;
  std::string inf, device;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string value;
    if (TakeValue(argument, "/INSTALL", &value) && value.empty()) {
      install = true;
    } else if (TakeValue(argument, "/UNINSTALL", &value) && value.empty()) {
      uninstall = true;
    } else if (TakeValue(argument, "/INF:", &value)) {
      inf = value;
    } else if (TakeValue(argument, "/DEV:", &value)) {
      device = value;
    } else {
      return 0;
    }
  }
  if (install == uninstall || device.empty()) return 0;
  if (install) return !inf.empty() && airhop::outside::InstallDriverPackage(device, inf) == 0 ? 1 : 0;
  return airhop::outside::UninstallDriverPackage(device) == 0 ? 1 : 0;
}
