// The displays of a Wayland desktop: the monitors of the screen cast the main program published, in
// the order the engine numbers them (the first one primary, each placed where the desktop said).
#include "platform/display/display_source.h"
#include "platform/screen/wayland_session.h"

namespace airhop::platform {

namespace {

class CastDisplaySource : public DisplaySource {
 public:
  bool Snapshot(std::vector<DisplayDevice>* devices) override {
    PublishedCast cast;
    if (!FindPublishedCast(&cast)) return false;
    devices->clear();
    int nextX = 0;
    for (std::size_t i = 0; i < cast.streams.size(); ++i) {
      const CastStream& s = cast.streams[i];
      DisplayDevice d;
      d.deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
      d.deviceString = "Wayland monitor";
      d.deviceId = "wayland" + std::to_string(s.node);
      d.stateFlags = kDisplayDeviceAttachedToDesktop | (i == 0 ? kDisplayDevicePrimaryDevice : 0);
      const bool placed = s.x != 0 || s.y != 0 || i == 0;
      d.current = DisplayMode{s.width, s.height, placed ? s.x : nextX, placed ? s.y : 0, 32, 0};
      nextX = d.current.x + d.current.width;
      d.modes.push_back(d.current);
      devices->push_back(std::move(d));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<DisplaySource> MakeCastDisplaySource() { return std::make_unique<CastDisplaySource>(); }

}  // namespace airhop::platform
