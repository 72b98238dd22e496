// Registering the service as the installer does ("/service") and removing it ("/unregserver").
//
// The service is a key of the supervisor (automatic start, own process, the program's own path as
// its argument vector); the class registration is the keys under HKLM\SOFTWARE\Classes that name
// the object ("KVP_AHSA.AHSA.1", its class and AppID, LocalServer32 = the program) for whoever looks
// them up; the parameters' values get their defaults where they are missing. The parameters are the
// administrator's: removing the service (and so every registration again) keeps them, where the
// service manager would delete them with the service's key; the uninstaller removes them itself.
#pragma once

#include <filesystem>

#include "platform/services/service_manager.h"

namespace airhop::service {

// CAHSAModule::RegisterServer: removes an installed service, writes the class registration and, as
// a service, installs and starts it. 1 on success.
int RegisterServer(platform::ServiceManager& services, const std::filesystem::path& program, bool as_service);
// CAHSAModule::UnregisterServer: removes the class registration and the service.
int UnregisterServer(platform::ServiceManager& services);

// CAHSAModule::Install: 1 when the service exists already; otherwise creates and starts it, 1 when
// the start was accepted.
int Install(platform::ServiceManager& services, const std::filesystem::path& program);
// CAHSAModule::Uninstall: 1 when there is no service; otherwise stops it (waiting at most
// `wait_ms`) and deletes it, its parameters kept when only root could change them: 1 when deleted.
int Uninstall(platform::ServiceManager& services, unsigned wait_ms = 30000);

}  // namespace airhop::service
