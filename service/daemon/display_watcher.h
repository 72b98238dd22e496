// CDisplayWatcher: keeps a virtual display (device string "TARVO Projector Virtual Driver " and 1
// to 4) from staying the primary display, where the user's desktop would land on a screen nobody
// sees.
//
// Each round looks at the primary display. A real one is remembered. A virtual one is repaired: the
// remembered real display (or, when that is the virtual one itself or gone, the first attached real
// display; never a virtual one) is made primary at (0, 0), the other displays go back to where the
// last round saw them (displays that round did not know go to the right of them), the virtual display
// is detached and attached again, and the target made primary once more. Rounds run every
// `interval_ms` and whenever the display server reports a change, on a thread of their own that stops
// when asked (the flag, a wake-up, then a join: a round never blocks for long).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/display_control.h"

namespace airhop::service {

bool IsVirtualDisplay(const std::string& device_string);

class CDisplayWatcher {
 public:
  // Watches the X display `display`; with an empty name the thread does not start.
  CDisplayWatcher(std::string display, std::uint32_t interval_ms);
  // Watches through `control` (tests).
  CDisplayWatcher(std::unique_ptr<platform::DisplayControl> control, std::uint32_t interval_ms);
  ~CDisplayWatcher() { StopThread(); }
  CDisplayWatcher(const CDisplayWatcher&) = delete;
  CDisplayWatcher& operator=(const CDisplayWatcher&) = delete;

  void StartThread();
  void StopThread();
  // One round, on the caller's thread (the thread runs these; tests call it directly).
  void Round();

 private:
  struct Row {
    std::string device;
    int x = 0, y = 0;
  };
  void ThreadProc();
  void RefreshTable(const std::vector<platform::DisplayDevice>& devices);
  void MakePrimary(const std::string& target);
  void ReattachDevice(const platform::DisplayDevice& device);

  std::string display_;
  const std::uint32_t interval_ms_;
  // Set by the thread once it reaches the display; the stopping thread wakes it through it, or
  // through stop_changed_ while it has none.
  std::mutex control_mutex_;
  std::condition_variable stop_changed_;
  std::unique_ptr<platform::DisplayControl> control_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Row> table_;
  bool table_filled_ = false;
  std::string remembered_;  // the last primary display that was not a virtual one
};

}  // namespace airhop::service
