// Reading and measuring the sound the projector peer wrote: its WAV file, the arrival time of each
// audio frame, and a tone's level, phase and extent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace airhop::e2e {

struct Wav {
  std::uint32_t rate = 0;
  int bits = 0, channels = 0;
  std::vector<double> samples;  // channel 0, on a full scale of 1.0
  std::size_t dataBytes = 0;
  int byteRate() const { return static_cast<int>(rate) * channels * bits / 8; }
};
bool ReadWav(const std::filesystem::path& file, Wav* out);

struct FrameArrival {
  double elapsed;  // seconds
  std::size_t offset, bytes;
};
std::vector<FrameArrival> ReadArrivals(const std::filesystem::path& timesFile);

// The amplitude (full scale 1.0) and phase (radians, against a sine starting at sample 0) of `hz`
// in samples [from, from + count).
struct ToneMeasure {
  double amplitude = 0, phase = 0;
};
ToneMeasure Goertzel(const std::vector<double>& samples, std::uint32_t rate, double hz, std::size_t from,
                     std::size_t count);

// The first and one past the last sample of the tone: the windows of `window` samples where its
// amplitude is at least half `level`. {0, 0} when it is nowhere.
struct Span {
  std::size_t begin = 0, end = 0;
};
Span ToneSpan(const std::vector<double>& samples, std::uint32_t rate, double hz, double level, std::size_t window);

// The samples without the silence the engine puts at the front of a frame when its input came later
// than its allowance: per frame, a run of at least two exact zeros where the frame begins, at most
// `maxBytes` of it. A loss of sound or silence anywhere else stays in. `removed` gets the samples
// taken out; `frameStarts`, when given, where each frame's own sound begins among the samples kept.
std::vector<double> WithoutCatchUpSilence(const Wav& wav, const std::vector<FrameArrival>& frames,
                                          std::size_t maxBytes, std::size_t* removed,
                                          std::vector<std::size_t>* frameStarts = nullptr);

}  // namespace airhop::e2e
