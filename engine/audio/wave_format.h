// PCM formats as the sound path describes them (the WAVEFORMATEX record), and the blocks that the
// virtual audio driver hands out.
//
// Driver block: 4 bytes the engine does not use, the 18-byte format record of the block's PCM, 2
// bytes not used, then the PCM. A block is taken only when it is between 24 and 4096 bytes long and
// its record describes PCM this engine converts: format tag 1, 1 or 2 channels, 8 or 16 bits, a
// nonzero rate, and a block align and byte rate that agree with them. Its PCM is cut to whole sample
// frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

struct WaveFormat {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t cbSize = 0;

  bool operator==(const WaveFormat&) const = default;
};

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::size_t kWaveFormatRecordSize = 18;
constexpr std::size_t kDriverBlockHeaderSize = 24;
constexpr std::size_t kDriverBlockMaxSize = 4096;
// The highest rate either side of the converter takes; it keeps every size of a period far inside
// the engine's buffers.
constexpr std::uint32_t kMaxPcmRate = 192000;

// A PCM record with nBlockAlign = channels x bits / 8 and nAvgBytesPerSec = nBlockAlign x rate.
WaveFormat MakePcmFormat(std::uint32_t rate, int bits, int channels);

// PCM with 1 or 2 channels of 8 or 16 bits, a rate from 1 to kMaxPcmRate, and a block align and
// byte rate that agree with them.
bool IsConvertiblePcm(const WaveFormat& format);

// The silence byte of a format: 0x80 for 8-bit samples (unsigned), 0x00 for 16-bit ones.
std::uint8_t SilenceByte(const WaveFormat& format);

// Reads the 18-byte record at `p` (little-endian fields).
WaveFormat ReadWaveFormat(const std::uint8_t* p);
void WriteWaveFormat(const WaveFormat& format, std::uint8_t* p);

struct DriverBlock {
  WaveFormat format;
  const std::uint8_t* pcm = nullptr;
  std::size_t pcmBytes = 0;  // whole sample frames
};

// The format and PCM of one driver block; false for a block that is dropped (see above).
bool ParseDriverBlock(const std::uint8_t* block, std::size_t size, DriverBlock* out);

}  // namespace airhop
