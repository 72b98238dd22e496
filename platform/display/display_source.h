// The display devices of the machine with their modes, in place of EnumDisplayDevicesW and
// EnumDisplaySettingsExW.
//
// A source hands out one snapshot of the devices in enumeration order. The X11 source lists the
// displays as the engine's screen capture numbers and places them (platform/screen/x11_monitors.h):
// every RandR monitor of every X screen, the default screen first, the screens side by side on one
// virtual desktop; a screen without monitors is one device. The primary device is the monitor RandR
// calls primary, else the first. The fake source is for unit tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace airhop::platform {

// DISPLAY_DEVICE state flags.
constexpr std::uint32_t kDisplayDeviceAttachedToDesktop = 0x00000001;
constexpr std::uint32_t kDisplayDevicePrimaryDevice = 0x00000004;
constexpr std::uint32_t kDisplayDeviceMirroringDriver = 0x00000008;

struct DisplayMode {
  int width = 0, height = 0;
  int x = 0, y = 0;  // position on the virtual desktop
  int bitsPerPixel = 0;
  int frequency = 0;  // Hz, 0 when unknown
};

struct DisplayDevice {
  std::string deviceName;    // "\\.\DISPLAY1", ...
  std::string deviceString;  // what the device calls itself
  std::string deviceId;      // hardware id
  std::string deviceKey;
  std::uint32_t stateFlags = 0;
  DisplayMode current;              // meaningful when attached to the desktop
  std::vector<DisplayMode> modes;   // the modes the device offers, numbered from 0
};

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // The devices now; false when there is no display system to ask (no devices then).
  virtual bool Snapshot(std::vector<DisplayDevice>* devices) = 0;
};

// The X server named `displayName` ($DISPLAY when null), connected for each snapshot only.
std::unique_ptr<DisplaySource> MakeX11DisplaySource(const char* displayName = nullptr);
// The monitors of the Wayland desktop's screen cast that the main program published
// (platform/screen/wayland_session.h), numbered as the engine's capture numbers them; no snapshot
// while none is published.
std::unique_ptr<DisplaySource> MakeCastDisplaySource();

class FakeDisplaySource : public DisplaySource {
 public:
  std::vector<DisplayDevice> devices;
  bool available = true;
  bool Snapshot(std::vector<DisplayDevice>* out) override {
    if (!available) return false;
    *out = devices;
    return true;
  }
};

}  // namespace airhop::platform
