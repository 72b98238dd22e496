#include "service/daemon/registration.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/reg_key.h"
#include "service/daemon/parameters.h"

namespace airhop::service {
namespace {

using platform::RegKey;
using platform::RegRoot;

constexpr char kAppId[] = "{805C72C1-9F70-4ED0-A1BC-16610251582F}";
constexpr char kClassId[] = "{32FEF726-08E3-46BC-9433-52A5C1DF62A3}";
constexpr char kTypeLib[] = "{426C1C10-BA0C-4088-B355-F710F0B4F40C}";
constexpr char kProgId[] = "KVP_AHSA.AHSA.1";
constexpr char kVersionIndependentProgId[] = "KVP_AHSA.AHSA";
constexpr char kClassName[] = "AHSA Class";
constexpr char kClasses[] = "SOFTWARE\\Classes\\";

bool SetText(const std::string& path, std::string_view name, const std::string& value) {
  RegKey key;
  if (key.Create(RegRoot::kLocalMachine, kClasses + path, platform::kKeyAllAccess) != platform::kRegOk) return false;
  const auto data = platform::RegSzFromUtf8(value);
  return key.SetValue(name, platform::kRegSz, data.data(), data.size()) == platform::kRegOk;
}

bool MakeKey(const std::string& path) {
  RegKey key;
  return key.Create(RegRoot::kLocalMachine, kClasses + path, platform::kKeyAllAccess) == platform::kRegOk;
}

void DeleteKey(const std::string& path) {
  RegKey classes;
  if (classes.Open(RegRoot::kLocalMachine, "SOFTWARE\\Classes", platform::kKeyAllAccess) == platform::kRegOk) {
    classes.DeleteTree(path);
  }
}

bool WriteClassRegistration(const std::filesystem::path& program, bool as_service) {
  const std::string app_id = std::string("AppID\\") + kAppId;
  const std::string clsid = std::string("CLSID\\") + kClassId;
  bool ok = SetText(app_id, "", kServiceName) && SetText("AppID\\KVP_AHSA.EXE", "AppID", kAppId) &&
            SetText(kProgId, "", kClassName) && SetText(std::string(kProgId) + "\\CLSID", "", kClassId) &&
            SetText(kVersionIndependentProgId, "", kClassName) &&
            SetText(std::string(kVersionIndependentProgId) + "\\CLSID", "", kClassId) &&
            SetText(std::string(kVersionIndependentProgId) + "\\CurVer", "", kProgId) &&
            SetText(clsid, "", kClassName) && SetText(clsid, "AppID", kAppId) &&
            SetText(clsid + "\\ProgID", "", kProgId) &&
            SetText(clsid + "\\VersionIndependentProgID", "", kVersionIndependentProgId) &&
            MakeKey(clsid + "\\Programmable") && SetText(clsid + "\\LocalServer32", "", program.string()) &&
            SetText(clsid + "\\TypeLib", "", kTypeLib);
  RegKey key;
  if (ok && key.Open(RegRoot::kLocalMachine, kClasses + app_id, platform::kKeyAllAccess) == platform::kRegOk) {
    key.DeleteValue("LocalService");
    key.DeleteValue("ServiceParameters");
  }
  if (ok && as_service) ok = SetText(app_id, "LocalService", kServiceName) && SetText(app_id, "ServiceParameters", "-Service");
  return ok;
}

void RemoveClassRegistration() {
  for (const std::string& path : std::initializer_list<std::string>{std::string("AppID\\") + kAppId, std::string("AppID\\KVP_AHSA.EXE"), std::string(kProgId),
                                 std::string(kVersionIndependentProgId), std::string("CLSID\\") + kClassId}) {
    DeleteKey(path);
  }
}

void DeleteParameters() {
  RegKey machine;
  if (machine.Open(RegRoot::kLocalMachine, "", platform::kKeyAllAccess) == platform::kRegOk) {
    machine.DeleteTree(kParametersKey);
  }
}

// The parameters an installation starts with: the wireless services the main program takes over,
// and every adapter. What a root-only key holds already is the administrator's and stays; a key
// anyone else could have written steers nothing and starts again from the defaults.
void WriteDefaultParameters() {
  RegKey existing;
  if (existing.Open(RegRoot::kLocalMachine, kParametersKey, platform::kKeyRead) == platform::kRegOk &&
      !existing.IsRootOnly()) {
    existing.Close();
    DeleteParameters();
  }
  Parameters defaults;
  defaults.services = {"wzcsvc", "wlansvc", "AHNdisprot"};
  defaults.adapters = {"*"};
  defaults.StoreMissing();
}

struct SavedValue {
  std::string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// The values of the parameters' key when only root can change it: the administrator's, which the
// service manager's deletion of the service's key would take with it. Nothing from any other key.
std::vector<SavedValue> SaveParameters() {
  std::vector<SavedValue> saved;
  RegKey key;
  if (key.Open(RegRoot::kLocalMachine, kParametersKey, platform::kKeyRead) != platform::kRegOk || !key.IsRootOnly()) {
    return saved;
  }
  SavedValue value;
  for (std::uint32_t i = 0; key.EnumValue(i, &value.name, &value.type, &value.data) == platform::kRegOk; ++i) {
    saved.push_back(value);
  }
  return saved;
}

void RestoreParameters(const std::vector<SavedValue>& saved) {
  if (saved.empty()) return;
  RegKey key;
  if (key.Create(RegRoot::kLocalMachine, kParametersKey, platform::kKeyAllAccess) != platform::kRegOk) return;
  if (!key.IsRootOnly()) {
    key.Close();
    DeleteParameters();  // made meanwhile by someone else: the next registration starts it afresh
    return;
  }
  for (const SavedValue& value : saved) {
    if (key.QueryValue(value.name, nullptr, nullptr) == platform::kRegFileNotFound) {
      key.SetValue(value.name, value.type, value.data.data(), value.data.size());
    }
  }
}

}  // namespace

int Install(platform::ServiceManager& services, const std::filesystem::path& program) {
  platform::ServiceStatus status;
  if (services.Query(kServiceName, &status) == platform::scm_error::kSuccess) return 1;
  platform::ServiceConfig config;
  config.name = kServiceName;
  config.display_name = kServiceName;
  config.type = platform::kServiceWin32OwnProcess | platform::kServiceInteractiveProcess;
  config.start = platform::kServiceAutoStart;
  config.command = {program.string()};
  if (services.Create(config) != platform::scm_error::kSuccess) return 0;
  WriteDefaultParameters();
  return services.Start(kServiceName) == platform::scm_error::kSuccess ? 1 : 0;
}

int Uninstall(platform::ServiceManager& services, unsigned wait_ms) {
  platform::ServiceStatus status;
  if (services.Query(kServiceName, &status) != platform::scm_error::kSuccess) return 1;
  services.Stop(kServiceName);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (services.Query(kServiceName, &status) == platform::scm_error::kSuccess &&
         status.state != platform::ServiceState::kStopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The parameters outlive the registration: a registration again (every reinstall and update) and
  // the service started by it keep what the administrator set. Only the uninstaller removes them.
  const std::vector<SavedValue> parameters = SaveParameters();
  if (services.Delete(kServiceName) != platform::scm_error::kSuccess) return 0;
  RestoreParameters(parameters);
  // The slide-show scores the main program leaves in each user's store are removed here on Windows;
  // this system keeps no per-user stores, so there is nothing to remove (and no key is created).
  return 1;
}

int RegisterServer(platform::ServiceManager& services, const std::filesystem::path& program, bool as_service) {
  Uninstall(services);
  if (!WriteClassRegistration(program, as_service)) return 0;
  return as_service ? Install(services, program) : 1;
}

int UnregisterServer(platform::ServiceManager& services) {
  RemoveClassRegistration();
  return Uninstall(services);
}

}  // namespace airhop::service
