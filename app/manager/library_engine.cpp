// The program's engine binding: the real library through CPictureControlLoader.
#include "app/engine_binding/picture_control_loader.h"
#include "app/manager/engine_binding.h"

namespace airhop {

namespace {

// Forwards each binding call to CPictureControlLoader one to one and returns the loader's results
// unchanged. The folder given at construction is kept for every Load.
class LibraryEngine : public EngineBinding {
 public:
  explicit LibraryEngine(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Load passes the same stored folder each time, so loading again after Unload uses the same
  // library location.
  int Load() override { return loader_.Load(folder_); }
  void Unload() override { loader_.Unload(); }
  int Init(const NotifyTarget* window) override { return loader_.PCON_Init(window); }
  int AddProjector(int type, std::uint32_t projectorAddress, std::uint32_t pcAddress, int display, int cryptMode,
                   const unsigned char* key, const CCapability* capability) override {
    return loader_.PCON_AddProjector(type, projectorAddress, pcAddress, display, cryptMode, key, capability);
  }
  int SetParam(int id, int value) override { return loader_.PCON_SetParam(id, value); }
  int Connect() override { return loader_.PCON_Connect(); }
  void Disconnect(int keep) override { loader_.PCON_Disconnect(keep); }
  int Play(int index) override { return loader_.PCON_Play(index); }
  int Pause(int index) override { return loader_.PCON_Pause(index); }
  int Stop(int index) override { return loader_.PCON_Stop(index); }
  int PresentationMode(int index) override { return loader_.PCON_PresentationMode(index); }
  int GetWVStatus() override { return loader_.PCON_GetWVStatus(); }
  void Release() override { loader_.PCON_Release(); }
  int IsUseAudio() override { return loader_.PCON_IsUseAudio(); }
  int IsEnableAudio() override { return loader_.PCON_IsEnableAudio(); }

 private:
  std::filesystem::path folder_;
  CPictureControlLoader loader_;
};

}  // namespace

// The binding is returned shared and unloaded; nothing is bound until its Load is called, and
// Unload releases the loader.
std::shared_ptr<EngineBinding> MakeLibraryEngine(const std::filesystem::path& folder) {
  return std::make_shared<LibraryEngine>(folder);
}

}  // namespace airhop
