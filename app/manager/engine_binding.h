// What the projector manager calls of the engine library. The program's binding loads the real
// library (CPictureControlLoader); the parameter-table tests record the calls instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/core/notify_target.h"

namespace airhop {

class CCapability;

class EngineBinding {
 public:
  virtual ~EngineBinding() = default;
  // 1 when every function is bound (at once when bound already), 0 otherwise with nothing bound.
  virtual int Load() = 0;
  virtual void Unload() = 0;
  virtual int Init(const NotifyTarget* window) = 0;
  virtual int AddProjector(int type, std::uint32_t projectorAddress, std::uint32_t pcAddress, int display,
                           int cryptMode, const unsigned char* key, const CCapability* capability) = 0;
  virtual int SetParam(int id, int value) = 0;
  virtual int Connect() = 0;
  virtual void Disconnect(int keep) = 0;
  virtual int Play(int index) = 0;
  virtual int Pause(int index) = 0;
  virtual int Stop(int index) = 0;
  // Toggles the projector's presentation mode.
  virtual int PresentationMode(int index) = 0;
  virtual int GetWVStatus() = 0;
  virtual void Release() = 0;
  virtual int IsUseAudio() = 0;
  virtual int IsEnableAudio() = 0;
};

}  // namespace airhop

namespace airhop {

// The binding of the real engine library "KVP_RVPC.so" in `folder` (absolute).
std::shared_ptr<EngineBinding> MakeLibraryEngine(const std::filesystem::path& folder);

}  // namespace airhop
