#include "outside/compressor/lzo_effort.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace airhop::rvcmp {

// Levels 3 and 4 differ on pictures with larger flat areas (slides), not on text.
const std::array<EffortFactors, kHardestEffort + 1> kTextEffortFactors = {{
    {1.0, 1.0},
    {2.2, 0.72},
    {2.2, 0.64},
    {2.5, 0.57},
    {2.5, 0.57},
    {2.9, 0.51},
    {5.7, 0.45},
    {9.7, 0.42},
    {34.0, 0.39},
    {103.0, 0.38},
}};

LzoWork::LzoWork() : memory_(std::max<std::size_t>(LZO1X_1_MEM_COMPRESS, LZO1X_999_MEM_COMPRESS)) {}

bool CompressAtEffort(int effort, const unsigned char* in, std::size_t n, unsigned char* out, std::size_t* outLength,
                      LzoWork& work) {
  lzo_uint length = 0;
  int rc;
  if (effort <= kFastestEffort) {
    rc = lzo1x_1_compress(in, n, out, &length, work.data());
  } else {
    rc = lzo1x_999_compress_level(in, n, out, &length, work.data(), nullptr, 0, nullptr,
                                  std::min(effort, kHardestEffort));
  }
  *outLength = length;
  return rc == LZO_E_OK;
}

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool CompressForLink(const unsigned char* in, std::size_t n, LinkState link, unsigned char* out,
                     std::size_t* outLength, EffortChooser& chooser, LzoWork& work,
                     std::vector<unsigned char>& fastOut) {
  if (!EffortChooser::MaySearchHarder(n, link.bytesPerMs))
    return CompressAtEffort(kFastestEffort, in, n, out, outLength, work);
  fastOut.resize(LzoBound(n));
  FastResult fast;
  fast.in = n;
  auto start = std::chrono::steady_clock::now();
  if (!CompressAtEffort(kFastestEffort, in, n, fastOut.data(), &fast.out, work)) return false;
  fast.ms = MsSince(start);
  chooser.Drift();
  const int effort = chooser.Choose(fast, link.bytesPerMs, link.besideFrame);
  std::size_t hard = 0;
  if (effort != kFastestEffort) {
    start = std::chrono::steady_clock::now();
    if (CompressAtEffort(effort, in, n, out, &hard, work)) {
      chooser.Note(effort, fast, hard, MsSince(start));
      if (hard < fast.out) {
        *outLength = hard;
        return true;
      }
    }
  }
  std::memcpy(out, fastOut.data(), fast.out);
  *outLength = fast.out;
  return true;
}

std::array<EffortFactors, kHardestEffort + 1> EffortChooser::Priors() { return kTextEffortFactors; }

int EffortChooser::Kind(const FastResult& fast) {
  return fast.in == 0 || static_cast<double>(fast.out) > kImageLike * static_cast<double>(fast.in) ? 1 : 0;
}

EffortFactors EffortChooser::Expected(int effort, const FastResult& fast) const {
  return learnt_[static_cast<std::size_t>(Kind(fast))][static_cast<std::size_t>(std::clamp(effort, 0, kHardestEffort))];
}

int EffortChooser::Choose(const FastResult& fast, std::uint32_t linkBytesPerMs, bool besideFrame) const {
  if (!MaySearchHarder(fast.in, linkBytesPerMs) || fast.out == 0) return kFastestEffort;
  // Alone on the link, a block costs its further compression plus the link's time for its output
  // (LZO1X-1 is done). Prepared while the link takes the frame before it, a block costs the longer
  // of its compression (LZO1X-1's included) and its link time, plus a share of the shorter one for
  // what does not overlap (the rest of the picture's preparation runs beside the compression, and
  // when the link will be done is only foreseen).
  const double link = static_cast<double>(linkBytesPerMs);
  const double out = static_cast<double>(fast.out);
  auto cost = [&](double compressMs, double linkMs) {
    if (!besideFrame) return compressMs - fast.ms + linkMs;
    return std::max(compressMs, linkMs) + kSerialShare * std::min(compressMs, linkMs);
  };
  int best = kFastestEffort;
  double best_ms = cost(fast.ms, out / link);
  for (int e = kFastestEffort + 1; e <= kHardestEffort; ++e) {
    const EffortFactors f = Expected(e, fast);
    const double ms = cost(fast.ms * (1 + f.time), out * f.size / link);
    if (ms < best_ms) {
      best = e;
      best_ms = ms;
    }
  }
  return best;
}

void EffortChooser::Drift() {
  // About a hundred pictures of twenty rectangles take the figures halfway back.
  constexpr double kStep = 1.0 / 3000;
  for (auto& kind : learnt_) {
    for (std::size_t e = 0; e < kind.size(); ++e) {
      kind[e].time += kStep * (kTextEffortFactors[e].time - kind[e].time);
      kind[e].size += kStep * (kTextEffortFactors[e].size - kind[e].size);
    }
  }
}

void EffortChooser::Note(int effort, const FastResult& fast, std::size_t out, double ms) {
  if (effort <= kFastestEffort || effort > kHardestEffort || fast.in < kSmallBlock || fast.out == 0) return;
  EffortFactors& f = learnt_[static_cast<std::size_t>(Kind(fast))][static_cast<std::size_t>(effort)];
  // A timer's resolution on a block LZO1X-1 went through in next to no time says nothing.
  const double fast_ms = std::max(fast.ms, 0.01);
  const double time = std::max(ms, 0.0) / fast_ms;
  const double size = static_cast<double>(out) / static_cast<double>(fast.out);
  // About a picture's rectangles (a few megabytes) move the figures most of the way.
  const double n = static_cast<double>(fast.in);
  constexpr double kHalfWeightBytes = 1 << 20;
  const double a = n / (n + kHalfWeightBytes);
  f.time += a * (time - f.time);
  f.size += a * (size - f.size);
}

}  // namespace airhop::rvcmp
