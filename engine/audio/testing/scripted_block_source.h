// A block source for tests: driver blocks queued by the test, handed out in order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/audio/audio_block_source.h"
#include "engine/audio/wave_format.h"

namespace airhop::testing {

class ScriptedBlockSource : public AudioBlockSource {
 public:
  std::uint32_t GetBlockSize() override {
    return blocks_.empty() ? 0 : static_cast<std::uint32_t>(blocks_.front().size());
  }
  std::uint32_t ReadBlock(std::uint8_t* buffer) override {
    if (blocks_.empty()) return 0;
    std::vector<std::uint8_t> b = std::move(blocks_.front());
    blocks_.pop_front();
    // A block longer than the buffer is cut, but its whole size is reported, as a faulty driver
    // would.
    std::memcpy(buffer, b.data(), std::min(b.size(), kDriverBlockMaxSize));
    return static_cast<std::uint32_t>(b.size());
  }

  // A raw block as the driver would hand it out.
  void PushRaw(std::vector<std::uint8_t> block) { blocks_.push_back(std::move(block)); }
  // PCM of `format`, cut into blocks of at most 4096 bytes (whole sample frames).
  void Push(const WaveFormat& format, const std::vector<std::uint8_t>& pcm) {
    const std::size_t room = (kDriverBlockMaxSize - kDriverBlockHeaderSize) / format.nBlockAlign * format.nBlockAlign;
    for (std::size_t at = 0; at < pcm.size(); at += room) {
      const std::size_t n = std::min(room, pcm.size() - at);
      std::vector<std::uint8_t> block(kDriverBlockHeaderSize + n, 0);
      WriteWaveFormat(format, block.data() + 4);
      std::memcpy(block.data() + kDriverBlockHeaderSize, pcm.data() + at, n);
      blocks_.push_back(std::move(block));
    }
  }
  std::size_t Waiting() const { return blocks_.size(); }

 private:
  std::deque<std::vector<std::uint8_t>> blocks_;
};

// `frames` sample frames of a sine (16-bit, every channel alike) starting at sample `first`.
inline std::vector<std::uint8_t> SinePcm16(std::uint32_t rate, int channels, double hz, double amplitude,
                                           std::size_t first, std::size_t frames) {
  std::vector<std::uint8_t> out;
  out.reserve(frames * channels * 2);
  for (std::size_t i = first; i < first + frames; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    for (int c = 0; c < channels; ++c) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v)));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  return out;
}

}  // namespace airhop::testing
