// The eighteen PCON_ functions: each forwards to the one session controller of the library, which
// lives from the library's load to its unload.
#include <dlfcn.h>

#include <string>

#include "common/capability/capability.h"
#include "engine/control/picture_control.h"
#include "engine/rvpc/pcon.h"
#include "engine/timing/clock.h"

#define PCON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The engine's stopwatch, read before anything else of the library runs.
airhop::CStopWatch gStopWatch;

airhop::CPictureControl& Controller() {
  static airhop::CPictureControl controller;
  return controller;
}

// pixman, loaded with this library, builds its table of drawing back ends at load time and never
// frees it. Unloaded with the engine, that table (six blocks) would be lost on every unload; kept
// loaded for the rest of the process, it is built once and stays reachable.
const bool gPixmanKept = [] {
  void* pixman = ::dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (pixman != nullptr) ::dlclose(pixman);
  return pixman != nullptr;
}();

// Built while the library loads, so the controller exists before the first call.
const bool gControllerBuilt = (Controller(), true);

}  // namespace

PCON_EXPORT int PCON_Init(const NotifyTarget* window) { return Controller().Init(window); }

PCON_EXPORT int PCON_AddProjector(int type, uint32_t projectorAddress, uint32_t adapterAddress, int display,
                                  int cryptMode, const unsigned char* key, const void* capability) {
  return Controller().AddProjector(0, type, projectorAddress, adapterAddress, display, std::string(), cryptMode, key,
                                   static_cast<const airhop::CCapability*>(capability));
}

PCON_EXPORT int PCON_AddProjectorWV(void) { return 1; }
PCON_EXPORT int PCON_SetParam(int id, int value) { return Controller().SetParam(id, value); }
PCON_EXPORT int PCON_Connect(void) { return Controller().Connect(); }
PCON_EXPORT int PCON_Pause(int index) { return Controller().Pause(index); }
PCON_EXPORT int PCON_Play(int index) { return Controller().Play(index); }
PCON_EXPORT int PCON_Stop(int index) { return Controller().Stop(index); }
PCON_EXPORT int PCON_PresentationMode(int index) { return Controller().PresentationMode(index); }
PCON_EXPORT int PCON_Disconnect(int quick) { return Controller().Disconnect(quick != 0); }
PCON_EXPORT int PCON_Release(void) { return Controller().Release(); }
PCON_EXPORT int PCON_GetWVStatus(void) { return Controller().GetStatus(); }
PCON_EXPORT int PCON_GetErrorCode(void) { return Controller().GetErrorCode(); }
PCON_EXPORT int PCON_IsUseAudio(void) { return Controller().IsUseAudio(); }
PCON_EXPORT int PCON_IsEnableAudio(void) { return Controller().IsEnableAudio(); }
PCON_EXPORT int PCON_GetDC(void) { return 1; }
PCON_EXPORT int PCON_ChangeResolution(void) { return 1; }
PCON_EXPORT int PCON_RefreshScreen(void) { return 1; }
