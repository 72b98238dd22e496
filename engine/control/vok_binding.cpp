/*
 * Opens a shared library from a given folder and binds four named entry points. Load succeeds only
 * when all four resolve; otherwise it unloads again, so the object holds either every pointer or
 * none.
 */
#include "engine/control/vok_binding.h"

#include <dlfcn.h>

#include "common/log/log_channels.h"

namespace airhop {

CVokLoader::~CVokLoader() { Free(); }

bool CVokLoader::Load(const std::filesystem::path& folder) {
  // Drops any library already held, so a second Load does not leak the earlier handle.
  Free();
  const std::filesystem::path library = folder / kLibraryName;
  module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    logs::RvcGlobal().Print("Error LoadLibrary %s %d\r\n", library.c_str(), 0);
    return false;
  }
  auto bind = [&](const char* name) {
    void* p = ::dlsym(module_, name);
    if (!p) logs::RvcGlobal().Print("Error GetProcAddress %s %d\r\n", name, 0);
    return p;
  };
  enc_ = reinterpret_cast<EncFn>(bind("VokvEnc"));
  dec_ = reinterpret_cast<DecFn>(bind("VokvDec"));
  info_ = reinterpret_cast<InfoFn>(bind("VokvGetImageInfo"));
  version_ = reinterpret_cast<VersionFn>(bind("VokvGetVersion"));
  if (enc_ && dec_ && info_ && version_) return true;
  Free();
  return false;
}

void CVokLoader::Free() {
  // Clears the pointers even when nothing was loaded, so repeated Free calls and the destructor
  // are harmless.
  if (module_) ::dlclose(module_);
  module_ = nullptr;
  enc_ = nullptr;
  dec_ = nullptr;
  info_ = nullptr;
  version_ = nullptr;
}

}  // namespace airhop
