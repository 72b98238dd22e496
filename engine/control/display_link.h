// One display of the session with what serves it: its capture (CDisplay), its frame builder and the
// delivery to its projectors. The picture thread runs one cycle of it at a time.
//
// A cycle is one of three: the resolution change (once every projector finished its previous frame,
// the display is set up again and the resolution-change message goes to all), the StretchJPEG frame
// of the API hook, or the normal cycle, in which the display's detection hands its cut list to the
// frame builder and the delivery hands the frame to the projectors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/control/display_encoder.h"
#include "engine/control/link_pace.h"

namespace airhop {

class CCapability;
class CDebugIni;
class CDib;
class CDisplay;
class CFrameDelivery;
class CProjector;
namespace platform {
class DeviceControl;
class Event;
class ScreenSource;
}  // namespace platform

class CDisplayLink {
 public:
  struct Environment {
    platform::ScreenSource* screen = nullptr;  // nullptr: the process's screen
    const CDebugIni* ini = nullptr;
    bool regDotByDot = false;
    int regScalingLogic = -1;
    platform::Event* stop = nullptr;  // the picture thread's stop event
    CCompressProcess* compressor = nullptr;
    CZlibLoader* zlib = nullptr;
    CDisplayEncoder::VokEncode vok = nullptr;
    std::function<void()> onStreamBroken;  // the frame builder can no longer serve the projectors
    std::function<bool()> slideShow;       // whether a slide-show window exists
    std::function<int()> load;             // the processor load in per cent, for the statistics
  };

  explicit CDisplayLink(Environment env);
  ~CDisplayLink();
  CDisplayLink(const CDisplayLink&) = delete;
  CDisplayLink& operator=(const CDisplayLink&) = delete;

  int Init(int displayNumber, std::uint32_t adapterAddress, int cryptMode);
  // False when the display already serves its largest number of projectors.
  bool AddProjector(CProjector* projector, const CCapability* capability);
  // Transfer mode of the display (and so of its projectors): the debug file's when it says 0 or 1,
  // else 1 when every projector takes rectangles without header and not every one with, else 0.
  int DecideTransferMode();
  // `driver`: the display driver that reports a non-primary display's changes (none: the screen's
  // own change reports for that display, in the driver's form).
  int Start(platform::DeviceControl* driver = nullptr);
  void SetParam(int id, int value);
  void RequestResolutionChange() { resolution_pending_.store(true); }
  void RequestWholeScreen();
  // A StretchJPEG frame of (0, 0, right, bottom) of `image` for the next cycle.
  void SetHookStretch(const CDib* image, int right, int bottom);
  // One cycle; true when it carried out a resolution change.
  bool Cycle();
  // Whether the display could not be set up again after a resolution change: it shows nothing
  // from then on.
  bool SetUpFailed() const { return set_up_failed_; }
  // Whether the last cycle gave the projectors a frame with bytes in it.
  bool CycleSentData() const { return sent_data_; }
  // Until when the next cycle would do nothing unless the screen reports a change or a request
  // comes (CDisplay::QuietUntilMs); 0 when a request, a frame a projector still needs or a projector
  // outside the plain playing state may make the next cycle do something on its own.
  std::int64_t QuietUntilMs() const;
  void Release();
  void SetVok(CDisplayEncoder::VokEncode vok);

  // For the window thread (no call into the display, which the picture thread owns): whether the
  // display's current mode differs from the one it was set up with, and whether it has a size.
  bool IsModeChanged();
  bool HasMonitorInfo();
  bool SupportsResolutionChange() const { return supports_reso_change_; }
  // The display's area on the desktop at its last set-up.
  platform::RECT DesktopArea() const;

  CDisplay& display() { return *display_; }
  CFrameDelivery& delivery() { return *delivery_; }
  int DisplayNumber() const { return number_; }
  int TransferMode() const { return transfer_mode_; }

 private:
  // Waits until every projector is ready for the next picture and notes how long the link kept
  // the picture thread waiting; while the link holds pictures back, only until the time to prepare
  // the next picture beside the frame in flight (link_pace.h). False when the engine stops.
  bool WaitToCapture();
  bool ResolutionCycle();
  void StretchCycle();
  void GiveBackSendBuffer();
  CDisplayEncoder::Settings CurrentSettings() const;
  void Deliver(CSendDataBuffer& buffer, bool resolutionChange, bool continuesStream = false);
  void RecordMode();
  platform::ScreenSource* Screen() const;

  Environment env_;
  int number_ = 0;
  int crypt_mode_ = 0;
  int transfer_mode_ = 0;
  std::unique_ptr<CDisplay> display_;
  std::unique_ptr<CFrameDelivery> delivery_;
  std::unique_ptr<CDisplayEncoder> encoder_;
  // The change list of a display that is not the primary one (its driver).
  std::unique_ptr<platform::DeviceControl> change_list_;
  std::atomic<bool> resolution_pending_{false};
  std::atomic<int> natural_threshold_{5};
  std::atomic<int> resend_{1};
  std::atomic<unsigned> show_frame_{0};
  CLinkPace link_pace_;  // picture thread only
  std::int64_t capture_from_us_ = 0;  // when this cycle's capture began
  bool whole_screen_after_cycle_ = false;
  bool sent_data_ = false;
  bool set_up_failed_ = false;
  const CDib* stretch_image_ = nullptr;
  int stretch_right_ = 0, stretch_bottom_ = 0;
  std::atomic<bool> stretch_request_{false};
  bool supports_reso_change_ = false;
  std::atomic<int> mode_w_{0}, mode_h_{0}, mode_bpp_{0}, origin_x_{0}, origin_y_{0};
};

}  // namespace airhop
