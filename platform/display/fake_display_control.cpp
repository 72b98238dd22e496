/*
 * An in-memory DisplayControl for tests. It applies each change to `devices`, looked up by
 * deviceString, and appends one line to `changes` for each change it accepts. WaitForChange
 * returns at once after running `on_wait`.
 */
#include "platform/display/display_control.h"

namespace airhop::platform {

// Returns the first match as a pointer into `devices`; it is invalidated if the vector is resized.
DisplayDevice* FakeDisplayControl::Find(const std::string& device) {
  for (auto& d : devices) {
    if (d.deviceString == device) return &d;
  }
  return nullptr;
}

bool FakeDisplayControl::Snapshot(std::vector<DisplayDevice>* out) {
  if (!available) return false;
  *out = devices;
  return true;
}

bool FakeDisplayControl::SetPrimary(const std::string& device) {
  DisplayDevice* target = Find(device);
  // A detached display cannot become primary.
  if (target == nullptr || (target->stateFlags & kDisplayDeviceAttachedToDesktop) == 0) return false;
  // Clearing every flag first leaves the target as the only primary.
  for (auto& d : devices) d.stateFlags &= ~kDisplayDevicePrimaryDevice;
  target->stateFlags |= kDisplayDevicePrimaryDevice;
  changes.push_back("primary " + device);
  return true;
}

bool FakeDisplayControl::Place(const std::string& device, int x, int y) {
  DisplayDevice* target = Find(device);
  if (target == nullptr) return false;
  target->current.x = x;
  target->current.y = y;
  changes.push_back("place " + device + " " + std::to_string(x) + " " + std::to_string(y));
  return true;
}

bool FakeDisplayControl::Detach(const std::string& device) {
  DisplayDevice* target = Find(device);
  if (target == nullptr) return false;
  // Detaching also drops the primary flag, and Attach does not restore it.
  target->stateFlags &= ~(kDisplayDeviceAttachedToDesktop | kDisplayDevicePrimaryDevice);
  changes.push_back("detach " + device);
  return true;
}

bool FakeDisplayControl::Attach(const std::string& device) {
  DisplayDevice* target = Find(device);
  if (target == nullptr) return false;
  target->stateFlags |= kDisplayDeviceAttachedToDesktop;
  changes.push_back("attach " + device);
  return true;
}

// The timeout is ignored; tests change the displays inside on_wait instead.
void FakeDisplayControl::WaitForChange(int) {
  if (on_wait) on_wait();
}

// Nothing to do, since WaitForChange never blocks.
void FakeDisplayControl::Wake() {}

}  // namespace airhop::platform
