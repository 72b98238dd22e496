// Changes to the displays of the desktop, in place of ChangeDisplaySettingsEx's set-primary, position
// and attach-to-desktop changes, and the wait for a change.
//
// A change names its device by the device string, which stays with a display while the numbering of
// the devices shifts (a detached display leaves the list). On X11 the displays are the RandR 1.5
// monitors of the first screen, and the device string is the monitor's name: making one primary,
// placing it, and detaching and re-attaching it (its monitor deleted, then set again with the
// geometry and outputs it had). The control keeps one connection and wakes on the server's RandR
// events. The recording fake is for unit tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/display_source.h"

namespace airhop::platform {

class DisplayControl {
 public:
  virtual ~DisplayControl() = default;
  // The devices now, as DisplaySource::Snapshot gives them; false when there is no display.
  virtual bool Snapshot(std::vector<DisplayDevice>* devices) = 0;
  // Each change names a device by its deviceString; false when there is no such device or the
  // change was refused.
  virtual bool SetPrimary(const std::string& device) = 0;
  virtual bool Place(const std::string& device, int x, int y) = 0;
  virtual bool Detach(const std::string& device) = 0;
  virtual bool Attach(const std::string& device) = 0;
  // Waits until the displays may have changed, `timeout_ms` passes, or Wake is called.
  virtual void WaitForChange(int timeout_ms) = 0;
  // From any thread.
  virtual void Wake() = 0;
};

// The X server named `display_name`; null when it cannot be reached.
std::unique_ptr<DisplayControl> MakeX11DisplayControl(const std::string& display_name);

// Displays in memory that record the changes made to them.
class FakeDisplayControl : public DisplayControl {
 public:
  std::vector<DisplayDevice> devices;
  std::vector<std::string> changes;  // "primary NAME", "place NAME X Y", "detach NAME", "attach NAME"
  bool available = true;

  bool Snapshot(std::vector<DisplayDevice>* out) override;
  bool SetPrimary(const std::string& device) override;
  bool Place(const std::string& device, int x, int y) override;
  bool Detach(const std::string& device) override;
  bool Attach(const std::string& device) override;
  void WaitForChange(int timeout_ms) override;
  void Wake() override;

  // Called at each WaitForChange, on the waiting thread: tests change the displays there.
  std::function<void()> on_wait;

 private:
  DisplayDevice* Find(const std::string& device);
};

}  // namespace airhop::platform
