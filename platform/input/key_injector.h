// Injects the key presses that a projector's remote control forwards to the PC (Page Up and Page
// Down), in place of synthesized keyboard input events.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace airhop::platform {

enum class InjectedKey { kPageUp, kPageDown };

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Presses and releases the key; false when no input could be injected.
  virtual bool PressAndRelease(InjectedKey key) = 0;
};

// The X11 back end (XTest) on the display named by $DISPLAY, opened on first use.
std::shared_ptr<KeyInjector> CreateX11KeyInjector();

// Keeps the keys instead of pressing them, for tests.
class RecordingKeyInjector : public KeyInjector {
 public:
  bool PressAndRelease(InjectedKey key) override {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
    return true;
  }
  std::vector<InjectedKey> keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<InjectedKey> keys_;
};

}  // namespace airhop::platform
