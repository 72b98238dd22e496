/*
 * A thread keeps the desktop's primary display off the projector's virtual displays. On each round
 * it snapshots the displays; if a virtual display is primary, it hands primary to a real display
 * and reattaches the virtual one. Between rounds it waits for a change or for the interval. The
 * table records the attached layout, ordered by distance from the origin, so MakePrimary can place
 * displays back where they were. The display control belongs to the watcher thread; StopThread
 * wakes it under the mutex.
 */
#include "service/daemon/display_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/core/text.h"

namespace airhop::service {
namespace {

using platform::DisplayDevice;

constexpr char kVirtualPrefix[] = "TARVO Projector Virtual Driver ";

bool Attached(const DisplayDevice& d) { return (d.stateFlags & platform::kDisplayDeviceAttachedToDesktop) != 0; }

const DisplayDevice* ByString(const std::vector<DisplayDevice>& devices, const std::string& name) {
  for (const auto& d : devices) {
    if (d.deviceString == name) return &d;
  }
  return nullptr;
}

}  // namespace

// Only the prefix followed by exactly one digit from 1 to 4 counts: the prefix plus "2" matches,
// but the prefix plus "5" or plus "12" does not.
bool IsVirtualDisplay(const std::string& s) {
  const std::string prefix = kVirtualPrefix;
  return s.size() == prefix.size() + 1 && s.compare(0, prefix.size(), prefix) == 0 && s.back() >= '1' && s.back() <= '4';
}

CDisplayWatcher::CDisplayWatcher(std::string display, std::uint32_t interval_ms)
    : display_(std::move(display)), interval_ms_(interval_ms) {}

CDisplayWatcher::CDisplayWatcher(std::unique_ptr<platform::DisplayControl> control, std::uint32_t interval_ms)
    : interval_ms_(interval_ms), control_(std::move(control)) {}

void CDisplayWatcher::StartThread() {
  // Does nothing if the thread is already running, or if there is neither a display name nor a
  // control to use.
  if (thread_.joinable() || (display_.empty() && control_ == nullptr)) return;
  stop_ = false;
  thread_ = std::thread(&CDisplayWatcher::ThreadProc, this);
}

void CDisplayWatcher::StopThread() {
  if (!thread_.joinable()) return;
  {
    // The thread may be making its connection right now: it is woken only once it has one; until
    // then it waits for its next try on stop_changed_.
    std::lock_guard lock(control_mutex_);
    stop_ = true;
    if (control_ != nullptr) control_->Wake();
  }
  stop_changed_.notify_all();
  thread_.join();
}

void CDisplayWatcher::ThreadProc() {
  pthread_setname_np(pthread_self(), "DisplayWatch");
  // The X connection belongs to this thread; it is made here and waits for the server to come, which
  // may be never (a display named at the installation whose server is gone): it tries once a round
  // and sleeps in between.
  while (control_ == nullptr && !stop_) {
    auto control = platform::MakeX11DisplayControl(display_);
    std::unique_lock lock(control_mutex_);
    if (control != nullptr) {
      control_ = std::move(control);
      break;
    }
    stop_changed_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return stop_.load(); });
  }
  while (!stop_) {
    Round();
    if (!stop_) control_->WaitForChange(static_cast<int>(interval_ms_));
  }
}

// Rows are sorted stably by |x| and then |y|. Displays at x = -1920, 0 and 1280 are ordered 0,
// 1280, -1920.
void CDisplayWatcher::RefreshTable(const std::vector<DisplayDevice>& devices) {
  table_.clear();
  for (const auto& d : devices) {
    if (Attached(d)) table_.push_back(Row{d.deviceString, d.current.x, d.current.y});
  }
  std::stable_sort(table_.begin(), table_.end(), [](const Row& a, const Row& b) {
    if (std::abs(a.x) != std::abs(b.x)) return std::abs(a.x) < std::abs(b.x);
    return std::abs(a.y) < std::abs(b.y);
  });
  table_filled_ = true;
}

void CDisplayWatcher::Round() {
  std::vector<DisplayDevice> devices;
  if (!control_->Snapshot(&devices)) return;
  // Only the first round builds the table before any change; after that, each round's final
  // snapshot rebuilds it.
  if (!table_filled_) RefreshTable(devices);
  const DisplayDevice* primary = nullptr;
  for (const auto& d : devices) {
    if ((d.stateFlags & platform::kDisplayDevicePrimaryDevice) != 0) {
      primary = &d;
      break;
    }
  }
  if (primary != nullptr && IsVirtualDisplay(primary->deviceString)) {
    std::string target;
    // The last real display seen as primary is preferred, if it is still attached and is not the
    // virtual display itself; otherwise the first attached real display is chosen.
    const DisplayDevice* remembered = ByString(devices, remembered_);
    if (remembered != nullptr && remembered != primary && Attached(*remembered) &&
        !IsVirtualDisplay(remembered->deviceString)) {
      target = remembered_;
    } else {
      for (const auto& d : devices) {
        if (Attached(d) && !IsVirtualDisplay(d.deviceString)) {
          target = d.deviceString;
          break;
        }
      }
    }
    if (!target.empty()) {
      // A copy is taken, since primary points into this round's snapshot.
      const DisplayDevice virtual_display = *primary;
      MakePrimary(target);
      ReattachDevice(virtual_display);
      // Applied a second time after the reattach, so the target ends up primary and laid out from
      // the table whatever the reattach changed.
      MakePrimary(target);
    }
  } else if (primary != nullptr) {
    remembered_ = primary->deviceString;
  }
  // The table is rebuilt after this round's changes, so the next round restores that layout.
  if (control_->Snapshot(&devices)) RefreshTable(devices);
}

// The target is placed at the origin, and the other displays known to the table go back to their
// recorded positions. right tracks the widest edge, counting the target at 0. If the target is
// 1920 wide and a known display at x 1920 is 1280 wide, right is 3200. Displays missing from the
// table are then placed at 3200, then at 3200 plus the first one's width, and so on.
void CDisplayWatcher::MakePrimary(const std::string& target) {
  std::vector<DisplayDevice> devices;
  if (!control_->Snapshot(&devices)) return;
  control_->SetPrimary(target);
  control_->Place(target, 0, 0);
  int right = 0;
  for (const Row& row : table_) {
    const DisplayDevice* d = ByString(devices, row.device);
    if (d == nullptr || !Attached(*d)) continue;
    right = std::max(right, (row.device == target ? 0 : row.x) + d->current.width);
    if (row.device == target) continue;
    control_->Place(row.device, row.x, row.y);
  }
  for (const auto& d : devices) {
    if (!Attached(d) || d.deviceString == target) continue;
    const bool known = std::any_of(table_.begin(), table_.end(), [&](const Row& r) { return r.device == d.deviceString; });
    if (known) continue;
    control_->Place(d.deviceString, right, d.current.y);
    right += d.current.width;
  }
}

void CDisplayWatcher::ReattachDevice(const DisplayDevice& device) {
  // Only a device whose key lies in the machine's SYSTEM hive is a display the system attaches.
  const std::string key = platform::AsciiLower(device.deviceKey);
  // The key is lowercased and checked for the prefix at position 0; any other key leaves the
  // device untouched.
  if (key.rfind("\\registry\\machine\\system\\", 0) != 0) return;
  control_->Detach(device.deviceString);
  control_->Attach(device.deviceString);
}

}  // namespace airhop::service
