// Memory for a picture that a reader keeps whole and reads the screen into, handed out by the
// screen source so that it can fill the memory in place (X11: a shared-memory segment the X server
// writes into) instead of through a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop::platform {

class PixelMemory {
 public:
  virtual ~PixelMemory() = default;
  virtual std::uint8_t* Data() = 0;
  virtual std::size_t Size() const = 0;
};

}  // namespace airhop::platform
