// The main program's periphery: the firewall, the other vendors' wireless utilities, the update
// offer, the layered picture, the adapter choice, the rival-audio warning, the photo-gallery
// setting, the accessory check and the key's USB device. The session script calls them at fixed
// points; `NoPeriphery` takes each one's "nothing to do" branch and logs it, until the program's
// periphery is built on this interface.
#pragma once

#include <string>
#include <vector>

#include "platform/core/notify_target.h"

namespace airhop {

class AppPeriphery {
 public:
  virtual ~AppPeriphery() = default;

  // The firewall check of every attempt; 0 reports that the firewall could not be opened.
  virtual int CheckFirewall() = 0;
  // The firewall's restore at the end (`store` 1 when the desktop session ends: keep it for later).
  virtual void RestoreFirewall(int store) = 0;
  // The update offer at start-up; 0 ends the program (an update was started or declined).
  virtual int CheckUpdate() = 0;
  // The stopped-utility records of the registry, read at start-up.
  virtual void ReadStoppedUtilities() = 0;
  // Stops (mode 0) or starts again (mode 1) the other vendors' utilities. 1 when done; `stoppedAny`
  // tells whether mode 0 stopped anything; `waitMs` is the wait after mode 1 and `cycleAdapter`
  // whether the adapter is to be reset afterwards.
  virtual int ProcessControl(int mode, bool* stoppedAny, int* waitMs, int* cycleAdapter) = 0;
  // The adapter choice among several wireless adapters (a blocking question); the chosen index.
  virtual int ChooseAdapter(const std::vector<std::string>& descriptions) = 0;
  // The layered picture that shows the connection on the PC's screen.
  virtual void CreateLayered() = 0;
  virtual void ShowLayered(int picture, int fadeInMs, int holdMs, int fadeOutMs) = 0;
  virtual void HideLayered() = 0;
  virtual bool IsLayeredActive() = 0;
  virtual void DestroyLayered() = 0;
  virtual void ShowRivalAudioWarning(bool toProjector) = 0;
  // The photo-gallery slide-show setting: mode 610, 600 or 0; the results are logged.
  virtual int PhotoGalleryInit(int mode) = 0;
  virtual int PhotoGalleryApply() = 0;
  virtual void PhotoGalleryRestore() = 0;
  // Whether the remote-control accessory is plugged in.
  virtual bool IsAccessoryPresent() = 0;
  // Below Windows Vista: whether the key's USB device is present.
  virtual bool IsKeyDevicePresent() = 0;
  // The window that gets device changes (WM_DEVICECHANGE) from now on; null: none any more.
  virtual void WatchDeviceChanges(const NotifyTarget* window) {}
};

class NoPeriphery final : public AppPeriphery {
 public:
  int CheckFirewall() override;
  void RestoreFirewall(int store) override;
  int CheckUpdate() override;
  void ReadStoppedUtilities() override;
  int ProcessControl(int mode, bool* stoppedAny, int* waitMs, int* cycleAdapter) override;
  int ChooseAdapter(const std::vector<std::string>& descriptions) override;
  void CreateLayered() override {}
  void ShowLayered(int picture, int fadeInMs, int holdMs, int fadeOutMs) override;
  void HideLayered() override {}
  bool IsLayeredActive() override { return false; }
  void DestroyLayered() override {}
  void ShowRivalAudioWarning(bool toProjector) override;
  int PhotoGalleryInit(int mode) override { return 0; }
  int PhotoGalleryApply() override { return -2; }
  void PhotoGalleryRestore() override {}
  bool IsAccessoryPresent() override { return false; }
  bool IsKeyDevicePresent() override { return false; }
};

}  // namespace airhop
