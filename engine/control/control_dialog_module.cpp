/*
 * Loads the tuning dialog's module once per process into one function-local record shared by every
 * instance, then shows and removes the dialog through its two exports. A failed load or lookup
 * leaves the record unset, so the next Show tries again.
 */
#include "engine/control/control_dialog_module.h"

#include <dlfcn.h>

#include "common/log/log_channels.h"

namespace airhop {
namespace {

struct Bound {
  RVPCTUNE_Create_Fn create = nullptr;
  RVPCTUNE_Destroy_Fn destroy = nullptr;
};

Bound& Module() {
  static Bound bound;
  return bound;
}

}  // namespace

bool CControlDialogModule::Show(const std::filesystem::path& folder, const PconTuningCalls& calls) {
  CLogChannel& log = logs::RvcGlobal();
  Bound& m = Module();
  if (m.create == nullptr) {
    const std::filesystem::path file = folder / RVPCTUNE_MODULE;
    // Loaded for good: the handle is kept nowhere, so the module stays as long as the process.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      log.Print(" - tuning dialog module missing: %s", ::dlerror());
      return false;
    }
    m.create = reinterpret_cast<RVPCTUNE_Create_Fn>(::dlsym(handle, "RVPCTUNE_Create"));
    m.destroy = reinterpret_cast<RVPCTUNE_Destroy_Fn>(::dlsym(handle, "RVPCTUNE_Destroy"));
    // Create is cleared so that a half-bound module counts as not loaded.
    if (m.create == nullptr || m.destroy == nullptr) {
      m.create = nullptr;
      log.Print(" - tuning dialog module without its exports");
      return false;
    }
  }
  // Any dialog already shown is removed before calls_ is overwritten, so it never runs on calls
  // that change under it.
  Destroy();
  calls_ = calls;
  // The dialog gets the address of calls_, which stays put until Destroy or the next Show.
  shown_ = m.create(&calls_) == 1;
  log.Print(shown_ ? " - tuning dialog shown" : " - tuning dialog not shown");
  return shown_;
}

void CControlDialogModule::Destroy() {
  if (!shown_) return;
  shown_ = false;
  if (Module().destroy) Module().destroy();
}

}  // namespace airhop
