/*
 * Loads the engine library at run time and binds its functions into member pointers, so the rest
 * of the program reaches the engine only through these wrappers. Load fills every pointer or none:
 * any failure unloads the library and clears them all. Unload both closes the library and clears
 * the pointers, so a null pointer always means "not bound". The wrappers therefore return 0, or do
 * nothing for the void ones, when called before a successful Load.
 */
#include "app/engine_binding/picture_control_loader.h"

#include <dlfcn.h>

#include "platform/process/program_folder.h"

namespace airhop {

// The module starts null and every function pointer cleared, so the wrappers return 0 until Load
// succeeds.
CPictureControlLoader::CPictureControlLoader() : m_hModule(nullptr) { Clear(); }

CPictureControlLoader::~CPictureControlLoader() { Unload(); }

void CPictureControlLoader::Clear() {
  m_pAddProjector = nullptr;
  m_pAddProjectorWV = nullptr;
  m_pInit = nullptr;
  m_pConnect = nullptr;
  m_pDisconnect = nullptr;
  m_pSetParam = nullptr;
  m_pPause = nullptr;
  m_pPlay = nullptr;
  m_pStop = nullptr;
  m_pPresentationMode = nullptr;
  m_pGetDC = nullptr;
  m_pChangeResolution = nullptr;
  m_pRefreshScreen = nullptr;
  m_pGetWVStatus = nullptr;
  m_pRelease = nullptr;
  m_pGetErrorCode = nullptr;
  m_pIsUseAudio = nullptr;
  m_pIsEnableAudio = nullptr;
}

int CPictureControlLoader::Load() { return Load(platform::ProgramFolder()); }

int CPictureControlLoader::Load(const std::filesystem::path& folder) {
  // A library that is already loaded is kept as it is, even when `folder` names another folder.
  if (m_hModule != nullptr) return 1;
  // Only an absolute path: dlopen then neither searches the library path nor the current directory.
  if (!folder.is_absolute()) return 0;
  const std::filesystem::path file = folder / kLibraryName;
  // RTLD_NOW resolves all of the library's references here, so a missing dependency fails the load
  // rather than a later call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return 0;
  // Stored before binding, so the Unload below can close the library when a name is missing.
  m_hModule = module;

  // Bound in the engine's lookup order; the first missing name undoes everything.
  struct Binding {
    const char* name;
    void** slot;
  };
  const Binding bindings[] = {
      {"PCON_AddProjector", reinterpret_cast<void**>(&m_pAddProjector)},
      {"PCON_AddProjectorWV", reinterpret_cast<void**>(&m_pAddProjectorWV)},
      {"PCON_Init", reinterpret_cast<void**>(&m_pInit)},
      {"PCON_Connect", reinterpret_cast<void**>(&m_pConnect)},
      {"PCON_Disconnect", reinterpret_cast<void**>(&m_pDisconnect)},
      {"PCON_SetParam", reinterpret_cast<void**>(&m_pSetParam)},
      {"PCON_Pause", reinterpret_cast<void**>(&m_pPause)},
      {"PCON_Stop", reinterpret_cast<void**>(&m_pStop)},
      {"PCON_Play", reinterpret_cast<void**>(&m_pPlay)},
      {"PCON_PresentationMode", reinterpret_cast<void**>(&m_pPresentationMode)},
      {"PCON_GetDC", reinterpret_cast<void**>(&m_pGetDC)},
      {"PCON_ChangeResolution", reinterpret_cast<void**>(&m_pChangeResolution)},
      {"PCON_RefreshScreen", reinterpret_cast<void**>(&m_pRefreshScreen)},
      {"PCON_GetWVStatus", reinterpret_cast<void**>(&m_pGetWVStatus)},
      {"PCON_Release", reinterpret_cast<void**>(&m_pRelease)},
      {"PCON_GetErrorCode", reinterpret_cast<void**>(&m_pGetErrorCode)},
      {"PCON_IsUseAudio", reinterpret_cast<void**>(&m_pIsUseAudio)},
      {"PCON_IsEnableAudio", reinterpret_cast<void**>(&m_pIsEnableAudio)},
  };
  for (const Binding& b : bindings) {
    *b.slot = ::dlsym(module, b.name);
    // A partial binding never survives: Unload closes the library, and Clear resets even the
    // pointers already filled.
    if (*b.slot == nullptr) {
      Unload();
      return 0;
    }
  }
  return 1;
}

void CPictureControlLoader::Unload() {
  // With nothing loaded, Unload only clears the pointers again, so calling it twice is harmless.
  if (m_hModule != nullptr) ::dlclose(m_hModule);
  m_hModule = nullptr;
  Clear();
}

int CPictureControlLoader::PCON_AddProjector(int type, std::uint32_t projectorAddress, std::uint32_t adapterAddress,
                                             int display, int cryptMode, const unsigned char* key,
                                             const CCapability* capability) {
  // Returns the engine's own result when bound, and 0 otherwise.
  return m_pAddProjector ? m_pAddProjector(type, projectorAddress, adapterAddress, display, cryptMode, key, capability)
                         : 0;
}
int CPictureControlLoader::PCON_Init(const NotifyTarget* window) { return m_pInit ? m_pInit(window) : 0; }
int CPictureControlLoader::PCON_Connect() { return m_pConnect ? m_pConnect() : 0; }
void CPictureControlLoader::PCON_Disconnect(int quick) {
  if (m_pDisconnect) m_pDisconnect(quick);
}
int CPictureControlLoader::PCON_SetParam(int id, int value) { return m_pSetParam ? m_pSetParam(id, value) : 0; }
int CPictureControlLoader::PCON_Pause(int index) { return m_pPause ? m_pPause(index) : 0; }
int CPictureControlLoader::PCON_Stop(int index) { return m_pStop ? m_pStop(index) : 0; }
int CPictureControlLoader::PCON_Play(int index) { return m_pPlay ? m_pPlay(index) : 0; }
int CPictureControlLoader::PCON_PresentationMode(int index) {
  return m_pPresentationMode ? m_pPresentationMode(index) : 0;
}
int CPictureControlLoader::PCON_GetWVStatus() { return m_pGetWVStatus ? m_pGetWVStatus() : 0; }
void CPictureControlLoader::PCON_Release() {
  if (m_pRelease) m_pRelease();
}
int CPictureControlLoader::PCON_IsUseAudio() { return m_pIsUseAudio ? m_pIsUseAudio() : 0; }
int CPictureControlLoader::PCON_IsEnableAudio() { return m_pIsEnableAudio ? m_pIsEnableAudio() : 0; }

}  // namespace airhop
