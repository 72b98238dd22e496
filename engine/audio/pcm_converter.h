// The engine's format conversion of PCM: 1 or 2 channels, 8-bit unsigned or 16-bit signed
// little-endian samples, any rate up to kMaxPcmRate. It keeps no state between calls.
//
// Only whole input sample frames are read. Positions are counted in 1/outRate of an input frame:
// output frame k is taken at phase + k x inRate, linearly interpolated between the two input frames
// around it (the last input frame is held past the end), for every k whose span (position to
// position + inRate) lies within the input; with phase 0, n input frames give floor(n x outRate / inRate) output frames.
// The input frames before the position of the next output frame are consumed; the caller puts the
// rest in front of the next call's input and passes the returned phase with it, so that pieces
// converted one after another give exactly the sound converted at once, with no gap, repeat or
// drift. The caller holds the phase; the converter keeps nothing between calls.
// Stereo becomes mono as the mean of both channels; mono becomes stereo on both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/audio/wave_format.h"

namespace airhop {

struct PcmConversion {
  std::size_t outputBytes = 0;    // whole output frames
  std::size_t consumedBytes = 0;  // whole input frames
  std::uint32_t nextPhase = 0;    // of the next output frame, from the first input frame not consumed
};

// What converting `inBytes` would give, without converting; false when a format is not convertible.
// `phase` is below to.nSamplesPerSec (0 at the start of a stream).
bool MeasurePcmConversion(const WaveFormat& from, std::size_t inBytes, const WaveFormat& to, std::uint32_t phase,
                          PcmConversion* result);

// Converts; false (nothing written) when a format is not convertible or `outCapacity` is too small.
bool ConvertPcm(const WaveFormat& from, const std::uint8_t* in, std::size_t inBytes, const WaveFormat& to,
                std::uint32_t phase, std::uint8_t* out, std::size_t outCapacity, PcmConversion* result);

}  // namespace airhop
