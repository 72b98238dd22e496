// One frame as the image send threads write it: a byte block and its chunks, in order and
// contiguous. The delivery owns it; it stays unchanged until every projector it was handed to has
// signalled that it is ready again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace airhop {

struct OutFrame {
  struct Chunk {
    const std::uint8_t* start;
    std::size_t length;
  };
  const std::uint8_t* data = nullptr;
  std::size_t total = 0;
  std::vector<Chunk> chunks;

  void Clear() {
    data = nullptr;
    total = 0;
    chunks.clear();
  }
};

// The 20-byte header in front of every image frame in transfer mode 0: "TRRD", "06", "00", the
// adapter's address (network order), 0, the frame length (big-endian).
constexpr std::size_t kFrameHeaderSize = 20;
void BuildFrameHeader(std::uint8_t out[kFrameHeaderSize], std::uint32_t adapterAddress, std::uint32_t length);

}  // namespace airhop
