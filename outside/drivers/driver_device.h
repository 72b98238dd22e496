// An opened control device of an outside driver, in place of a handle from CreateFile that is
// driven with DeviceIoControl.
#pragma once

#include <cstdint>

namespace airhop::outside {

// Windows error numbers the devices report.
constexpr std::uint32_t kDriverErrorSuccess = 0;
constexpr std::uint32_t kDriverErrorInvalidFunction = 1;
constexpr std::uint32_t kDriverErrorFileNotFound = 2;
constexpr std::uint32_t kDriverErrorGenFailure = 31;
constexpr std::uint32_t kDriverErrorSharingViolation = 32;
constexpr std::uint32_t kDriverErrorNotSupported = 50;
constexpr std::uint32_t kDriverErrorInvalidParameter = 87;
constexpr std::uint32_t kDriverErrorInsufficientBuffer = 122;
constexpr std::uint32_t kDriverErrorBusy = 170;

class DriverDevice {
 public:
  virtual ~DriverDevice() = default;
  // DeviceIoControl: true on success with `*returned` bytes written to `out`; false with the reason
  // in LastError(). `in` and `out` may be null when their sizes are 0.
  virtual bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                       std::uint32_t* returned) = 0;
  virtual std::uint32_t LastError() const = 0;
};

// A device that keeps the error of its last call, as the stand-ins' devices do.
class DriverDeviceWithLastError : public DriverDevice {
 public:
  std::uint32_t LastError() const override { return error_; }

 protected:
  bool Ok() {
    error_ = kDriverErrorSuccess;
    return true;
  }
  bool Fail(std::uint32_t error) {
    error_ = error;
    return false;
  }

 private:
  std::uint32_t error_ = kDriverErrorSuccess;
};

}  // namespace airhop::outside
