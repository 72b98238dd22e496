// CPictureControlLoader: the main program's only binding to the engine library KVP_RVPC.so. It loads
// the library by absolute path from the program's own folder, binds its eighteen PCON_ functions by
// name and offers a null-checked wrapper for each function the program calls. Nothing of the engine
// is linked in.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/rvpc/pcon.h"

namespace airhop {

class CCapability;

class CPictureControlLoader {
 public:
  static constexpr const char* kLibraryName = "KVP_RVPC.so";

  CPictureControlLoader();
  ~CPictureControlLoader();  // unloads
  CPictureControlLoader(const CPictureControlLoader&) = delete;
  CPictureControlLoader& operator=(const CPictureControlLoader&) = delete;

  // Loads KVP_RVPC.so from the program's own folder, or from `folder`, which must be absolute, and
  // binds all eighteen functions. 1 when loaded (at once when already loaded); 0 when the folder is
  // not absolute, the library cannot be loaded or a function is missing, in which case nothing stays
  // loaded or bound.
  int Load();
  int Load(const std::filesystem::path& folder);
  void Unload();
  bool IsLoaded() const { return m_hModule != nullptr; }

  // Each wrapper calls its function and returns its result; with nothing bound it returns 0.
  int PCON_AddProjector(int type, std::uint32_t projectorAddress, std::uint32_t adapterAddress, int display,
                        int cryptMode, const unsigned char* key, const CCapability* capability);
  int PCON_Init(const NotifyTarget* window);
  int PCON_Connect();
  void PCON_Disconnect(int quick);
  int PCON_SetParam(int id, int value);
  int PCON_Pause(int projectorIndex);
  int PCON_Stop(int projectorIndex);
  int PCON_Play(int projectorIndex);
  // The engine toggles the projector's presentation state; it takes no on/off argument.
  int PCON_PresentationMode(int projectorIndex);
  int PCON_GetWVStatus();
  void PCON_Release();
  int PCON_IsUseAudio();
  int PCON_IsEnableAudio();

 private:
  void Clear();

  void* m_hModule;
  PCON_AddProjector_Fn m_pAddProjector;
  PCON_AddProjectorWV_Fn m_pAddProjectorWV;
  PCON_Init_Fn m_pInit;
  PCON_Connect_Fn m_pConnect;
  PCON_Disconnect_Fn m_pDisconnect;
  PCON_SetParam_Fn m_pSetParam;
  PCON_Index_Fn m_pPause;
  PCON_Index_Fn m_pPlay;
  PCON_Index_Fn m_pStop;
  PCON_Index_Fn m_pPresentationMode;
  PCON_Void_Fn m_pGetDC;
  PCON_Void_Fn m_pChangeResolution;
  PCON_Void_Fn m_pRefreshScreen;
  PCON_Void_Fn m_pGetWVStatus;
  PCON_Void_Fn m_pRelease;
  PCON_Void_Fn m_pGetErrorCode;
  PCON_Void_Fn m_pIsUseAudio;
  PCON_Void_Fn m_pIsEnableAudio;
};

}  // namespace airhop
