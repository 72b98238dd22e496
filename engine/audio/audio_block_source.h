// Where the audio thread reads the captured sound: blocks of the virtual audio driver.
#pragma once

#include <cstdint>

namespace airhop {

class AudioBlockSource {
 public:
  virtual ~AudioBlockSource() = default;
  // The size of the next block waiting; 0 when none waits or on error.
  virtual std::uint32_t GetBlockSize() = 0;
  // One block into `buffer` (kDriverBlockMaxSize bytes); its size, 0 when none waits or on error.
  virtual std::uint32_t ReadBlock(std::uint8_t* buffer) = 0;
};

}  // namespace airhop
