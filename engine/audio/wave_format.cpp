/*
 * Builds and checks WaveFormat records, reads and writes them as 18 little-endian bytes, and
 * splits a driver block into its format and PCM. Fields go field by field at fixed offsets, so
 * neither the struct layout nor the host's byte order matters. ParseDriverBlock relies on
 * ReadWaveFormat and IsConvertiblePcm to reject a block before exposing any of its PCM.
 */
#include "engine/audio/wave_format.h"

namespace airhop {
namespace {

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  // p[3] is widened to 32 bits before the shift by 24, so values of 0x80 and above do not shift
  // into an int's sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

WaveFormat MakePcmFormat(std::uint32_t rate, int bits, int channels) {
  WaveFormat f;
  f.wFormatTag = kWaveFormatPcm;
  f.nChannels = static_cast<std::uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<std::uint16_t>(bits);
  // Stereo 16-bit gives 4 bytes per frame; 8-bit mono gives 1.
  f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

bool IsConvertiblePcm(const WaveFormat& f) {
  if (f.wFormatTag != kWaveFormatPcm) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > kMaxPcmRate) return false;
  // Recomputed rather than trusted: stereo 16-bit at 44100 Hz needs a block align of 4 and 176400
  // bytes per second.
  const std::uint32_t align = f.nChannels * f.wBitsPerSample / 8u;
  return f.nBlockAlign == align && f.nAvgBytesPerSec == align * f.nSamplesPerSec;
}

std::uint8_t SilenceByte(const WaveFormat& format) { return format.wBitsPerSample == 8 ? 0x80 : 0x00; }

WaveFormat ReadWaveFormat(const std::uint8_t* p) {
  WaveFormat f;
  f.wFormatTag = Get16(p);
  f.nChannels = Get16(p + 2);
  f.nSamplesPerSec = Get32(p + 4);
  f.nAvgBytesPerSec = Get32(p + 8);
  f.nBlockAlign = Get16(p + 12);
  f.wBitsPerSample = Get16(p + 14);
  f.cbSize = Get16(p + 16);
  return f;
}

void WriteWaveFormat(const WaveFormat& f, std::uint8_t* p) {
  Put16(p, f.wFormatTag);
  Put16(p + 2, f.nChannels);
  Put32(p + 4, f.nSamplesPerSec);
  Put32(p + 8, f.nAvgBytesPerSec);
  Put16(p + 12, f.nBlockAlign);
  Put16(p + 14, f.wBitsPerSample);
  Put16(p + 16, f.cbSize);
}

bool ParseDriverBlock(const std::uint8_t* block, std::size_t size, DriverBlock* out) {
  // A block needs at least its 24-byte header and at most 4096 bytes.
  if (block == nullptr || size < kDriverBlockHeaderSize || size > kDriverBlockMaxSize) return false;
  const WaveFormat format = ReadWaveFormat(block + 4);
  if (!IsConvertiblePcm(format)) return false;
  const std::size_t pcm = size - kDriverBlockHeaderSize;
  out->format = format;
  // The PCM is not copied; it points into `block` and is valid only while that buffer is.
  out->pcm = block + kDriverBlockHeaderSize;
  // A trailing partial frame is dropped: 25 PCM bytes at a block align of 4 keep 24.
  out->pcmBytes = pcm - pcm % format.nBlockAlign;
  return true;
}

}  // namespace airhop
