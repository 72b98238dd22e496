#include "outside/compressor/lzo_effort.h"

#include <lzo/lzo1x.h>

#include <algorithm>

namespace airhop::rvcmp {

// Levels 3 and 4 differ on pictures with larger flat areas (slides), not on text.
const std::array<EffortFactors, kHardestEffort + 1> kEffortFactors = {{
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

int EffortChooser::Choose(std::size_t n, std::uint32_t linkBytesPerMs) const {
  if (linkBytesPerMs == 0 || n < kSmallBlock) return kFastestEffort;
  int best = kFastestEffort;
  double best_cost = 0;
  for (int e = kFastestEffort; e <= kHardestEffort; ++e) {
    const EffortFactors& f = kEffortFactors[static_cast<std::size_t>(e)];
    const double cost = ms_per_byte_ * f.time + out_per_byte_ * f.size / linkBytesPerMs;
    if (e == kFastestEffort || cost < best_cost) {
      best = e;
      best_cost = cost;
    }
  }
  return best;
}

void EffortChooser::Note(int effort, std::size_t in, std::size_t out, double ms) {
  if (in < kSmallBlock || effort < kFastestEffort || effort > kHardestEffort) return;
  const EffortFactors& f = kEffortFactors[static_cast<std::size_t>(effort)];
  const double n = static_cast<double>(in);
  const double ms_sample = std::max(ms, 0.0) / n / f.time;
  // Data that did not compress says nothing of the factors; it is sent another way anyway.
  const double out_sample = std::min(static_cast<double>(out) / n, 1.0) / f.size;
  // About one picture's rectangles move the figures halfway.
  constexpr double kHalfWeightBytes = 1 << 20;
  const double a = n / (n + kHalfWeightBytes);
  ms_per_byte_ += a * (ms_sample - ms_per_byte_);
  out_per_byte_ += a * (out_sample - out_per_byte_);
}

}  // namespace airhop::rvcmp
