/*
 * Converts PCM one output frame at a time. ConvertPcm first asks MeasurePcmConversion how many
 * output frames the input yields, how much input they use up and what phase is left. For each
 * output frame it then works out the frame's position in units of 1/outRate of an input frame. It
 * reads the one or two input frames around that position through Mapped, which adapts the channel
 * count, and SampleAt, which puts 8-bit samples on the 16-bit scale. It interpolates between them
 * and writes the result through Store.
 */
#include "engine/audio/pcm_converter.h"

#include <algorithm>

namespace airhop {
namespace {

// One channel's sample of input frame `frame`, on the 16-bit scale.
inline int SampleAt(const std::uint8_t* in, const WaveFormat& f, std::size_t frame, int channel) {
  const std::uint8_t* p = in + frame * f.nBlockAlign;
  // Unsigned 8-bit samples are centred and scaled by 256, so 0x00 gives -32768, 0x80 gives 0 and
  // 0xFF gives 32512; the top of the 16-bit range is never reached from 8 bits.
  if (f.wBitsPerSample == 8) return (static_cast<int>(p[channel]) - 128) * 256;
  // Two little-endian bytes are read as a signed value; the bytes 0x00, 0x80 give -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * channel] | p[2 * channel + 1] << 8));
}

// The input frame's value for output channel `channel`.
inline int Mapped(const std::uint8_t* in, const WaveFormat& from, std::size_t frame, int channel, int outChannels) {
  // Equal channel counts map channel to channel, and a mono input feeds every output channel.
  // Otherwise stereo goes to mono as the mean, truncated toward zero: 100 and 300 give 200, -1 and
  // 0 give 0.
  if (from.nChannels == outChannels) return SampleAt(in, from, frame, channel);
  if (from.nChannels == 1) return SampleAt(in, from, frame, 0);
  return (SampleAt(in, from, frame, 0) + SampleAt(in, from, frame, 1)) / 2;
}

inline void Store(std::uint8_t* p, const WaveFormat& to, int channel, int value) {
  // The clamp keeps the 8-bit shift below and the int16 cast inside the 16-bit range.
  value = std::clamp(value, -32768, 32767);
  if (to.wBitsPerSample == 8) {
    // Shifts to unsigned and rounds to the nearest step. 256 gives (256+32768+128)>>8 = 129 =
    // 0x81; 32767 gives 256, which the min caps at 255; -32768 gives 0.
    p[channel] = static_cast<std::uint8_t>(std::min((value + 32768 + 128) >> 8, 255));
    return;
  }
  // The two's-complement bit pattern is written low byte first.
  const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
  p[2 * channel] = static_cast<std::uint8_t>(v);
  p[2 * channel + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

bool MeasurePcmConversion(const WaveFormat& from, std::size_t inBytes, const WaveFormat& to, std::uint32_t phase,
                          PcmConversion* result) {
  // The phase is a fraction of one input frame in 1/outRate units, so it must stay below outRate.
  if (!IsConvertiblePcm(from) || !IsConvertiblePcm(to) || phase >= to.nSamplesPerSec) return false;
  const std::uint64_t inRate = from.nSamplesPerSec, outRate = to.nSamplesPerSec;
  // A trailing partial frame is left out of every count.
  const std::uint64_t inFrames = inBytes / from.nBlockAlign;
  const std::uint64_t end = inFrames * outRate;
  // Output frame k fits when phase + k×inRate + inRate ≤ end, which gives
  // floor((end-phase)/inRate) frames. Example: 3 frames from 8000 to 16000 Hz gives end 48000 and
  // 48000/8000 = 6 frames.
  const std::uint64_t outFrames = end > phase ? (end - phase) / inRate : 0;
  const std::uint64_t next = phase + outFrames * inRate;  // position of the next output frame
  // Example: 2205 frames from 44100 to 22050 Hz give 1102 output frames and next = 1102×44100.
  // That consumes 2204 frames, leaves nextPhase 0 and carries one frame over.
  const std::uint64_t consumed = std::min(next / outRate, inFrames);
  result->outputBytes = static_cast<std::size_t>(outFrames * to.nBlockAlign);
  result->consumedBytes = static_cast<std::size_t>(consumed * from.nBlockAlign);
  // The phase left over is measured from the first input frame not consumed.
  result->nextPhase = static_cast<std::uint32_t>(next - consumed * outRate);
  return true;
}

bool ConvertPcm(const WaveFormat& from, const std::uint8_t* in, std::size_t inBytes, const WaveFormat& to,
                std::uint32_t phase, std::uint8_t* out, std::size_t outCapacity, PcmConversion* result) {
  PcmConversion measured;
  // On any failure nothing is written to `out` and *result is left unchanged.
  if (!MeasurePcmConversion(from, inBytes, to, phase, &measured) || measured.outputBytes > outCapacity) return false;
  const std::uint64_t inFrames = inBytes / from.nBlockAlign;
  const std::uint64_t outFrames = measured.outputBytes / to.nBlockAlign;
  const std::uint64_t inRate = from.nSamplesPerSec, outRate = to.nSamplesPerSec;
  const int channels = to.nChannels;
  for (std::uint64_t k = 0; k < outFrames; ++k) {
    const std::uint64_t position = phase + k * inRate;
    const std::size_t i = static_cast<std::size_t>(position / outRate);
    // Integer division gives the input frame at or before the position; the remainder is how far
    // toward the following frame it lies.
    const std::int64_t fraction = static_cast<std::int64_t>(position % outRate);
    // The last input frame is held as the following frame at the end. The loop runs only when
    // outFrames > 0, which needs inFrames ≥ 1, so inFrames - 1 cannot wrap.
    const std::size_t next = std::min<std::uint64_t>(i + 1, inFrames - 1);
    std::uint8_t* o = out + k * to.nBlockAlign;
    for (int c = 0; c < channels; ++c) {
      const int a = Mapped(in, from, i, c, channels);
      // An exact hit on an input frame is copied without reading the following frame.
      if (fraction == 0) {
        Store(o, to, c, a);
        continue;
      }
      const int b = Mapped(in, from, next, c, channels);
      // Linear interpolation truncated toward zero: a=100, b=300 and a fraction of 8000 out of
      // 16000 give 200.
      Store(o, to, c, a + static_cast<int>((b - a) * fraction / static_cast<std::int64_t>(outRate)));
    }
  }
  *result = measured;
  return true;
}

}  // namespace airhop
