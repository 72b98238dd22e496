// The engine's binding of the API hook library KVP_RVHK: the shared picture "TRRV CAPTURE MAPFILE"
// (800 x 600, 32 bits) and the library's eight entry points, loaded from the engine's own folder.
#pragma once

#include <filesystem>

#include "engine/support/dib.h"
#include "outside/rvhk/rvhk.h"
#include "platform/core/shared_memory.h"
#include "platform/region/rect.h"

namespace airhop {

class CApiHook {
 public:
  static constexpr const char* kLibraryName = "KVP_RVHK.so";

  CApiHook() = default;
  ~CApiHook();
  CApiHook(const CApiHook&) = delete;
  CApiHook& operator=(const CApiHook&) = delete;

  // Creates the mapping (filled black), loads the library from `folder`, binds all eight names and
  // installs the hook. False (and nothing held) when any step fails.
  bool Init(const std::filesystem::path& folder);
  // Uninstalls the hook, frees the library and the mapping.
  void Release();
  bool IsLoaded() const { return module_ != nullptr; }

  // The stretch rectangle of this cycle: of the reported rectangles, left and right of the one with
  // the largest right, top and bottom of the one with the largest bottom. False when none, or when
  // the kept right or bottom is 0.
  bool GetHookStretchRect(platform::RECT* out);
  // The hook's picture, copied out of the mapping.
  const CDib& Image();

 private:
  void* module_ = nullptr;
  GetHookRect_Fn get_rect_ = nullptr;
  CheckHookRect_Fn check_rect_ = nullptr;
  SuspendHook_Fn suspend_ = nullptr;
  InstallHook_Fn install_ = nullptr;
  UnInstallHook_Fn uninstall_ = nullptr;
  GetHookStretchSrcRect_Fn src_rect_ = nullptr;
  GetHookStretchDestRect_Fn dest_rect_ = nullptr;
  SetStretchJpegMode_Fn stretch_mode_ = nullptr;
  platform::SharedMemory mapping_;
  CDib image_;
};

}  // namespace airhop
