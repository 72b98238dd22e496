// The session key of one connection: eight decimal digit characters from the kernel's random
// source, drawn anew for every connection, held in one place, never logged, wiped at the end.
#pragma once

#include <cstddef>

namespace airhop {

class SessionKey {
 public:
  static constexpr std::size_t kSize = 8;

  SessionKey() = default;
  ~SessionKey() { Wipe(); }
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;

  // Draws a fresh key; false when the random source failed (the key is then empty).
  bool Draw();
  void Wipe();
  bool IsSet() const { return set_; }
  // The eight characters, no terminator; null while no key is drawn.
  const char* data() const { return set_ ? digits_ : nullptr; }

 private:
  char digits_[kSize] = {};
  bool set_ = false;
};

}  // namespace airhop
