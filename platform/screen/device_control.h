// A handle to a device's control channel, in place of a driver handle and DeviceIoControl: a control
// code, an input block and an output block; the call answers success and the bytes it returned.
#pragma once

#include <cstdint>

namespace airhop::platform {

class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  virtual bool IoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                         std::uint32_t* returned) = 0;
};

}  // namespace airhop::platform
