// The rectangle value that screen code passes around: left, top, right, bottom in pixels, right and
// bottom exclusive, each a signed 32-bit value (the layout of a Windows RECT).
#pragma once

#include <cstdint>

namespace airhop::platform {

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend bool operator==(const RECT&, const RECT&) = default;
};

inline void SetRect(RECT* rect, std::int32_t left, std::int32_t top, std::int32_t right,
                    std::int32_t bottom) {
  *rect = RECT{left, top, right, bottom};
}

inline bool EqualRect(const RECT& a, const RECT& b) { return a == b; }

// A rectangle covers no pixel when it has no width or no height (inverted ones included).
inline bool IsRectEmpty(const RECT& rect) {
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

}  // namespace airhop::platform
