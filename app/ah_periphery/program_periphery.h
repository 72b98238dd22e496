// The main program's periphery on the session script's seam: the firewall, the other vendors'
// wireless utilities, the update offer, the smaller dialogs, the photo-gallery setting, the accessory
// and the key's USB device, each the module that does it. Bound to its CAHApp once that exists
// (`Bind`); every call before that takes the "nothing to do" branch of NoPeriphery.
//
// Threads: the script calls from the GUI thread, the worker calls ProcessControl and ChooseAdapter,
// the progress dialog's accessory check walks USB on a thread of its own. The layered picture lives
// on the GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ah/periphery.h"

namespace airhop {

class CAHApp;
class DialogToolkit;
namespace platform {
class DeviceWatch;
class Elevator;
}  // namespace platform

class ProgramPeriphery final : public AppPeriphery {
 public:
  struct Options {
    platform::Elevator* elevator = nullptr;  // the firewall helper's; null: pkexec
    // Device changes for the program's windows (the old-version dialog, the progress dialog); null:
    // a watch of its own, started at Bind.
    platform::DeviceWatch* devices = nullptr;
    // The main program's full path, which the firewall lets through; empty: KVP_AH in the program's
    // folder.
    std::string program;
  };

  explicit ProgramPeriphery(Options options);
  ~ProgramPeriphery() override;
  ProgramPeriphery(const ProgramPeriphery&) = delete;
  ProgramPeriphery& operator=(const ProgramPeriphery&) = delete;

  // Binds the application object and the dialogs' toolkit (on the program's GUI thread); call before
  // InitInstance, on the GUI thread.
  void Bind(CAHApp& app, DialogToolkit& dialogs);

  int CheckFirewall() override;
  void RestoreFirewall(int store) override;
  int CheckUpdate() override;
  void ReadStoppedUtilities() override;
  int ProcessControl(int mode, bool* stoppedAny, int* waitMs, int* cycleAdapter) override;
  int ChooseAdapter(const std::vector<std::string>& descriptions) override;
  void CreateLayered() override;
  void ShowLayered(int picture, int fadeInMs, int holdMs, int fadeOutMs) override;
  void HideLayered() override;
  bool IsLayeredActive() override;
  void DestroyLayered() override;
  void ShowRivalAudioWarning(bool toProjector) override;
  int PhotoGalleryInit(int mode) override;
  int PhotoGalleryApply() override;
  void PhotoGalleryRestore() override;
  bool IsAccessoryPresent() override;
  bool IsKeyDevicePresent() override;
  void WatchDeviceChanges(const NotifyTarget* window) override;

 private:
  struct Parts;
  std::vector<std::string> AdapterNames();

  Options options_;
  CAHApp* app_ = nullptr;
  DialogToolkit* dialogs_ = nullptr;
  NoPeriphery none_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace airhop
