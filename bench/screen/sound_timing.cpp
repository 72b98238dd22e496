#include "bench/screen/sound_timing.h"

#include <algorithm>

#include "bench/screen/picture_stats.h"

namespace airhop::bench {

SoundTiming TimeSound(const std::vector<SoundFrame>& frames, double bytesPerSecond, Span reference, Span span,
                      double lateAfterMs) {
  SoundTiming t;
  if (frames.empty() || bytesPerSecond <= 0) return t;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> lateness;
  double pcm = 0;
  for (const SoundFrame& f : frames) {
    pcm += static_cast<double>(f.pcmBytes);
    lateness.push_back(ms(f.arrived - frames.front().arrived) - 1000.0 * pcm / bytesPerSecond);
  }
  const auto in = [](const SoundFrame& f, Span s) { return f.arrived >= s.from && f.arrived < s.to; };
  double earliest = 1e300;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (in(frames[i], reference)) earliest = std::min(earliest, lateness[i]);
  if (earliest == 1e300) return t;
  std::vector<double> window;
  const SoundFrame* previous = nullptr;
  int count = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const SoundFrame& f = frames[i];
    if (in(f, span)) {
      ++count;
      window.push_back(lateness[i] - earliest);
      if (window.back() > lateAfterMs) ++t.lateFrames;
      if (previous != nullptr) t.longestGapMs = std::max(t.longestGapMs, ms(f.arrived - previous->arrived));
    }
    previous = &f;
  }
  if (window.empty()) return t;
  t.framesPerSecond = count / std::chrono::duration<double>(span.to - span.from).count();
  t.latestMs = *std::max_element(window.begin(), window.end());
  t.lateP95Ms = Percentile(window, 95);
  return t;
}

}  // namespace airhop::bench
