// A virtual audio driver for tests and benchmarks that has 20 ms of 48 kHz stereo sound for every
// 20 ms of wall clock since it was opened.
#pragma once

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/audio/wave_format.h"
#include "outside/drivers/driver_device.h"

namespace airhop::testing {

// Stands in for the driver's control device. One 3840-byte block (960 frames of 48 kHz 16-bit
// stereo, which is 20 ms) becomes due every 20 ms, and each read takes one due block.
class RealTimeDevice : public outside::DriverDevice {
 public:
  RealTimeDevice() : start_(std::chrono::steady_clock::now()) {
    block_.assign(kDriverBlockHeaderSize + 3840, 0);
    // The format record goes at offset 4 of the header; the PCM stays zero, which is silence.
    WriteWaveFormat(MakePcmFormat(48000, 16, 2), block_.data() + 4);
  }
  bool Control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    const long due = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count() / 20);
    const bool waiting = read_ < due;
    // The block-size request; it reports 0 when no block is due. Every other code is treated as a
    // read.
    if (code == 0x9C402402) {
      if (outSize < 4) return false;
      const std::uint32_t size = waiting ? static_cast<std::uint32_t>(block_.size()) : 0;
      std::memcpy(out, &size, 4);
      *returned = 4;
      return true;
    }
    *returned = 0;
    // When nothing is due or the buffer is too small, the call succeeds with 0 bytes and no block
    // is counted as read.
    if (!waiting || outSize < block_.size()) return true;
    std::memcpy(out, block_.data(), block_.size());
    *returned = static_cast<std::uint32_t>(block_.size());
    ++read_;
    return true;
  }
  std::uint32_t LastError() const override { return 0; }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<std::uint8_t> block_;
  long read_ = 0;
};

}  // namespace airhop::testing
