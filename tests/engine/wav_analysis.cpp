/*
 * Decodes a canonical PCM WAV file into one normalised value per sample frame and measures tones
 * in it. Goertzel gives a tone's amplitude and phase over one window, and ToneSpan scans windows
 * to find where a tone is present. WithoutCatchUpSilence uses the frame arrivals from ReadArrivals
 * to remove zero runs at each frame's start, reporting where each frame begins in what is kept.
 */
#include "tests/engine/wav_analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace airhop::e2e {
namespace {

// Little-endian; the top byte is cast first because int promotion would overflow when shifting
// 0xFF by 24.
std::uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool ReadWav(const std::filesystem::path& file, Wav* out) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the 44-byte layout is read: fmt fields at fixed offsets and the data size at byte 40.
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
    return false;
  if (U16(&b[20]) != 1) return false;
  out->channels = U16(&b[22]);
  out->rate = U32(&b[24]);
  out->bits = U16(&b[34]);
  // A data size past the file's end is clipped, so a truncated file yields the samples it has.
  const std::size_t size = std::min<std::size_t>(U32(&b[40]), b.size() - 44);
  out->dataBytes = size;
  const int align = out->channels * out->bits / 8;
  if (align <= 0) return false;
  out->samples.clear();
  // Reads only the first channel of each frame: 8-bit is unsigned around 128 (192 gives 0.5), and
  // any other depth is read as signed 16-bit.
  for (std::size_t at = 44; at + static_cast<std::size_t>(align) <= 44 + size; at += static_cast<std::size_t>(align)) {
    if (out->bits == 8)
      out->samples.push_back((b[at] - 128) / 128.0);
    else
      out->samples.push_back(static_cast<std::int16_t>(U16(&b[at])) / 32768.0);
  }
  return true;
}

std::vector<FrameArrival> ReadArrivals(const std::filesystem::path& timesFile) {
  std::vector<FrameArrival> out;
  std::ifstream in(timesFile);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    FrameArrival a{};
    // Lines that are not three numbers are skipped.
    if (f >> a.elapsed >> a.offset >> a.bytes) out.push_back(a);
  }
  return out;
}

ToneMeasure Goertzel(const std::vector<double>& samples, std::uint32_t rate, double hz, std::size_t from,
                     std::size_t count) {
  double re = 0, im = 0;
  const double w = 2 * M_PI * hz / rate;
  for (std::size_t n = from; n < from + count && n < samples.size(); ++n) {
    re += samples[n] * std::cos(w * double(n));
    im -= samples[n] * std::sin(w * double(n));
  }
  ToneMeasure m;
  // A sine of amplitude A over whole cycles correlates to A·count/2, so this gives A back; a
  // window cut short at the end still divides by count.
  m.amplitude = 2 * std::hypot(re, im) / double(count);
  // A sine A sin(wn + p) correlates to (A/2)(sin p, -cos p): its phase p is atan2(re, -im).
  m.phase = std::atan2(re, -im);
  return m;
}

Span ToneSpan(const std::vector<double>& samples, std::uint32_t rate, double hz, double level, std::size_t window) {
  Span s;
  bool found = false;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    // The span runs from the first to the last window reaching half of `level`, gaps included.
    if (Goertzel(samples, rate, hz, at, window).amplitude < level / 2) continue;
    if (!found) s.begin = at;
    s.end = at + window;
    found = true;
  }
  return s;
}

std::vector<double> WithoutCatchUpSilence(const Wav& wav, const std::vector<FrameArrival>& frames,
                                          std::size_t maxBytes, std::size_t* removed,
                                          std::vector<std::size_t>* frameStarts) {
  const std::size_t align = static_cast<std::size_t>(wav.channels * wav.bits / 8);
  std::vector<bool> drop(wav.samples.size(), false);
  std::size_t count = 0;
  if (frameStarts != nullptr) frameStarts->clear();
  for (const FrameArrival& f : frames) {
    const std::size_t first = f.offset / align;
    const std::size_t limit = std::min(first + std::min(f.bytes, maxBytes) / align, wav.samples.size());
    std::size_t end = first;
    while (end < limit && wav.samples[end] == 0.0) ++end;
    // A lone zero may be a real crossing; only runs of two or more are dropped.
    if (end - first < 2) end = first;
    std::fill(drop.begin() + static_cast<long>(first), drop.begin() + static_cast<long>(end), true);
    count += end - first;
    // Frames come in the order of their offsets: what was dropped so far lies before this one.
    if (frameStarts != nullptr) frameStarts->push_back(end - count);
  }
  std::vector<double> kept;
  kept.reserve(wav.samples.size() - count);
  for (std::size_t i = 0; i < wav.samples.size(); ++i)
    if (!drop[i]) kept.push_back(wav.samples[i]);
  if (removed != nullptr) *removed = count;
  return kept;
}

}  // namespace airhop::e2e
